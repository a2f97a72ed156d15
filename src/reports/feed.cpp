/*
 * Serves the feed command. It fetches the news document of a language and accepts it only as a
 * whole valid JSON object with an unsigned "format". The sorted text is stored as feed-<lang>.json
 * and returned with stale false. On any failure the stored copy is returned with stale true, or
 * the error when no copy is stored. A fresh document also runs secao_ping, which sets the lag
 * target and, when a run is due, starts a latency run using ping.json's times and the PING_RODANDO
 * flag.
 */
#include "reports/feed.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <rapidjson/document.h>

#include "app/data_dir.hpp"
#include "reports/clock_ids.hpp"
#include "reports/latencia.hpp"
#include "reports/reports_state.hpp"
#include "util/json.hpp"
#include "util/json_dom.hpp"

namespace vl {
namespace {
// The answer: the news document as it came (or as kept), and whether it is the kept copy.
struct Resposta {
  json::RawValue data;
  bool stale = false;
};
}  // namespace
}  // namespace vl

template <>
struct vl::json::Record<vl::Resposta> {
  static constexpr std::string_view name = "Resposta";
  static constexpr auto fields = std::make_tuple(req("data", &Resposta::data), req("stale", &Resposta::stale));
};

namespace vl {

namespace {

constexpr size_t MAX_ALVOS = 12;
constexpr std::chrono::milliseconds FEED_LIMIT{8'000};

using Value = rapidjson::Value;

// Reads a whole text by the shared reader's rules (one value, white space after it, UTF-8 without lone
// surrogates, bounded nesting, exact numbers): what it refuses from the site it would refuse from the cache.
std::expected<rapidjson::Document, std::string> parse_whole(std::string_view text) {
  rapidjson::Document d;
  if (auto r = json::read_document(d, text); !r) return std::unexpected(std::move(r.error()));
  return d;
}

// With a key repeated, the last one wins, because the loop does not stop at a match.
const Value* member(const Value& obj, const char* key) {
  if (!obj.IsObject()) return nullptr;
  const Value* found = nullptr;
  for (auto it = obj.MemberBegin(); it != obj.MemberEnd(); ++it)
    if (std::string_view(it->name.GetString(), it->name.GetStringLength()) == key) found = &it->value;
  return found;
}

// One element of `targets` as an Alvo: an object with the three keys (others ignored, none twice) or an
// array of exactly the three values.
std::optional<Alvo> ler_alvo(const Value& v) {
  const Value *id = nullptr, *host = nullptr, *port = nullptr;
  if (v.IsObject()) {
    for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
      std::string_view k(it->name.GetString(), it->name.GetStringLength());
      const Value** slot = k == "id" ? &id : k == "host" ? &host : k == "port" ? &port : nullptr;
      if (!slot) continue;
      // A key given twice rejects the element: {"id":"a","id":"b",...} gives none.
      if (*slot) return std::nullopt;
      *slot = &it->value;
    }
  } else if (v.IsArray() && v.Size() == 3) {
    id = &v[0];
    host = &v[1];
    port = &v[2];
  } else {
    return std::nullopt;
  }
  // The port must be an unsigned number no greater than 65535: ["eu","h1",443] passes, while a
  // port of 70000 or "443" fails.
  if (!id || !host || !port || !id->IsString() || !host->IsString() || !port->IsUint() || port->GetUint() > 65535)
    return std::nullopt;
  return Alvo{std::string(id->GetString(), id->GetStringLength()),
              std::string(host->GetString(), host->GetStringLength()), static_cast<uint16_t>(port->GetUint())};
}

std::vector<Alvo> ler_alvos_de(const Value* targets) {
  std::vector<Alvo> out;
  if (!targets || !targets->IsArray()) return out;
  for (const auto& e : targets->GetArray()) {
    auto a = ler_alvo(e);
    // One bad element empties the whole list rather than being skipped.
    if (!a) return {};
    out.push_back(std::move(*a));
  }
  return out;
}

uint64_t intervalo_de(const Value* h) {
  if (!h || !h->IsUint64()) return 86'400;
  // No unsigned value means 24 h. Hours are clamped to 6–168, so 2 gives 21,600 s and 200 gives
  // 604,800 s.
  return std::clamp<uint64_t>(h->GetUint64(), 6, 168) * 3'600;
}

std::string resposta(const std::string& data, bool stale) {
  return json::to_text(Resposta{json::RawValue{data}, stale});
}

// The latency section of a fresh feed: the lag target, and a run when one is due.
void secao_ping(const std::shared_ptr<AppState>& state, const Value& doc) {
  const Value* ping = member(doc, "ping");
  if (!ping) return;
  const Value* targets = member(*ping, "targets");
  std::vector<Alvo> alvos = ler_alvos_de(targets);
  ReportsState& reports = reports_state(*state);
  for (const auto& a : alvos) {
    // The first valid "vps" entry sets the lag target; a feed without one leaves the earlier
    // target in place.
    if (a.id == "vps" && alvo_valido(a)) {
      std::lock_guard g(reports.ALVO_LAG_LOCK);
      reports.ALVO_LAG = std::make_pair(a.host, a.port);
      break;
    }
  }
  const uint64_t intervalo = intervalo_de(member(*ping, "intervalHours"));
  std::vector<Alvo> validos;
  for (auto& a : alvos)
    if (alvo_valido(a) && validos.size() < MAX_ALVOS) validos.push_back(a);
  if (validos.empty()) return;
  Estado e = ler_estado(state->root);
  const uint64_t now = state->clock->unix_seconds();
  // A last-report time in the future counts as none, so the run becomes due.
  if (e.ultimo > now) e.ultimo = 0;
  // A run is due once both the interval since the last report and an hour since the last run ended
  // have passed; ultimo 100,000 with 6 h first allows one at 121,600.
  if (now < e.ultimo + intervalo || now < reports.FIM_RODADA_PING.load() + 3'600) return;
  if (reports.PING_RODANDO.exchange(true)) return;
  std::optional<std::string> id = id_valido(e.id) ? std::optional(e.id) : id_feito(state->root);
  if (!id) {
    // The flag is given back when no id can be made, so a later feed can try again.
    reports.PING_RODANDO.store(false);
    return;
  }
  spawn(rodada_ping(state, std::move(validos), std::move(*id), e.ultimo));
}

}  // namespace

std::string normalizar_lang(std::string_view lang) {
  // Any other value, such as "pt" or "fr", becomes pt-BR.
  if (lang == "en" || lang == "es" || lang == "pt-BR") return std::string(lang);
  return "pt-BR";
}

bool alvo_valido(const Alvo& a) {
  // The id must be 2–24 characters of a–z, 0–9 and '-'; the host must be 1–253 characters of ASCII
  // letters, digits, '-' and '.'; the port must not be 0. "VPS" fails for its capitals.
  if (a.id.size() < 2 || a.id.size() > 24 || a.host.empty() || a.host.size() > 253 || a.port == 0) return false;
  for (char c : a.id)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  for (char c : a.host)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'))
      return false;
  return true;
}

std::vector<Alvo> ler_alvos(std::string_view targets_json) {
  auto d = parse_whole(targets_json);
  if (!d) return {};
  return ler_alvos_de(&*d);
}

uint64_t intervalo_ping(std::optional<std::string_view> interval_json) {
  if (!interval_json) return intervalo_de(nullptr);
  auto d = parse_whole(*interval_json);
  return d ? intervalo_de(&*d) : intervalo_de(nullptr);
}

std::expected<std::string, std::string> sorted_json(std::string_view text) {
  auto d = parse_whole(text);
  if (!d) return std::unexpected(d.error());
  return json::sorted_text(*d);
}

Task<Result<std::string>> feed_command(std::shared_ptr<AppState> state, std::string lang_arg) {
  const std::string lang = normalizar_lang(lang_arg);
  if (state->local) co_return std::unexpected(CommandError::make("network", "modo de teste local: sem site"));

  HttpRequest req;
  req.url = fmt::format("{}?lang={}", state->config.feedUrl, lang);
  req.limit = FEED_LIMIT;
  auto body = std::make_shared<std::string>();
  auto too_big = std::make_shared<bool>(false);
  // The body and the flag are shared pointers, so the callback moved into the request and this
  // coroutine see the same ones. Returning false stops the transfer once the body would pass
  // FEED_MAX_BYTES.
  req.on_data = [body, too_big](std::string_view piece) {
    if (body->size() + piece.size() > FEED_MAX_BYTES) {
      *too_big = true;
      return false;
    }
    body->append(piece);
    return true;
  };
  HttpOutcome out = co_await state->http.async_send(std::move(req), asio::use_awaitable);

  CommandError error;
  std::optional<rapidjson::Document> doc;
  // too_big is checked first because the stopped transfer also comes back as a failure.
  if (!out && *too_big) {
    error = CommandError::make("format", "resposta do site grande demais");
  } else if (!out) {
    error = classify_error(out.error().failure, out.error().body_bytes);
  } else if (out->status < 200 || out->status > 299) {
    // A non-2xx status is turned into an HttpFailure so that it is classified like a transport
    // error.
    HttpFailure f;
    f.text = fmt::format("HTTP status {}", out->status);
    f.status = out->status;
    error = classify_error(f, out->body_bytes);
  } else if (auto d = parse_whole(*body); !d) {
    error = CommandError::make("format", d.error());
  } else if (const Value* f = member(*d, "format"); !d->IsObject() || !f || !f->IsUint64()) {
    error = CommandError::make("format", "resposta do site em formato inesperado");
  } else {
    doc = std::move(*d);
  }

  const std::string cache = fmt::format("feed-{}.json", lang);
  if (!doc) {
    auto text = read_data_file(state->root, cache, FEED_CACHE_MAX_BYTES);
    // The stored copy is re-read by the same rules; an unreadable copy leaves the fetch's error as
    // the answer.
    if (text)
      if (auto kept = sorted_json(*text)) co_return resposta(*kept, true);
    co_return std::unexpected(std::move(error));
  }
  const std::string data = json::sorted_text(*doc);
  (void)write_data_file(state->root, cache, data);
  // The ping section runs only for a fresh document, never for the stored copy.
  secao_ping(state, *doc);
  co_return resposta(data, false);
}

}  // namespace vl
