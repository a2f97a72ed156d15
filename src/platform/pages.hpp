// Memory taken from the system in whole pages, and reading a file's bytes: what the update engine's large
// buffers and its hashing ask of the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "platform/game_dir.hpp"

namespace vl::platform {

// `bytes` (a multiple of 2 MiB) of zeroed memory starting on a 2 MiB boundary, in huge pages where the
// system hands them out on request; null when refused.
void* map_pages(std::size_t bytes) noexcept;
// Returns memory from map_pages, with the size it was taken with.
void unmap_pages(void* p, std::size_t bytes) noexcept;

// Makes the buffers of util/big_buffer take their memory from map_pages. Called once at start-up, before
// any such buffer is made; without it they come from the heap, which costs a fresh process one page fault
// per 4 KiB where a mapped buffer takes one per 2 MiB.
void use_mapped_big_buffers();

// Opens a file for reading, following links (a path the caller chose); the error is the system's number.
std::expected<FileHandle, int> open_for_reading(const std::filesystem::path& p);
// Reads what comes next into `into`: the count read, 0 at the end of the file, or the system's error number.
std::expected<std::size_t, int> read_some(const FileHandle& f, std::span<std::uint8_t> into);

}  // namespace vl::platform
