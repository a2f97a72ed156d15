/*
 * Keeps the saved accounts in the sealed contas.dat of the game's data folder. Each operation
 * loads the whole list with carregar_contas, which migrates login.dat when contas.dat is
 * unreadable, drops invalid records and normalises principal and perfil. Changes edit that list
 * and write it whole with salvar_contas through gravar_protegido. The functions that change the
 * list hold TRAVA_CONTAS across the load and the save, so two edits in this process cannot
 * interleave. Passwords are kept only as the hash from hash_senha, and the page gets ContaView,
 * which shows only whether a hash exists.
 */
#include "shared/contas.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "app/data_dir.hpp"
#include "app/state.hpp"
#include "platform/protect.hpp"
#include "util/crypto.hpp"
#include "util/text.hpp"

namespace vl {

// Not recursive: a function holding it must call carregar_contas, never ler_contas_travado or
// another locking function.
std::mutex TRAVA_CONTAS;

namespace {

constexpr std::string_view kContasDat = "contas.dat";
constexpr std::string_view kLoginDat = "login.dat";

// Accepts both cases: hashes written by hash_senha are upper case, but migrated ones are only
// checked.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

CommandError erro(std::string_view code, std::string_view detail = {}) { return CommandError::make(code, detail); }

// The apelido as it is saved: trimmed, without control characters, at most MAX_APELIDO characters; the
// login when nothing is left.
std::string limpar_apelido(std::string_view raw, std::string_view login) {
  const std::string_view t = trim_ws(raw);
  std::string out;
  size_t count = 0;
  // Only kept characters count towards MAX_APELIDO: a 30-character name keeps its first 24, and
  // dropped control characters free their place.
  for (size_t i = 0; i < t.size() && count < MAX_APELIDO;) {
    uint32_t cp;
    const size_t n = utf8_decode(t, i, &cp);
    // Drops C0 controls, DEL and the C1 range.
    if (n > 0 && !(cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F))) {
      out.append(t.substr(i, n));
      ++count;
    }
    i += n > 0 ? n : 1;  // an invalid byte is dropped alone
  }
  return out.empty() ? std::string(login) : out;
}

// The one-time move of the older single-login file into contas.dat.
std::vector<Conta> migrar_login(const std::filesystem::path& base) {
  // Only reached from carregar_contas when contas.dat is unreadable.
  const auto lido = ler_protegido(base, kLoginDat);
  if (lido.state != platform::SealedRead::State::Opened || !is_valid_utf8(lido.data)) return {};
  const std::string_view text = lido.data;
  const size_t tab = text.find('\t');
  if (tab == std::string_view::npos) return {};
  const std::string_view login = text.substr(0, tab);
  // The hash is everything after the first tab, so a trailing newline fails the 64-digit check.
  const std::string_view hash = text.substr(tab + 1);
  if (!validar_login(login) || hash.size() != 64 || !std::all_of(hash.begin(), hash.end(), is_hex_digit)) return {};

  Conta c;
  // The migrated account is the only one, so it takes the first id and becomes principal.
  c.id = "c1";
  c.apelido = std::string(login);
  c.conta = std::string(login);
  c.hash = std::string(hash);
  c.principal = true;
  std::vector<Conta> contas{std::move(c)};
  // Should the save fail, login.dat stays and the next load migrates it again.
  if (salvar_contas(base, contas)) (void)remove_data_file(base, kLoginDat);
  return contas;
}

}  // namespace

Result<std::string> dpapi(std::string_view dados, bool proteger) {
  if (proteger) {
    auto r = platform::protect_data(dados, ENTROPIA_DPAPI);
    if (!r) return std::unexpected(erro("io", "DPAPI"));
    return std::move(*r);
  }
  auto r = platform::unprotect_data(dados, ENTROPIA_DPAPI);
  if (!r) return std::unexpected(erro("io", "DPAPI"));
  return std::move(*r);
}

platform::SealedRead ler_protegido(const std::filesystem::path& base, std::string_view nome) {
  auto data = DataDir::open(base);
  // A data folder that does not open reads as Unreadable, which makes carregar_contas try the
  // migration.
  if (!data) return platform::SealedRead{platform::SealedRead::State::Unreadable, {}, data.error()};
  return platform::read_sealed_file(data->game(), data->rel(nome), ENTROPIA_DPAPI);
}

Result<void> gravar_protegido(const std::filesystem::path& base, std::string_view nome, std::string_view dados,
                              std::string_view tmp_ext, const std::function<bool(std::string_view)>& legivel) {
  auto data = DataDir::open_making(base);
  if (!data) return std::unexpected(from_io_error(data.error()));
  if (auto made = data->make_folder(); !made) return std::unexpected(from_io_error(made.error()));
  auto r = platform::write_sealed_file(data->game(), data->rel(nome), dados, ENTROPIA_DPAPI, tmp_ext, legivel);
  if (r) return {};
  // An OS error of 0 means sealing failed rather than the file, so it is reported as "io" /
  // "DPAPI".
  if (r.error().os_error == 0) return std::unexpected(erro("io", "DPAPI"));
  return std::unexpected(from_io_error(r.error().os_error));
}

std::filesystem::path contas_path(const std::filesystem::path& base) { return pasta_launcher(base) / kContasDat; }
std::filesystem::path login_path(const std::filesystem::path& base) { return pasta_launcher(base) / kLoginDat; }

bool validar_id(std::string_view id) {
  if (id.empty() || id.size() > 16) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

bool validar_login(std::string_view login) {
  if (login.empty() || login.size() > 32) return false;
  return std::all_of(login.begin(), login.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    // Space (32) is excluded, so a login with inner spaces is refused; conta_salvar only trims the
    // ends.
    return u >= 33 && u <= 126;
  });
}

Result<std::string> hash_senha(std::string_view senha) {
  std::string latin1;
  latin1.reserve(senha.size());
  // One Latin-1 byte per character: "é" (C3 A9) becomes 0xE9. Invalid UTF-8 gives n == 0 and is
  // "login-char", like controls below U+0020.
  for (size_t i = 0; i < senha.size();) {
    uint32_t cp;
    const size_t n = utf8_decode(senha, i, &cp);
    if (n == 0 || cp < 0x20 || cp > 0xFF) return std::unexpected(erro("login-char"));
    i += n;
    latin1.push_back(static_cast<char>(static_cast<unsigned char>(cp)));
  }
  // The length is counted in characters, after conversion.
  if (latin1.empty() || latin1.size() > MAX_SENHA) return std::unexpected(erro("login-empty"));
  const auto digest = sha256(latin1);
  // Overwrites the plain copy before it is freed.
  std::fill(latin1.begin(), latin1.end(), '\0');
  return to_hex_upper(digest);
}

std::string novo_id_conta(const std::vector<Conta>& contas) {
  // The first free number: with c1 and c3 in use, the result is c2.
  for (int n = 1; n <= 99; ++n) {
    std::string id = fmt::format("c{}", n);
    if (std::none_of(contas.begin(), contas.end(), [&](const Conta& c) { return c.id == id; })) return id;
  }
  return "c0";
}

std::vector<Conta> normalizar_contas(std::vector<Conta> contas) {
  bool visto = false;
  for (auto& c : contas) {
    if (c.principal) {
      // The first principal wins and any later one is cleared; an unknown perfil becomes "normal".
      if (visto) c.principal = false;
      visto = true;
    }
    if (c.perfil != "leve") c.perfil = "normal";
  }
  if (!visto && !contas.empty()) contas.front().principal = true;
  return contas;
}

ContaView conta_para_lista(const Conta& c) {
  return ContaView{c.id,        c.apelido,     c.conta,
                   c.principal, c.perfil,      c.reabrir,
                   c.marcada,   c.senhaErrada, !c.hash.empty() && !c.senhaErrada};
}

std::vector<Conta> carregar_contas(const std::filesystem::path& base) {
  const auto lido = ler_protegido(base, kContasDat);
  // A file that reads but does not open (another user's, another build's, damaged, or sealed by a key
  // store out of reach in this session) is no accounts, and never a reason to migrate login.dat. The next
  // save keeps it aside or refuses to replace it (salvar_contas).
  if (lido.state == platform::SealedRead::State::Unreadable) return migrar_login(base);
  // Any state other than Opened or Unreadable gives an empty list without migration.
  if (lido.state != platform::SealedRead::State::Opened) return {};
  auto arquivo = json::from_text<Arquivo>(lido.data);
  if (!arquivo) return {};
  std::vector<Conta> contas;
  for (auto& c : arquivo->contas) {
    // Invalid records are dropped silently. The cap applies after validation, so the first ten
    // valid records are kept.
    if (!validar_id(c.id) || !validar_login(c.conta)) continue;
    contas.push_back(std::move(c));
    if (contas.size() == MAX_CONTAS) break;
  }
  return normalizar_contas(std::move(contas));
}

Result<void> salvar_contas(const std::filesystem::path& base, const std::vector<Conta>& contas) {
  Arquivo arquivo;
  arquivo.versao = 1;
  arquivo.contas = contas;
  // The current file counts as readable only if it parses as Arquivo; otherwise the write moves it
  // aside first.
  return gravar_protegido(base, kContasDat, json::to_text(arquivo), "tmp",
                          [](std::string_view atual) { return json::from_text<Arquivo>(atual).has_value(); });
}

std::vector<Conta> ler_contas_travado(const std::filesystem::path& base) {
  std::lock_guard lock(TRAVA_CONTAS);
  return carregar_contas(base);
}

std::optional<Conta> buscar_conta(const std::filesystem::path& base, std::string_view id) {
  auto contas = ler_contas_travado(base);
  for (auto& c : contas)
    if (c.id == id) return std::move(c);
  return std::nullopt;
}

std::optional<std::string> login_principal(const std::filesystem::path& base) {
  auto contas = ler_contas_travado(base);
  // A normalised non-empty list has exactly one principal, so this returns its login; an empty
  // list gives null.
  for (auto& c : contas)
    if (c.principal) return std::move(c.conta);
  return std::nullopt;
}

Result<ContaView> conta_salvar(const std::filesystem::path& base, const ContaEdit& v) {
  std::lock_guard lock(TRAVA_CONTAS);
  auto contas = carregar_contas(base);

  // Trimmed first, so an all-space login is "login-empty" rather than "login-account".
  const std::string login(trim_ws(v.conta));
  if (login.empty()) return std::unexpected(erro("login-empty"));
  if (!validar_login(login)) return std::unexpected(erro("login-account"));
  const bool com_senha = v.senha && !v.senha->empty();

  // Logins compare ignoring ASCII case, against every other account; an edited account may change
  // only the case of its own.
  for (const auto& c : contas)
    if (ascii_iequals(c.conta, login) && (!v.id || *v.id != c.id))
      return std::unexpected(erro("conta-repetida", login));

  const std::string perfil = v.perfil == "leve" ? "leve" : "normal";

  size_t at;
  if (!v.id) {
    // A new account needs room and a password.
    if (contas.size() >= MAX_CONTAS) return std::unexpected(erro("contas-cheias", std::to_string(MAX_CONTAS)));
    if (!com_senha) return std::unexpected(erro("login-empty"));
    auto hash = hash_senha(*v.senha);
    if (!hash) return std::unexpected(hash.error());
    Conta c;
    c.id = novo_id_conta(contas);
    c.conta = login;
    c.hash = std::move(*hash);
    contas.push_back(std::move(c));
    at = contas.size() - 1;
  } else {
    auto it = std::find_if(contas.begin(), contas.end(), [&](const Conta& c) { return c.id == *v.id; });
    if (it == contas.end()) return std::unexpected(erro("conta-sumiu", *v.id));
    // A login that changes beyond case needs a new password; a change of case only keeps the
    // stored hash.
    if (!ascii_iequals(it->conta, login) && !com_senha) return std::unexpected(erro("login-empty"));
    if (com_senha) {
      auto hash = hash_senha(*v.senha);
      if (!hash) return std::unexpected(hash.error());
      it->hash = std::move(*hash);
      // A new password clears the refusal mark.
      it->senhaErrada = false;
    }
    it->conta = login;
    // An index survives normalizar_contas, which returns a new vector without reordering; an
    // iterator would not.
    at = static_cast<size_t>(it - contas.begin());
  }

  Conta& c = contas[at];
  c.apelido = limpar_apelido(v.apelido, login);
  c.perfil = perfil;
  c.reabrir = v.reabrir;

  if (v.principal) {
    for (auto& o : contas) o.principal = false;
    c.principal = true;
  } else if (c.principal && contas.size() >= 2) {
    c.principal = false;
    for (size_t i = 0; i < contas.size(); ++i)
      if (i != at) {
        contas[i].principal = true;
        break;
      }
  }

  contas = normalizar_contas(std::move(contas));
  // On a failed save the file is unchanged and the error is returned.
  if (auto r = salvar_contas(base, contas); !r) return std::unexpected(r.error());
  return conta_para_lista(contas[at]);
}

Result<void> contas_marcar(const std::filesystem::path& base, const std::vector<std::string>& ids) {
  std::lock_guard lock(TRAVA_CONTAS);
  auto contas = carregar_contas(base);
  // Exactly the listed ids end up marked; all others are cleared and unknown ids are ignored.
  for (auto& c : contas) c.marcada = std::find(ids.begin(), ids.end(), c.id) != ids.end();
  return salvar_contas(base, contas);
}

Result<void> conta_remover(const std::filesystem::path& base, std::string_view id) {
  std::lock_guard lock(TRAVA_CONTAS);
  auto contas = carregar_contas(base);
  // Removing the principal lets normalizar_contas promote the first remaining account. An unknown
  // id still rewrites the file.
  std::erase_if(contas, [&](const Conta& c) { return c.id == id; });
  return salvar_contas(base, normalizar_contas(std::move(contas)));
}

std::vector<ContaView> contas_listar(const std::filesystem::path& base) {
  const auto contas = ler_contas_travado(base);
  std::vector<ContaView> out;
  out.reserve(contas.size());
  for (const auto& c : contas) out.push_back(conta_para_lista(c));
  return out;
}

void marcar_senha_errada(const std::filesystem::path& base, std::string_view id) {
  std::lock_guard lock(TRAVA_CONTAS);
  auto contas = carregar_contas(base);
  auto it = std::find_if(contas.begin(), contas.end(), [&](const Conta& c) { return c.id == id; });
  // An unknown id returns without writing.
  if (it == contas.end()) return;
  it->senhaErrada = true;
  (void)salvar_contas(base, contas);
}

}  // namespace vl
