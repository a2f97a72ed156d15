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
  slots_.resize(n);
}

size_t FoldedPathSet::find_slot(std::string_view p) const {
  const size_t mask = slots_.size() - 1;
  for (size_t at = folded_hash(p) & mask;; at = (at + 1) & mask)
    if (!slots_[at].used || folded_equal(slots_[at].path, p)) return at;
}

bool FoldedPathSet::insert(std::string_view p) {
  if (2 * (count_ + 1) > slots_.size()) grow();
  Slot& s = slots_[find_slot(p)];
  if (s.used) return false;
  s = Slot{p, true};
  ++count_;
  return true;
}

bool FoldedPathSet::contains(std::string_view p) const { return slots_[find_slot(p)].used; }

void FoldedPathSet::grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  for (const Slot& s : old)
    if (s.used) slots_[find_slot(s.path)] = s;
}

}  // namespace vl
