#include "update/check_result.hpp"

#include <system_error>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "update/check.hpp"
#include "update/install.hpp"
#include "update/self_update.hpp"
#include "util/text.hpp"

namespace vl {

namespace fs = std::filesystem;

namespace {

// Names the launcher leaves beside itself or that installers and shortcuts put there.
bool ignored_entry(const std::string& name, const std::optional<std::string>& launcher_name) {
  if (launcher_name && name == *launcher_name) return true;
  const std::string lower = ascii_lower(name);
  return lower == "user" || lower.ends_with(".old") || lower.ends_with(".new") || lower.starts_with("unins") ||
         lower == "velmora.lnk";
}

template <class W>
void write_text(W& w, std::string_view s) {
  w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}

template <class W>
void write_optional_text(W& w, const std::optional<std::string>& s) {
  if (s)
    write_text(w, *s);
  else
    w.Null();
}

template <class W>
void write_http_field(W& w, const std::optional<uint16_t>& http) {
  if (!http) return;
  w.Key("http");
  w.Uint(*http);
}

template <class W>
void write_error_field(W& w, const std::optional<CommandError>& e) {
  w.Key("error");
  if (!e) {
    w.Null();
    return;
  }
  w.StartObject();
  w.Key("code");
  write_text(w, e->code);
  w.Key("detail");
  write_text(w, e->detail);
  if (e->reason) {
    w.Key("reason");
    write_text(w, *e->reason);
  }
  write_http_field(w, e->http);
  w.EndObject();
}

template <class W>
void write_text_map(W& w, const std::map<std::string, std::string>& m) {
  w.StartObject();
  for (const auto& [k, v] : m) {
    w.Key(k.data(), static_cast<rapidjson::SizeType>(k.size()));
    write_text(w, v);
  }
  w.EndObject();
}

template <class W>
void write_tweaks_field(W& w, const std::vector<TweakView>& tweaks) {
  w.Key("tweaks");
  w.StartArray();
  for (const auto& t : tweaks) {
    w.StartObject();
    w.Key("id");
    write_text(w, t.id);
    w.Key("nome");
    write_text_map(w, t.nome);
    w.Key("desc");
    write_text_map(w, t.desc);
    w.Key("bytes");
    w.Uint64(t.bytes);
    w.EndObject();
  }
  w.EndArray();
}

}  // namespace

bool folder_not_empty(const fs::path& root, const std::optional<std::string>& launcher_name) {
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    if (!ignored_entry(it->path().filename().native(), launcher_name)) return true;
  }
  return false;
}

CheckResult status_offline(AppState& s, const LocalState& local) {
  CheckResult r;
  r.localVersion = local.version;
  // The flag alone is not enough: the player may have deleted the game since.
  r.installed = local.installed && is_installed(s);
  r.freeBytes = free_space(s.root);
  std::optional<std::string> name;
  if (auto exe = running_executable()) name = exe->filename().native();
  r.folderNotEmpty = folder_not_empty(s.root, name);
  r.root = lossy_utf8(s.root.native());
  return r;
}

CheckResult restarting_status() {
  CheckResult r;
  r.state = "restarting";
  return r;
}

std::string write_status(const CheckResult& r) {
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  w.StartObject();
  w.Key("state");
  write_text(w, r.state);
  w.Key("localVersion");
  write_optional_text(w, r.localVersion);
  w.Key("remoteVersion");
  write_optional_text(w, r.remoteVersion);
  w.Key("files");
  w.Uint64(r.files);
  w.Key("downloadBytes");
  w.Uint64(r.downloadBytes);
  w.Key("writeBytes");
  w.Uint64(r.writeBytes);
  w.Key("clientBytes");
  w.Uint64(r.clientBytes);
  w.Key("installed");
  w.Bool(r.installed);
  w.Key("freeBytes");
  if (r.freeBytes)
    w.Uint64(*r.freeBytes);
  else
    w.Null();
  w.Key("folderNotEmpty");
  w.Bool(r.folderNotEmpty);
  w.Key("root");
  write_text(w, r.root);
  write_error_field(w, r.error);
  write_tweaks_field(w, r.tweaks);
  w.EndObject();
  return {buf.GetString(), buf.GetSize()};
}

}  // namespace vl
