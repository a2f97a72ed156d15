// Sealed files in a test: no session bus reached, a private runtime and data folder, and the key-file store,
// so the developer's keyring is never used or changed.
#pragma once

#include <stdlib.h>

#include <filesystem>

#include "platform/protect.hpp"

namespace vl::test {

inline void seal_with_private_key_file(const std::filesystem::path& runtime_dir,
                                       const std::filesystem::path& data_home) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", runtime_dir.c_str(), 1);
  ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  platform::set_key_store(platform::KeyStore::KeyFile);
}

}  // namespace vl::test
