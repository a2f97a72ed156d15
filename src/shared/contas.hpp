// Saved accounts: the records, their protected file contas.dat (with the one-time migration of the older
// login.dat), the checks on logins, ids and passwords, and the password hash handed to the game client.
//
// Accounts are never cached: every operation reads the file and every change writes it whole. Changes go
// through TRAVA_CONTAS; functions that take it say so, the others expect the caller to hold it when it
// changes the list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/errors.hpp"
#include "platform/protect.hpp"
#include "util/json.hpp"

namespace vl {

struct Conta {
  std::string id;       // "c1", "c2", …
  std::string apelido;  // shown to the player
  std::string conta;    // the game login
  std::string hash;     // 64 hexadecimal digits, or empty when no password is kept
  bool principal = false;
  std::string perfil = "normal";  // "normal" or "leve"
  bool reabrir = false;
  bool marcada = false;
  bool senhaErrada = false;
  bool operator==(const Conta&) const = default;
};

// The content of contas.dat.
struct Arquivo {
  uint32_t versao = 1;
  std::vector<Conta> contas;
};

// An account as the page sees it: never the hash.
struct ContaView {
  std::string id;
  std::string apelido;
  std::string conta;
  bool principal = false;
  std::string perfil;
  bool reabrir = false;
  bool marcada = false;
  bool senhaErrada = false;
  bool temSenha = false;
  bool operator==(const ContaView&) const = default;
};

// What the page sends to add (id null) or edit an account. A null or empty password keeps the stored hash.
struct ContaEdit {
  std::optional<std::string> id;
  std::string apelido;
  std::string conta;
  std::optional<std::string> senha;
  std::string perfil;
  bool reabrir = false;
  bool principal = false;
};

inline constexpr size_t MAX_CONTAS = 10;
inline constexpr size_t MAX_APELIDO = 24;  // characters
inline constexpr size_t MAX_SENHA = 64;    // characters

// The entropy text every protected file of the launcher is sealed with. A fixed value of the build, not a
// secret: files sealed with another text read as empty.
inline constexpr std::string_view ENTROPIA_DPAPI = "com.velmora.launcher/dados-protegidos/1";
static_assert(ENTROPIA_DPAPI.size() == 39);

// The accounts lock: one process-wide mutex, not re-entrant. When the game table's lock is needed too,
// that one is taken first.
extern std::mutex TRAVA_CONTAS;

// Protects (proteger true) or unprotects bytes for the current user with ENTROPIA_DPAPI; any failure is
// "io" / "DPAPI".
Result<std::string> dpapi(std::string_view dados, bool proteger);

// Every protected file of the launcher (contas.dat, login.dat, login-local.dat) is read and written with
// these two, so that a key store out of reach in this session never costs the player the file: it reads
// like a damaged one (no content), but writing over it is refused with "io" / "DPAPI". `nome` is the
// file's name in the data folder of the game folder `base`, reached beneath it and never through a link
// (a link reads as an unreadable file and is replaced by the write).
platform::SealedRead ler_protegido(const std::filesystem::path& base, std::string_view nome);
// Writes through a sibling with the extension `tmp_ext`; a damaged file (or one whose content `legivel`
// refuses) is first moved aside under a name of its own. Sealing failures and a current file of an
// unreachable store are "io" / "DPAPI"; file failures are classified.
Result<void> gravar_protegido(const std::filesystem::path& base, std::string_view nome, std::string_view dados,
                              std::string_view tmp_ext, const std::function<bool(std::string_view)>& legivel = {});

std::filesystem::path contas_path(const std::filesystem::path& base);
std::filesystem::path login_path(const std::filesystem::path& base);

// 1 to 16 bytes, each an ASCII letter, digit, '_' or '-'.
bool validar_id(std::string_view id);
// 1 to 32 bytes, each printable ASCII 33 to 126.
bool validar_login(std::string_view login);
// SHA-256 of the password's Latin-1 bytes as 64 upper-case hexadecimal digits. A character outside
// U+0020–U+00FF is "login-char"; no character or more than 64 is "login-empty".
Result<std::string> hash_senha(std::string_view senha);
// The first of "c1" … "c99" no account uses ("c0" when all are taken).
std::string novo_id_conta(const std::vector<Conta>& contas);
// Exactly one principal in a non-empty list (the first marked, else the first); perfil "leve" or "normal".
std::vector<Conta> normalizar_contas(std::vector<Conta> contas);
ContaView conta_para_lista(const Conta& c);

// Reads contas.dat: never fails. An unreadable or missing file migrates login.dat; one that reads but does
// not unprotect or parse is an empty list. Invalid accounts are dropped, at most ten kept, normalised.
std::vector<Conta> carregar_contas(const std::filesystem::path& base);
// Writes the whole list through contas.tmp and a rename, creating the launcher data folder.
Result<void> salvar_contas(const std::filesystem::path& base, const std::vector<Conta>& contas);

// These take TRAVA_CONTAS themselves.
std::vector<Conta> ler_contas_travado(const std::filesystem::path& base);
std::optional<Conta> buscar_conta(const std::filesystem::path& base, std::string_view id);
std::optional<std::string> login_principal(const std::filesystem::path& base);
Result<ContaView> conta_salvar(const std::filesystem::path& base, const ContaEdit& v);
Result<void> contas_marcar(const std::filesystem::path& base, const std::vector<std::string>& ids);
Result<void> conta_remover(const std::filesystem::path& base, std::string_view id);
std::vector<ContaView> contas_listar(const std::filesystem::path& base);
// The game refused the password of this account: sets senhaErrada on the first account with the id. A new
// password saved with conta_salvar clears it. A failure to save is ignored.
void marcar_senha_errada(const std::filesystem::path& base, std::string_view id);

template <>
struct json::Record<Conta> {
  static constexpr std::string_view name = "Conta";
  static constexpr auto fields = std::make_tuple(
      json::req("id", &Conta::id), json::req("apelido", &Conta::apelido), json::req("conta", &Conta::conta),
      json::opt("hash", &Conta::hash), json::opt("principal", &Conta::principal), json::opt("perfil", &Conta::perfil),
      json::opt("reabrir", &Conta::reabrir), json::opt("marcada", &Conta::marcada),
      json::opt("senhaErrada", &Conta::senhaErrada));
};

template <>
struct json::Record<Arquivo> {
  static constexpr std::string_view name = "Arquivo";
  static constexpr auto fields =
      std::make_tuple(json::req("versao", &Arquivo::versao), json::req("contas", &Arquivo::contas));
};

template <>
struct json::Record<ContaView> {
  static constexpr std::string_view name = "ContaView";
  static constexpr auto fields = std::make_tuple(
      json::req("id", &ContaView::id), json::req("apelido", &ContaView::apelido), json::req("conta", &ContaView::conta),
      json::req("principal", &ContaView::principal), json::req("perfil", &ContaView::perfil),
      json::req("reabrir", &ContaView::reabrir), json::req("marcada", &ContaView::marcada),
      json::req("senhaErrada", &ContaView::senhaErrada), json::req("temSenha", &ContaView::temSenha));
};

template <>
struct json::Record<ContaEdit> {
  static constexpr std::string_view name = "ContaEdit";
  static constexpr auto fields = std::make_tuple(
      json::opt("id", &ContaEdit::id), json::req("apelido", &ContaEdit::apelido), json::req("conta", &ContaEdit::conta),
      json::opt("senha", &ContaEdit::senha), json::req("perfil", &ContaEdit::perfil),
      json::req("reabrir", &ContaEdit::reabrir), json::req("principal", &ContaEdit::principal));
};

}  // namespace vl
