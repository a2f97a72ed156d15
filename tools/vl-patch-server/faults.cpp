/*
 * Parses a JSON fault list into Fault values, rejecting the whole list at its first bad member. A
 * FaultTable keeps the faults as rules, each with a use count. replace swaps in a new list, take
 * spends one turn of the first matching rule for a request, and describe reports the rules with
 * their counts. All three hold the same mutex, and kKinds maps each kind to its name for both
 * parsing and output.
 */
#include "faults.hpp"

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace vlsrv {
namespace {

constexpr std::pair<FaultKind, const char*> kKinds[] = {{FaultKind::status, "status"},
                                                        {FaultKind::truncate, "truncate"},
                                                        {FaultKind::reset, "reset"},
                                                        {FaultKind::stall, "stall"},
                                                        {FaultKind::drip, "drip"}};

const char* kind_name(FaultKind k) {
  for (auto [kind, name] : kKinds)
    if (kind == k) return name;
  return "?";
}

bool matches(const std::string& pattern, const std::string& path) {
  if (!pattern.empty() && pattern.back() == '*')
    return path.starts_with(std::string_view(pattern).substr(0, pattern.size() - 1));
  return pattern == path;
}

}  // namespace

std::expected<std::vector<Fault>, std::string> parse_faults(std::string_view json) {
  rapidjson::Document doc;
  // The iterative parser does not recurse, so deeply nested input cannot use up the stack.
  doc.Parse<rapidjson::kParseIterativeFlag>(json.data(), json.size());
  if (doc.HasParseError())
    return std::unexpected(fmt::format("fault list: {} at byte {}", rapidjson::GetParseError_En(doc.GetParseError()),
                                       doc.GetErrorOffset()));
  if (!doc.IsArray()) return std::unexpected("fault list: expected a JSON array");
  std::vector<Fault> out;
  for (const auto& v : doc.GetArray()) {
    if (!v.IsObject()) return std::unexpected("fault list: each fault is an object");
    Fault f;
    // Members are applied in order, so a key given twice keeps its last value, and an unknown key
    // fails the whole list.
    for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
      std::string key(it->name.GetString(), it->name.GetStringLength());
      const auto& val = it->value;
      auto need_uint = [&](std::uint64_t& dst) -> bool {
        if (!val.IsUint64()) return false;
        dst = val.GetUint64();
        return true;
      };
      bool ok = true;
      if (key == "path") {
        ok = val.IsString();
        if (ok) f.path.assign(val.GetString(), val.GetStringLength());
      } else if (key == "kind") {
        ok = false;
        if (val.IsString())
          for (auto [kind, name] : kKinds)
            if (std::string_view(val.GetString()) == name) {
              f.kind = kind;
              ok = true;
            }
      } else if (key == "status") {
        // Status 0 is never accepted here, so a status of 0 later on means none was given.
        ok = val.IsInt() && val.GetInt() >= 100 && val.GetInt() <= 999;
        if (ok) f.status = val.GetInt();
      } else if (key == "bytes") {
        std::uint64_t n = 0;
        ok = need_uint(n);
        f.bytes = n;
      } else if (key == "ms") {
        ok = need_uint(f.ms);
      } else if (key == "times") {
        ok = need_uint(f.times);
      } else if (key == "headers") {
        ok = val.IsBool();
        if (ok) f.headers = val.GetBool();
      } else {
        return std::unexpected(fmt::format("fault list: unknown key \"{}\"", key));
      }
      if (!ok) return std::unexpected(fmt::format("fault list: bad value for \"{}\"", key));
    }
    // Without this check, the defaults would pass as an empty path and the status kind.
    if (!v.HasMember("path") || !v.HasMember("kind"))
      return std::unexpected("fault list: every fault needs \"path\" and \"kind\"");
    if (f.kind == FaultKind::status && f.status == 0) return std::unexpected("fault list: \"status\" needs a status");
    // truncate and drip must have bytes, while reset and stall accept it as optional.
    if ((f.kind == FaultKind::truncate || f.kind == FaultKind::drip) && !f.bytes)
      return std::unexpected(fmt::format("fault list: \"{}\" needs \"bytes\"", kind_name(f.kind)));
    if (f.kind == FaultKind::drip && *f.bytes == 0) return std::unexpected("fault list: \"drip\" needs bytes above 0");
    out.push_back(std::move(f));
  }
  return out;
}

void FaultTable::replace(std::vector<Fault> faults) {
  std::lock_guard g(lock_);
  rules_.clear();
  // Every rule starts with used at 0, so replacing the list restores all its turns.
  for (auto& f : faults) rules_.push_back({std::move(f), 0});
}

std::optional<Fault> FaultTable::take(const std::string& path) {
  std::lock_guard g(lock_);
  for (auto& r : rules_) {
    if (!matches(r.fault.path, path)) continue;
    // A times of 0 never runs out. With times 2, the first two matching requests get this fault,
    // and later ones fall through to the next matching rule or to none.
    if (r.fault.times != 0 && r.used >= r.fault.times) continue;
    ++r.used;
    // The caller gets a copy, so the rule can change after the lock is released.
    return r.fault;
  }
  return std::nullopt;
}

std::string FaultTable::describe() const {
  std::lock_guard g(lock_);
  rapidjson::StringBuffer buf;
  rapidjson::Writer<rapidjson::StringBuffer> w(buf);
  w.StartArray();
  for (const auto& r : rules_) {
    const Fault& f = r.fault;
    w.StartObject();
    w.Key("path");
    w.String(f.path.c_str());
    w.Key("kind");
    w.String(kind_name(f.kind));
    // Only the members that matter to each kind are written, plus bytes whenever it was given.
    // times and used are always written, so the turns left are times minus used whenever times is
    // not 0.
    if (f.kind == FaultKind::status) {
      w.Key("status");
      w.Int(f.status);
    }
    if (f.bytes) {
      w.Key("bytes");
      w.Uint64(*f.bytes);
    }
    if (f.kind == FaultKind::stall || f.kind == FaultKind::drip) {
      w.Key("ms");
      w.Uint64(f.ms);
    }
    if (f.kind == FaultKind::stall) {
      w.Key("headers");
      w.Bool(f.headers);
    }
    w.Key("times");
    w.Uint64(f.times);
    w.Key("used");
    w.Uint64(r.used);
    w.EndObject();
  }
  w.EndArray();
  return buf.GetString();
}

}  // namespace vlsrv
