// The launch queue and the games panel on a real game table, with saved accounts in a real contas.dat.
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/state.hpp"
#include "app/app_handle.hpp"
#include "app/state.hpp"
#include "shared/contas.hpp"
#include "games/abertos.hpp"
#include "games/fila.hpp"
#include "games/supervisor.hpp"
#include "games/painel.hpp"
#include "shared/prefs.hpp"
#include "games/vigia.hpp"
#include "platform/process.hpp"
#include "platform/protect.hpp"
#include "support/fake_clock.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"
#include "support/sealed_world.hpp"
#include "support/wait.hpp"
#include "support/recording_app.hpp"

namespace vl {
namespace {

using namespace std::chrono_literals;

// Builds an account whose login is "login_" followed by the id; with `senha` false the hash is
// left unset, which is how c3 is saved without a password and later refused as "sem-senha".
Conta conta(std::string id, std::string apelido, bool senha = true) {
  Conta c;
  c.id = std::move(id);
  c.apelido = std::move(apelido);
  c.conta = "login_" + c.id;
  if (senha) c.hash = std::string(64, 'A');
  return c;
}

using vl::test::RecordingApp;

// Each test gets a fresh sealed temporary directory and an AppState rooted at its "jogo" folder.
// Five accounts are saved in the order c2, c1, c3, c4, c5, and that saved order is what the panel
// sorting later follows.
class Fila : public ::testing::Test {
 protected:
  void SetUp() override {
    test::seal_with_private_key_file(dir_.path(), dir_ / "share");
    Config cfg;
    s = std::make_shared<AppState>(cfg, dir_ / "jogo", std::nullopt, *HttpClient::create({}), *HttpClient::create({}));
    // The saved order puts c2 before c1 on purpose: the panel test expects c2 first even though
    // "c1" sorts lower by bytes.
    ASSERT_TRUE(salvar_contas(s->root, {conta("c2", "Dois"), conta("c1", "Um"), conta("c3", "Tres", false),
                                        conta("c4", "Quatro"), conta("c5", "Cinco")}));
  }
  // Resets the key store to Auto after every test, whatever the test or SetUp left selected.
  void TearDown() override { platform::set_key_store(platform::KeyStore::Auto); }

  // Account ids of the queued launch requests, in queue order.
  std::vector<std::string> fila() const {
    std::vector<std::string> out;
    for (const auto& p : tabela().fila) out.push_back(p.contaId);
    return out;
  }

  test::TempDir dir_;
  std::shared_ptr<AppState> s;
  TabelaJogos& tabela() const { return tabela_jogos(*s); }
};

// An empty request still marks the table changed and returns 0. A duplicated id is queued once and
// an unknown id is skipped, so the count is 1. A single queued account forms no batch; the batch
// appears only once two or more are queued.
TEST_F(Fila, QueuesOnceSkipsUnknownAndMakesBatchesOfTwoOrMore) {
  auto n = enfileirar_contas(tabela(), s->root, {}, "pt-BR", s->clock->steady_now());
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_TRUE(tabela().mudou);

  n = enfileirar_contas(tabela(), s->root, {"c1", "c1", "nenhuma"}, "pt-BR", s->clock->steady_now());
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1u);
  EXPECT_FALSE(tabela().lote);
  EXPECT_EQ(tabela().jogos.at("c1").estado, EstadoJogo::fila);
  EXPECT_EQ(tabela().fila.front().lang, "pt-BR");
  EXPECT_FALSE(tabela().fila.front().credenciais);

  n = enfileirar_contas(tabela(), s->root, {"c2", "c4"}, "en", s->clock->steady_now());
  ASSERT_TRUE(n);
  // `now` is read after the call, so the batch deadline is checked as a window: more than 52 s and
  // at most 53 s past this reading.
  const auto now = std::chrono::steady_clock::now();
  ASSERT_TRUE(tabela().lote);
  EXPECT_EQ(tabela().lote->first, (std::vector<std::string>{"c1", "c2", "c4"}));
  EXPECT_GT(tabela().lote->second, now + 52s);
  EXPECT_LE(tabela().lote->second, now + 53s);

  // One more account leaves the batch as it was.
  auto lote = tabela().lote;
  // With c5 the queue holds four, yet the batch keeps its three members and its deadline.
  ASSERT_TRUE(enfileirar_contas(tabela(), s->root, {"c5"}, "en", s->clock->steady_now()));
  EXPECT_EQ(tabela().lote, lote);
  EXPECT_EQ(fila(), (std::vector<std::string>{"c1", "c2", "c4", "c5"}));
}

// The account without a password fails the whole call with an error naming its nickname "Tres". c1
// and c2 are still queued and batched, and c3 gets no table entry.
TEST_F(Fila, AccountWithoutPasswordIsNamedAndTheOthersStayQueued) {
  RecordingApp app;
  auto n = enfileirar_contas(tabela(), s->root, {"c1", "c3", "c2"}, "pt-BR", s->clock->steady_now());
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error(), CommandError::make("sem-senha", "Tres"));
  EXPECT_EQ(fila(), (std::vector<std::string>{"c1", "c2"}));
  EXPECT_TRUE(tabela().lote);
  EXPECT_FALSE(tabela().jogos.contains("c3"));
}

// c1 had given up and is queued again with its two drops kept and its result code cleared. c2 is
// still opening, so it is skipped and only one account counts.
TEST_F(Fila, DroppedEntryKeepsItsAttemptsAndRunningOnesAreSkipped) {
  auto q = std::chrono::steady_clock::now() - 5s;
  JogoAberto caiu = novo_jogo_aberto("login_c1", "Um", EstadoJogo::desistiu);
  caiu.quedas = {q, q};
  caiu.codigo = -1;
  tabela().jogos["c1"] = caiu;
  tabela().jogos["c2"] = novo_jogo_aberto("login_c2", "Dois", EstadoJogo::abrindo);
  ASSERT_EQ(*enfileirar_contas(tabela(), s->root, {"c1", "c2"}, "en", s->clock->steady_now()), 1u);
  EXPECT_EQ(tabela().jogos.at("c1").quedas.size(), 2u);
  EXPECT_FALSE(tabela().jogos.at("c1").codigo);
  EXPECT_EQ(tabela().jogos.at("c1").estado, EstadoJogo::fila);
}

// The stand-alone entry is always keyed "avulsa". Queuing it replaces the old entry, clearing its
// drops and taking the login as nickname, and the request carries the login and password pair.
TEST_F(Fila, StandAloneReplacesAnEntryWithoutProcess) {
  tabela().jogos["avulsa"] = novo_jogo_aberto("x", "x", EstadoJogo::caiu);
  tabela().jogos["avulsa"].quedas = {std::chrono::steady_clock::now()};
  enfileirar_avulsa(tabela(), "eu", "segredo", "es", s->clock->steady_now());
  EXPECT_TRUE(tabela().jogos.at("avulsa").quedas.empty());
  EXPECT_EQ(tabela().jogos.at("avulsa").apelido, "eu");
  ASSERT_EQ(tabela().fila.size(), 1u);
  EXPECT_EQ(tabela().fila.front().credenciais, (std::pair<std::string, std::string>{"eu", "segredo"}));
}

// While an update is busy the launch is refused with code "busy" before any prefs file is written.
// Once busy is cleared, the same call writes prefs with fpsAutoMigrado set.
TEST_F(Fila, BusyRefusesBeforeTouchingTheSettings) {
  s->update_ctl.busy = true;
  auto r = ensure_launch_ready(*s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "busy");
  EXPECT_FALSE(std::filesystem::exists(prefs_path(s->root)));
  s->update_ctl.busy = false;
  EXPECT_TRUE(ensure_launch_ready(*s));
  EXPECT_TRUE(load_prefs(s->root).fpsAutoMigrado);
}

TEST_F(Fila, AfterLaunchMinimisesUnlessKeep) {
  // Only "keep" leaves the window alone; "close" and "minimize" each minimise it exactly once.
  for (auto [word, want] : {std::pair{"keep", 0}, {"close", 1}, {"minimize", 1}}) {
    Prefs p;
    p.afterLaunch = word;
    ASSERT_TRUE(save_prefs(s->root, p));
    RecordingApp app;
    apply_after_launch(app, s->root);
    EXPECT_EQ(app.minimized(), want) << word;
  }
}

// The panel is built from a hand-made table: two saved accounts, a stand-alone entry and an
// unsaved key "zz".
TEST_F(Fila, PanelOrderCountdownsAndFigures) {
  const auto now = std::chrono::steady_clock::now();
  auto& t = tabela();
  t.jogos["avulsa"] = novo_jogo_aberto("eu", "eu", EstadoJogo::fila);
  t.jogos["c1"] = novo_jogo_aberto("login_c1", "Um", EstadoJogo::caiu);
  t.jogos["c1"].reabrirEm = now + 2300ms;
  t.jogos["c1"].quedas = {now - 700s, now - 10s, now + 1s};
  t.jogos["c1"].memoria = 100;
  t.jogos["c1"].cpu = 12.5f;
  t.jogos["c2"] = novo_jogo_aberto("login_c2", "Dois", EstadoJogo::aguardando);
  t.jogos["c2"].reabrirEm = now - 1ms;
  t.jogos["c2"].memoria = 50;
  t.jogos["c2"].cpu = 1.5f;
  t.jogos["zz"] = novo_jogo_aberto("z", "z", EstadoJogo::jogo);
  t.jogos["zz"].personagem = "Heroi";
  t.jogos["zz"].nivel = 7;
  t.processos = 3;
  t.memoriaPc = 8000;

  // Panel time is read after `now`, so c1's 2300 ms wait is a little under 2.3 s here and still
  // shows 3: the seconds are rounded up. c2's deadline has already passed and shows 0.
  Painel p = montar_painel(t, s->root, std::chrono::steady_clock::now());
  ASSERT_EQ(p.jogos.size(), 4u);
  // The order follows comparar_por_ordem: saved ids in saved order (c2, then c1), then the others
  // by bytes ("avulsa" before "zz").
  EXPECT_EQ(p.jogos[0].contaId, "c2");
  EXPECT_EQ(p.jogos[1].contaId, "c1");
  EXPECT_EQ(p.jogos[2].contaId, "avulsa");
  EXPECT_EQ(p.jogos[3].contaId, "zz");
  EXPECT_EQ(p.jogos[0].reabrirEm, 0u);
  EXPECT_EQ(p.jogos[1].reabrirEm, 3u);
  EXPECT_EQ(p.jogos[2].reabrirEm, std::nullopt);
  // Of c1's three recorded drops, the attempt shown is 2.
  EXPECT_EQ(p.jogos[1].tentativa, 2u);
  // The open count is the table's process count (3), not the number of entries (4). Memory and CPU
  // are sums over entries: 100 + 50 = 150 and 12.5 + 1.5 = 14.
  EXPECT_EQ(p.abertos, 3u);
  EXPECT_EQ(p.memoriaJogos, 150u);
  EXPECT_EQ(p.cpuJogos, 14.0f);

  const std::string text = serializar_painel(p);
  EXPECT_NE(text.find(R"({"contaId":"zz","conta":"z","apelido":"z","estado":"jogo","personagem":"Heroi","nivel":7,)"
                      R"("mapa":null,"codigo":null,"texto":"","reabrirEm":null,"tentativa":0,"memoria":0,"cpu":0})"),
            std::string::npos)
      << text;
  // The limit of 6 is never set by the test; it comes from montar_painel itself.
  EXPECT_TRUE(text.ends_with(R"(],"abertos":3,"limite":6,"memoriaJogos":150,"memoriaPc":8000,"cpuJogos":14})")) << text;
}

// A client known as itself between two samplings (a Windows one takes seconds to be) shows its memory at the
// next step, not a sampling later; one not known yet shows none and changes nothing.
TEST_F(Fila, AClientKnownSinceTheLastSamplingShowsItsMemoryAtOnce) {
  const auto now = std::chrono::steady_clock::now();
  auto& t = tabela();
  // The test opens its own process as the client, so there is a real process to measure.
  t.ultimaContagem = now;  // sampled just now: the next sampling is seconds away
  t.jogos["c1"] = novo_jogo_aberto("login_c1", "Um", EstadoJogo::selecao);
  t.jogos["c1"].processo = platform::Process::open(platform::current_process_id());
  ASSERT_TRUE(t.jogos["c1"].processo);
  t.mudou = false;
  // The first step after the client became known samples it, even though the table's last sampling
  // was only 250 ms ago, and marks the table changed.
  passo_amostra(*s, 1.0f, now + 250ms);
  EXPECT_GT(t.jogos["c1"].memoria, 0u);
  EXPECT_TRUE(t.mudou);
  // Sampled once: the rest waits for the sampling's own time.
  t.jogos["c1"].memoria = 1;
  // By the next step the client has been sampled, so the marker value 1 survives until the regular
  // sampling comes due.
  passo_amostra(*s, 1.0f, now + 500ms);
  EXPECT_EQ(t.jogos["c1"].memoria, 1u);
}

// Clients started by hand are counted by the supervisor's step while the table is empty, but the count alone
// pushes no panel: there is nothing of the table's to show.
TEST_F(Fila, AProcessCountAloneIsNotPushed) {
  {
    // The override is written under its own lock. It makes the supervisor treat system/Game.exe as
    // the game's executable.
    std::lock_guard g(s->update_ctl.game_override_lock);
    s->update_ctl.game_override = GameCfg{"system/Game.exe", {}};
  }
  const auto exe = s->root / "system" / "Game.exe";
  std::filesystem::create_directories(exe.parent_path());
  // A helper program is copied under that name and made executable, so its image path ends with
  // Game.exe.
  test::copy_program(test::tool_path("vl-fake-game"), exe);
  std::filesystem::permissions(exe, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  std::filesystem::create_directories(dir_ / "mao");
  // The client is started outside the launcher, in its own working folder, so it never enters the
  // table.
  const pid_t mao = test::start_process({exe.string()}, dir_ / "mao", {{"ZEP_JOGO", "mao"}}, false);
  ASSERT_GT(mao, 0);
  // Waits until the system reports the process's image as Game.exe; only then can the supervisor
  // count it.
  const bool running = test::wait_until(
      [&] { return platform::image_of(static_cast<uint32_t>(mao)).value_or("").ends_with("Game.exe"); });

  RecordingApp app;
  Instant anterior = s->clock->steady_now() - 1s;
  // The tick runs only if the process came up. The process is then killed and reaped before the
  // assertions, so a failed check leaves no stray client behind.
  if (running) tick_jogos(app, *s, 1.0f, anterior);
  ::kill(mao, SIGKILL);
  EXPECT_TRUE(test::reap_within(mao, 60s));
  ASSERT_TRUE(running);
  {
    // The table's fields are read under its lock because the supervisor writes them.
    std::lock_guard lock(tabela().lock);
    EXPECT_EQ(tabela().processos, 1u);
    EXPECT_TRUE(tabela().jogos.empty());
  }
  // One process was counted while the table has no entries, and no "jogos" panel event was sent.
  for (const auto& [name, payload] : app.events()) EXPECT_NE(name, "jogos") << payload;
}

// A single timer pass is checked: reopens that are due, a stalled reopen, and how a batch ends.
TEST_F(Fila, TimersReopenGiveUpWaitingAndEndTheBatch) {
  using namespace std::chrono_literals;
  const auto now = std::chrono::steady_clock::now();
  auto& t = tabela();
  t.jogos["c1"] = novo_jogo_aberto("login_c1", "Um", EstadoJogo::aguardando);
  // A deadline equal to `now` counts as due; c1 reopens without gaining a drop.
  t.jogos["c1"].reabrirEm = now;
  t.jogos["c2"] = novo_jogo_aberto("login_c2", "Dois", EstadoJogo::caiu);
  t.jogos["c2"].reabrirEm = now - 1s;
  t.jogos["c4"] = novo_jogo_aberto("login_c4", "Quatro", EstadoJogo::reabrindo);
  // c4 has spent 120 s reopening and stays. c5 has spent 121 s and goes back to waiting, with a 30
  // s deadline.
  t.jogos["c4"].desde = now - 120s;
  t.jogos["c5"] = novo_jogo_aberto("login_c5", "Cinco", EstadoJogo::reabrindo);
  t.jogos["c5"].desde = now - 121s;
  // The batch still has a member (c3) that is starting, so it must outlive this pass.
  t.lote.emplace(std::vector<std::string>{"c5", "c3"}, now + 10s);
  t.jogos["c3"] = novo_jogo_aberto("login_c3", "Tres", EstadoJogo::abrindo);
  RecordingApp app;
  // Only c1 and c2 emit "reabrir", in that order. c2, which had dropped, gains one drop and
  // restarts its `desde` at `now`.
  passo_timers(app, tabela(), s->root, now);
  EXPECT_EQ(app.events(), (std::vector<std::pair<std::string, std::string>>{{"reabrir", R"({"contaId":"c1"})"},
                                                                            {"reabrir", R"({"contaId":"c2"})"}}));
  EXPECT_EQ(t.jogos.at("c1").estado, EstadoJogo::reabrindo);
  EXPECT_TRUE(t.jogos.at("c1").quedas.empty());
  EXPECT_EQ(t.jogos.at("c2").quedas.size(), 1u);
  EXPECT_EQ(t.jogos.at("c2").desde, now);
  EXPECT_EQ(t.jogos.at("c4").estado, EstadoJogo::reabrindo);
  EXPECT_EQ(t.jogos.at("c5").estado, EstadoJogo::aguardando);
  EXPECT_EQ(t.jogos.at("c5").reabrirEm, now + 30s);
  EXPECT_TRUE(t.mudou);
  // The batch waits for its starting client until the deadline.
  EXPECT_TRUE(t.lote);
  t.jogos.at("c3").estado = EstadoJogo::selecao;
  // Once c3 reaches character selection no member is starting any longer, and the batch ends
  // before its deadline.
  passo_timers(app, tabela(), s->root, now);
  EXPECT_FALSE(t.lote);
  t.lote.emplace(std::vector<std::string>{"c3", "c4"}, now + 10s);
  t.jogos.at("c4").estado = EstadoJogo::fila;
  // With c4 still queued the batch waits: at 9 s it stands, and at exactly its 10 s deadline it is
  // dropped.
  passo_timers(app, tabela(), s->root, now + 9s);
  EXPECT_TRUE(t.lote);
  passo_timers(app, tabela(), s->root, now + 10s);
  EXPECT_FALSE(t.lote);
}

// A clock whose every reading is a little later than the one before, as the real one is while a step works.
class CreepingClock final : public Clock {
 public:
  // Every reading moves 300 ms past the last, so each steady_now call inside a step sees a later
  // time.
  SteadyTime steady_now() override { return now_ += std::chrono::milliseconds(300); }
  WallTime wall_now() override { return std::chrono::system_clock::now(); }
  Task<void> sleep(std::chrono::nanoseconds d) override { return system_clock()->sleep(d); }
  // Blocking returns at once without moving the clock.
  void block(std::chrono::nanoseconds) override {}

 private:
  SteadyTime now_ = std::chrono::steady_clock::now();
};

// The panel the step that ends a client pushes counts the reopen wait from the instant the wait was set from:
// a 30 s wait shows 30, as jogos_painel shows it, never 31.
TEST_F(Fila, AnEndsPushShowsTheWholeReopenWait) {
  // The only saved account is c1, set to reopen after it ends.
  Conta c1 = conta("c1", "Um");
  c1.reabrir = true;
  ASSERT_TRUE(salvar_contas(s->root, {c1}));
  auto clock = std::make_shared<CreepingClock>();
  // A second AppState on the same root uses the creeping clock, so every reading the end step
  // takes drifts forward.
  AppState st(Config{}, s->root, std::nullopt, *HttpClient::create({}), *HttpClient::create({}), clock);
  auto& t = tabela_jogos(st);
  // Already online: the account waits 30 s before it is offered again.
  test::write_file(status_jogo_path(st.root, "c1"), "erro\n6\n");
  // A real child process stands in for the client. It is killed at once, and the entry keeps its
  // process handle.
  const pid_t child = test::start_process({"sleep", "600"}, dir_.path(), {});
  ASSERT_GT(child, 0);
  t.jogos["c1"] = novo_jogo_aberto("login_c1", "Um", EstadoJogo::jogo);
  t.jogos["c1"].processo = platform::Process::open(static_cast<uint32_t>(child));
  ::kill(child, SIGKILL);
  ASSERT_TRUE(t.jogos["c1"].processo);
  // Its end is kept once seen, for the step to find.
  ASSERT_TRUE(test::wait_until([&] { return t.jogos["c1"].processo->exit_code().has_value(); }));

  RecordingApp app;
  Instant anterior = clock->steady_now() - 1s;
  // One tick has to see the end, report it with code 6 and reopen set, and push exactly one panel.
  tick_jogos(app, st, 1.0f, anterior);
  EXPECT_EQ(app.payloads("jogo-fim"),
            std::vector<std::string>{R"({"contaId":"c1","apelido":"Um","codigo":6,"texto":"","reabre":true})"});
  const auto jogos = app.payloads("jogos");
  ASSERT_EQ(jogos.size(), 1u);
  EXPECT_NE(jogos[0].find(R"("estado":"aguardando",)"), std::string::npos) << jogos[0];
  // Although the clock moved between setting the wait and building the panel, the pushed panel
  // shows the full 30.
  EXPECT_NE(jogos[0].find(R"("reabrirEm":30,)"), std::string::npos) << jogos[0];
  // The panel is rebuilt under the table's lock. A reading at least 300 ms later still rounds up
  // to 30.
  auto g = travar_jogos(t);
  EXPECT_EQ(montar_painel(t, st.root, clock->steady_now()).jogos.at(0).reabrirEm, 30u);
}

// The page knows the states by these words: each is written and read back as itself, and a word the page
// does not know is refused where it stands.
TEST(EstadoJogo, EveryStateHasItsWordBothWays) {
  // All eight states, each paired with the word the page uses for it.
  const std::pair<EstadoJogo, std::string_view> cases[] = {
      {EstadoJogo::fila, "fila"},           {EstadoJogo::abrindo, "abrindo"},       {EstadoJogo::selecao, "selecao"},
      {EstadoJogo::jogo, "jogo"},           {EstadoJogo::aguardando, "aguardando"}, {EstadoJogo::caiu, "caiu"},
      {EstadoJogo::reabrindo, "reabrindo"}, {EstadoJogo::desistiu, "desistiu"},
  };
  // Each word is checked three ways: written, read back, and in its place in a serialised panel
  // after the nickname.
  for (const auto& [estado, word] : cases) {
    const std::string text = "\"" + std::string(word) + "\"";
    EXPECT_EQ(json::to_text(estado), text);
    EXPECT_EQ(json::from_text<EstadoJogo>(text), estado) << word;
    JogoPainel e;
    e.apelido = "Um";
    e.estado = estado;
    Painel p;
    p.jogos.push_back(e);
    EXPECT_NE(serializar_painel(p).find(R"("apelido":"Um","estado":)" + text + ","), std::string::npos) << word;
  }
  auto r = json::from_text<EstadoJogo>("\n \"Fila\"");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("unknown variant `Fila`, expected one of `fila`, `abrindo`,")) << r.error();
  EXPECT_TRUE(r.error().ends_with(" at line 2 column 2")) << r.error();
  // A number is not accepted for a state.
  EXPECT_FALSE(json::from_text<EstadoJogo>("3"));
}

// Saved ids sort by their saved position and come before any unsaved id; unsaved ids sort by
// bytes. Equal ids do not compare less, so the order is strict.
TEST(CompararPorOrdem, SavedOrderThenBytes) {
  const std::vector<std::string> ordem = {"c2", "c1"};
  EXPECT_TRUE(comparar_por_ordem(ordem, "c2", "c1"));
  EXPECT_FALSE(comparar_por_ordem(ordem, "c1", "c2"));
  EXPECT_TRUE(comparar_por_ordem(ordem, "c1", "avulsa"));
  EXPECT_TRUE(comparar_por_ordem(ordem, "avulsa", "b"));
  EXPECT_FALSE(comparar_por_ordem(ordem, "avulsa", "avulsa"));
}

// The monitor thread rests only while the table has nothing to watch, and then until a tick before the next
// process count; each wait of the fake clock passes at once and moves its time by the wait's length.
TEST_F(Fila, MonitorRestsOnlyWithNothingToWatch) {
  // The expected idle rest is the sampling period minus one tick, so the thread wakes a tick
  // before the next count is due.
  const auto& tempos = tempos_jogos();
  struct Case {
    const char* name;
    std::function<void(TabelaJogos&, Instant)> set;
    std::chrono::nanoseconds rest;
  };
  const std::vector<Case> cases = {
      {"idle", [](TabelaJogos&, Instant) {}, tempos.amostra - tempos.tick},
      {"never counted", [](TabelaJogos& t, Instant) { t.ultimaContagem.reset(); }, 0ns},
      {"count due", [&](TabelaJogos& t, Instant a) { t.ultimaContagem = a - tempos.amostra; }, 0ns},
      {"an entry", [](TabelaJogos& t, Instant) { t.jogos.emplace("c1", novo_jogo_aberto("a", "b", EstadoJogo::caiu)); },
       0ns},
      {"a request",
       [](TabelaJogos& t, Instant) {
         t.fila.push_back(PedidoAbertura{"c1", "pt-BR", std::nullopt});
       },
       0ns},
      {"a batch", [](TabelaJogos& t, Instant a) { t.lote.emplace(std::vector<std::string>{"c1"}, a); }, 0ns},
      {"a change to push", [](TabelaJogos& t, Instant) { t.mudou = true; }, 0ns},
  };
  // Every case starts from a new table and fake clock, last counted at `antes`. Each case then
  // adds one reason to skip the rest.
  for (const auto& c : cases) {
    TabelaJogos t;
    test::FakeClock clock;
    const Instant antes = clock.steady_now();
    t.ultimaContagem = antes;
    c.set(t, antes);
    // With the fake clock the wait returns at once. The time it moved is exactly the rest the
    // thread took, and 0 means no rest at all.
    esperar_trabalho(t, clock);
    EXPECT_EQ(clock.steady_now() - antes, c.rest) << c.name;
  }
}

// The system's clock, telling the test when a thread starts to rest on it. The thread still holds the table's
// lock then, and lets it go only once it waits: a request queued after `resting` comes finds it waiting.
class RestWatchClock final : public Clock {
 public:
  SteadyTime steady_now() override { return real_->steady_now(); }
  WallTime wall_now() override { return real_->wall_now(); }
  Task<void> sleep(std::chrono::nanoseconds d) override { return real_->sleep(d); }
  void block(std::chrono::nanoseconds d) override { real_->block(d); }
  // Fulfils the promise only on the first rest, since a promise can be fulfilled only once.
  void block_or_wake(std::chrono::nanoseconds d, std::condition_variable& cv, std::unique_lock<std::mutex>& held,
                     const std::function<bool()>& woken) override {
    if (!told_) resting.set_value();
    told_ = true;
    real_->block_or_wake(d, cv, held, woken);
  }
  std::promise<void> resting;

 private:
  // All timing is handed to the system clock, so the rest in this test is real.
  std::shared_ptr<Clock> real_ = system_clock();
  bool told_ = false;
};

// A request queued while the monitor thread rests wakes it at once, however far off the next count is.
TEST_F(Fila, QueuedRequestWakesTheRestingMonitor) {
  // Both ways of queuing must wake the monitor: a stand-alone login and saved accounts.
  const std::vector<std::pair<const char*, std::function<void()>>> requests = {
      {"stand-alone", [&] { enfileirar_avulsa(tabela(), "login", "senha", "pt-BR", s->clock->steady_now()); }},
      {"accounts",
       [&] {
         EXPECT_TRUE(enfileirar_contas(tabela(), s->root, {"c1", "c2"}, "pt-BR", s->clock->steady_now()));
       }},
  };
  for (const auto& [name, queue] : requests) {
    RestWatchClock clock;
    {
      // Clears the table under its lock and sets the next count a day away. Without a wake-up, the
      // monitor would rest that long.
      auto g = travar_jogos(tabela());
      tabela().jogos.clear();
      tabela().fila.clear();
      tabela().lote.reset();
      tabela().mudou = false;
      tabela().ultimaContagem = clock.steady_now() + std::chrono::hours(24);
    }
    auto resting = clock.resting.get_future();
    std::promise<void> woke;
    auto done = woke.get_future();
    // The monitor rests on the shared table. Its promise is fulfilled only when esperar_trabalho
    // returns.
    std::thread monitor([&] {
      esperar_trabalho(tabela(), clock);
      woke.set_value();
    });
    // Only hang guards: the rest would otherwise last a day.
    const bool rested = resting.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    EXPECT_TRUE(rested) << name;
    // A request is queued only after the rest has begun, so what is tested is waking the thread,
    // not skipping the rest.
    if (rested) queue();
    const bool ended = done.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    EXPECT_TRUE(ended) << name;
    // If the monitor never wakes, it is detached rather than joined, so the test ends instead of
    // hanging for a day.
    if (!ended) {
      monitor.detach();
      return;
    }
    monitor.join();
  }
}

}  // namespace
}  // namespace vl
