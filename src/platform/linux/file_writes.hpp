// What the file writers of this folder share: whole writes to a descriptor, and the turn-taking of writers
// that replace one file through the same sibling.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vl::platform::detail {

// Writes every byte to an open file; 0 or the system's error number.
int write_all(int fd, std::string_view bytes);

// Two writers replacing one file through the same sibling would write into each other's temporary file;
// within the process they take turns, file by file. `sibling` is the temporary file's full path.
std::shared_ptr<std::mutex> replacing_lock(const std::string& sibling);

}  // namespace vl::platform::detail
