// Crash sending against the stand-in web service: bodies as sent (the dump decoded again), the statuses that
// drop a report or stop the run, enviados.txt, crashAuto off and local-test mode.
#include <gtest/gtest.h>

#include <zstd.h>

#include <future>
#include <random>

#include <rapidjson/document.h>

#include "shared/prefs.hpp"
#include "shared/crash_collect.hpp"
#include "reports/crash_send.hpp"
#include "reports/clock_ids.hpp"
#include "support/process.hpp"
#include "support/report_world.hpp"
#include "support/wait.hpp"
#include "util/crypto.hpp"
#include "util/json.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test::ReportWorld;

rapidjson::Document doc(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str(), text.size());
  return d;
}

class CrashSend : public ::testing::Test {
 protected:
  void SetUp() override {
    roots.proc = fixture / "proc";
    roots.sys = fixture / "sys";
    roots.os_release = fixture / "os-release";
    roots.pci_ids = fixture / "pci.ids";
  }
  // A report folder as the collector files it.
  fs::path folder(const std::string& crash, const MetaCrash& meta = {}, std::optional<std::string> dump = {}) {
    const std::string name = sha256_hex(crash);
    fs::path p = pasta_crash(w.game.path()) / name;
    test::write_file(p / "crash.txt", crash);
    test::write_file(p / "meta.json", crash_meta_text(meta));
    if (dump) test::write_file(p / "crash.dmp", *dump);
    return p;
  }
  std::vector<CrashReceipt> send() { return run_to_completion(send_crash_report(w.state, roots)); }
  std::vector<test::SiteRequest> sent() { return w.site->requests("/api/report/crash"); }
  std::string enviados() { return test::read_file(sent_crashes_path(w.game.path())).value_or(""); }

  ReportWorld w;
  test::TempDir fixture;
  platform::SystemRoots roots;
};

std::string dump_bytes(size_t n, double random_share) {
  std::mt19937 rng(7);
  std::string s;
  s.reserve(n);
  while (s.size() < n) {
    if (std::uniform_real_distribution<>(0, 1)(rng) < random_share)
      s.push_back(static_cast<char>(rng()));
    else
      s += "stack frame 0x00401000 Game.exe!Render+0x1c\n";
  }
  s.resize(n);
  return s;
}

// Past the bound on the compressed dump before compression, in several of the pieces the dump is read in.
constexpr size_t DUMP_SIZE = MAX_DUMP_COMPRIMIDO + (256 << 10);

TEST_F(CrashSend, BodyWithTheDumpDecodedAgain) {
  const std::string dump = dump_bytes(DUMP_SIZE, 0.02);
  MetaCrash meta{true, "2.3.1", 41, "capitao", "Crash-2026.DMP"};
  const fs::path p = folder("Access violation\r\n\x01 at 0x0040", meta, dump);
  test::write_file(p / "exception.txt", std::string(10'000, 'e') + std::string(40'000, 'x'));
  test::write_file(p / "desempenho.log", "fps 30\n");
  test::write_file(roots.proc / "cpuinfo", "model name\t: Fixture\n");

  auto r = send();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0], (CrashReceipt{1, true}));
  ASSERT_EQ(sent().size(), 1u);
  const std::string body = sent()[0].body;
  auto d = doc(body);
  ASSERT_TRUE(d.IsObject());
  std::vector<std::string> keys;
  for (auto it = d.MemberBegin(); it != d.MemberEnd(); ++it) keys.push_back(it->name.GetString());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "conta", "versao", "versaoCliente", "seq", "fechou", "hash", "crash",
                                            "excecao", "logFps", "sistema", "dmpNome", "dmpTam", "dmp"}));
  EXPECT_EQ(std::string(d["id"].GetString()), ler_estado(w.game.path()).id);
  EXPECT_EQ(std::string(d["conta"].GetString()), "capitao");
  EXPECT_EQ(std::string(d["versaoCliente"].GetString()), "2.3.1");
  EXPECT_EQ(d["seq"].GetUint64(), 41u);
  EXPECT_TRUE(d["fechou"].GetBool());
  EXPECT_EQ(std::string(d["hash"].GetString()), p.filename().string());
  EXPECT_EQ(std::string(d["crash"].GetString()), "Access violation\n at 0x0040");
  EXPECT_EQ(std::string(d["excecao"].GetString()), std::string(40'000, 'x'));
  EXPECT_EQ(std::string(d["logFps"].GetString()), "fps 30");
  EXPECT_EQ(
      std::string(d["sistema"].GetString()),
      R"({"cpu":"Fixture","nucleos":null,"gpus":[],"ramMb":null,"ramLivreMb":null,"windows":"Linux","cpuUso":null,"gpuUso":null})");
  EXPECT_EQ(std::string(d["dmpNome"].GetString()), "Crash-2026.DMP");
  EXPECT_EQ(d["dmpTam"].GetUint64(), dump.size());
  auto z = base64_decode(std::string(d["dmp"].GetString(), d["dmp"].GetStringLength()));
  ASSERT_TRUE(z);
  EXPECT_LE(z->size(), MAX_DUMP_COMPRIMIDO);
  std::string back(ZSTD_getFrameContentSize(z->data(), z->size()), '\0');
  ASSERT_EQ(ZSTD_decompress(back.data(), back.size(), z->data(), z->size()), dump.size());
  EXPECT_EQ(back, dump);

  EXPECT_FALSE(fs::exists(p));
  EXPECT_EQ(enviados(), p.filename().string());
}

TEST_F(CrashSend, DumpTooLargeAfterCompressionIsLeftOut) {
  const std::string dump = dump_bytes(DUMP_SIZE, 1.0);  // random: does not compress
  // That it does not is checked on a thread of its own while the report is sent: both are slow encodings.
  auto frame_size = std::async(std::launch::async, [&] { return comprimir_dump(dump).value_or("").size(); });
  folder("crash", MetaCrash{std::nullopt, std::nullopt, std::nullopt, std::nullopt, "crash-1.dmp"}, dump);
  const size_t receipts = send().size();
  ASSERT_GT(frame_size.get(), MAX_DUMP_COMPRIMIDO);
  ASSERT_EQ(receipts, 1u);
  auto d = doc(sent()[0].body);
  EXPECT_TRUE(d["dmpNome"].IsNull());
  EXPECT_TRUE(d["dmpTam"].IsNull());
  EXPECT_TRUE(d["dmp"].IsNull());
}

TEST_F(CrashSend, StatusesDecideWhatIsDroppedAndWhatWaits) {
  // 500 for the first: nothing more is sent and both folders stay.
  auto a = folder("primeiro");
  auto b = folder("segundo");
  w.site->set_faults(R"([{"path":"/api/report/crash","kind":"status","status":500,"times":1}])");
  EXPECT_TRUE(send().empty());
  EXPECT_EQ(sent().size(), 1u);
  EXPECT_TRUE(fs::exists(a) && fs::exists(b));
  EXPECT_EQ(enviados(), "");
  // A dropped connection also stops the run. (Every request is dropped: the client tries a request once more
  // on a fresh connection when a kept one dies.)
  w.site->set_faults(R"([{"path":"/api/report/crash","kind":"drop"}])");
  EXPECT_TRUE(send().empty());
  EXPECT_TRUE(fs::exists(a) && fs::exists(b));
  // 413 and 400: dropped for good without a receipt; the next goes on.
  w.site->set_faults(R"([{"path":"/api/report/crash","kind":"status","status":413,"times":1}])");
  auto r = send();
  EXPECT_EQ(r.size(), 1u);
  EXPECT_FALSE(fs::exists(a) || fs::exists(b));
  EXPECT_EQ(test::lines_of(enviados()).size(), 2u);
  // Both again: the one the service took is repeated (removed and recorded, no receipt); the one refused
  // before is new to it and gets its receipt.
  folder("primeiro");
  folder("segundo");
  EXPECT_EQ(send().size(), 1u);
  EXPECT_TRUE(listar_pastas_crash(w.game.path()).empty());
  EXPECT_EQ(test::lines_of(enviados()).size(), 4u);
  // A crash.txt of white space only: deleted unsent.
  auto blank = folder(" \r\n\t ");
  const size_t before = sent().size();
  EXPECT_TRUE(send().empty());
  EXPECT_EQ(sent().size(), before);
  EXPECT_FALSE(fs::exists(blank));
}

TEST_F(CrashSend, AnAcceptedReportWhoseAnswerBreaksIsNotSentAgain) {
  // The status says the service took it: a body cut short or without end only loses the report number.
  const std::string faults[] = {
      R"({"path":"/api/report/crash","kind":"short","status":200,"body":"{\"relato\":9}","times":1})",
      R"({"path":"/api/report/crash","kind":"endless","status":200,"bytes":268435456,"times":1})"};
  for (const auto& f : faults) {
    auto p = folder("travou " + f);
    w.site->set_faults("[" + f + "]");
    auto r = send();
    ASSERT_EQ(r.size(), 1u) << f;
    EXPECT_EQ(r[0].relato, std::nullopt);
    EXPECT_FALSE(fs::exists(p)) << f;
    EXPECT_NE(enviados().find(p.filename().string()), std::string::npos);
  }
  ASSERT_TRUE(test::wait_until([&] { return w.site->streamed().ended == 1; }));
  EXPECT_LT(w.site->streamed().bytes, 64u << 20) << "the answer was read past its bound";
  // A redirect is an answer like any other status: not followed, the run stops and the folder waits.
  auto p = folder("redirecionado");
  w.site->set_faults(R"([{"path":"/api/report/crash","kind":"redirect","status":307,"to":"/api/outro/crash"}])");
  EXPECT_TRUE(send().empty());
  EXPECT_TRUE(fs::exists(p));
  EXPECT_TRUE(w.site->requests("/api/outro/crash").empty());
}

// An answer the JSON reader refuses counts as null: the report was taken (its folder leaves the disk) and its
// receipt has no number. A million "[" once crashed the launcher here.
TEST_F(CrashSend, AnswersTheReaderRefusesCountAsNull) {
  const std::string answers[] = {
      std::string(1'000'000, '['),
      R"({"relato":5,"repetido":true,"x":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
      R"({"relato":6,"repetido":true,"t":"\udc00"})", "{\"relato\":8,\"t\":\"\xff\"}"};
  for (const auto& answer : answers) {
    auto f = folder("crash " + answer.substr(answer.size() - 8));
    ASSERT_TRUE(w.site->set_faults(R"([{"path":"/api/report/crash","kind":"status","status":200,"body":)" +
                                   json::quote(answer) + "}]"));
    auto r = send();
    ASSERT_EQ(r.size(), 1u) << answer.substr(0, 40);
    EXPECT_FALSE(r[0].relato) << answer.substr(0, 40);
    EXPECT_FALSE(fs::exists(f));
  }
}

TEST_F(CrashSend, EnviadosKeepsTheLastHundredNames) {
  std::string names;
  for (int i = 1; i <= 100; ++i) names += (i > 1 ? "\n" : "") + std::string("nome") + std::to_string(i);
  ASSERT_TRUE(test::write_file(sent_crashes_path(w.game.path()), names + "\r\n"));
  auto p = folder("novo");
  ASSERT_EQ(send().size(), 1u);
  auto lines = test::lines_of(enviados());
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(lines.front(), "nome2");
  EXPECT_EQ(lines.back(), p.filename().string());
  EXPECT_FALSE(enviados().ends_with("\n"));
}

TEST_F(CrashSend, DamagedMetaAndNoAccounts) {
  auto p = folder("crash");
  test::write_file(p / "meta.json", "isto nao e json");
  ASSERT_EQ(send(), (std::vector<CrashReceipt>{{1, std::nullopt}}));
  auto d = doc(sent()[0].body);
  for (const char* k : {"conta", "versaoCliente", "seq", "fechou", "excecao", "logFps", "dmpNome", "dmpTam", "dmp"})
    EXPECT_TRUE(d[k].IsNull()) << k;
}

TEST_F(CrashSend, SwitchedOffOrLocalSendsNothing) {
  Prefs off;
  off.crashAuto = false;
  ASSERT_TRUE(save_prefs(w.game.path(), off));
  test::write_file(sent_crashes_path(w.game.path()), "antigo");
  folder("a");
  folder("b");
  folder("c");
  EXPECT_TRUE(send().empty());
  EXPECT_TRUE(listar_pastas_crash(w.game.path()).empty());
  EXPECT_EQ(enviados(), "antigo");
  EXPECT_TRUE(sent().empty());

  ReportWorld local(true);
  test::write_file(pasta_crash(local.game.path()) / sha256_hex("x") / "crash.txt", "x");
  EXPECT_EQ(run_to_completion(enviar_crash(local.state, roots)), "[]");
  EXPECT_EQ(listar_pastas_crash(local.game.path()).size(), 1u);
}

TEST_F(CrashSend, CommandFilesTheFreshCrashFirst) {
  test::write_file(w.game / "log/crash.txt", "Fresh crash");
  EXPECT_EQ(run_to_completion(enviar_crash(w.state, roots)), R"([{"relato":1,"fechou":null}])");
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_NE(sent()[0].body.find(sha256_hex(std::string("Fresh crash"))), std::string::npos);
  // Already sent: the same crash.txt is not filed again.
  EXPECT_EQ(run_to_completion(enviar_crash(w.state, roots)), "[]");
  EXPECT_EQ(sent().size(), 1u);
}

}  // namespace
}  // namespace vl
