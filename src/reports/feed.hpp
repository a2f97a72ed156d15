// The site feed: fetched per language, kept as a copy per language in the launcher data folder and answered
// from that copy, marked stale, when the site cannot give a usable one. A fresh feed names the servers the
// latency run measures and the one the lag report measures.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/errors.hpp"
#include "app/runtime.hpp"
#include "app/state.hpp"
#include "platform/read_bounds.hpp"

namespace vl {

// One latency target of the feed.
struct Alvo {
  std::string id;
  std::string host;
  uint16_t port = 0;
  bool operator==(const Alvo&) const = default;
};

inline constexpr uint64_t FEED_MAX_BYTES = 4'194'304;
// The kept copy is the feed written again in sorted form, which can come out somewhat longer than what the
// site sent (escapes, numbers written out); past this it counts as unreadable.
inline constexpr uint64_t FEED_CACHE_MAX_BYTES = bounds::kFeedCache;
static_assert(FEED_CACHE_MAX_BYTES >= 2 * FEED_MAX_BYTES);

// "en", "es" and "pt-BR" as they are; anything else is "pt-BR".
std::string normalizar_lang(std::string_view lang);

bool alvo_valido(const Alvo& a);
// The `targets` member's JSON text read as a whole: any element that is not an Alvo empties the list.
std::vector<Alvo> ler_alvos(std::string_view targets_json);
// The spacing of latency runs, in seconds, from the `intervalHours` member's JSON text (none: absent).
uint64_t intervalo_ping(std::optional<std::string_view> interval_json);

// The answer {"data":…,"stale":…} as compact JSON, or the failure.
Task<Result<std::string>> feed_command(std::shared_ptr<AppState> state, std::string lang);

// A JSON text written back compactly with every object's keys in ascending byte order (a key given twice
// keeps its last value); none when the text is not JSON, with the reader's message.
std::expected<std::string, std::string> sorted_json(std::string_view text);

}  // namespace vl
