/*
 * Keeps paths in one open-addressing table with linear probing: a slot holds the folded hash's
 * upper half beside the path's index plus one, and the table doubles before passing half full.
 */
#include "update/folded_paths.hpp"

#include <cstdint>

namespace vl {

namespace {

constexpr char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

uint64_t folded_hash(std::string_view p) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (char c : p) {
    h ^= static_cast<unsigned char>(fold(c));
    h *= 1099511628211ull;
  }
  // Mixes high bits into the low ones, which pick the starting slot.
  return h ^ (h >> 29);
}

bool folded_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

}  // namespace

FoldedPathSet::FoldedPathSet(size_t expected) {
  size_t n = 16;
  while (n < 2 * expected) n *= 2;
  slots_.assign(n, 0);
  paths_.reserve(expected);
}

size_t FoldedPathSet::find_slot(std::string_view p, uint64_t h) const {
  const size_t mask = slots_.size() - 1;
  const uint64_t tag = h >> 32;
  // Ends because at least half the slots stay free; the tag settles most mismatches without
  // reading a path.
  for (size_t at = h & mask;; at = (at + 1) & mask) {
    const uint64_t s = slots_[at];
    if (s == 0 || ((s >> 32) == tag && folded_equal(paths_[(s & 0xffffffffu) - 1], p))) return at;
  }
}

bool FoldedPathSet::insert(std::string_view p) {
  if (2 * (paths_.size() + 1) > slots_.size()) grow();
  const uint64_t h = folded_hash(p);
  uint64_t& s = slots_[find_slot(p, h)];
  if (s != 0) return false;
  paths_.push_back(p);
  // Index plus one, so a stored path never reads as the free value 0.
  s = (h >> 32 << 32) | paths_.size();
  return true;
}

bool FoldedPathSet::contains(std::string_view p) const { return slots_[find_slot(p, folded_hash(p))] != 0; }

std::optional<size_t> FoldedPathSet::index_of(std::string_view p) const {
  const uint64_t s = slots_[find_slot(p, folded_hash(p))];
  if (s == 0) return std::nullopt;
  return (s & 0xffffffffu) - 1;
}

void FoldedPathSet::grow() {
  slots_.assign(slots_.size() * 2, 0);
  for (size_t i = 0; i < paths_.size(); ++i) {
    const uint64_t h = folded_hash(paths_[i]);
    slots_[find_slot(paths_[i], h)] = (h >> 32 << 32) | (i + 1);
  }
}

}  // namespace vl
