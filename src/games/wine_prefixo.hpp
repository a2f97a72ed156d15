// The Wine prefix a Windows game client runs in, made ahead of the first start as blocking work off the
// monitor thread: making it takes seconds, and the supervisor's step must never wait on it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "platform/wine.hpp"

namespace vl {

enum class PrefixoWine { pronto, fazendo };

// Whether the prefix is ready. When it is not, its making is started on a thread of its own (once; later calls
// only look) and `fazendo` is the answer. A making that failed is answered once as its error; the next call
// starts it again.
std::expected<PrefixoWine, std::string> preparar_prefixo(const std::filesystem::path& wine,
                                                         const platform::WinePrefix& prefixo);

}  // namespace vl
