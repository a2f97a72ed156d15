// The rules the launcher applies to every relative path of a release. A release that breaks them
// would be refused on the players' machines, so the publisher refuses it first.
#pragma once

#include <string_view>

namespace vlpub {

bool is_valid_utf8(std::string_view text);

// True when the launcher accepts the text as a path under its game folder.
bool launcher_accepts_path(std::string_view text);

}  // namespace vlpub
