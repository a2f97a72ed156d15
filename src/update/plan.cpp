#include "update/plan.hpp"

#include <map>
#include <string_view>
#include <unordered_map>

namespace vl {

std::vector<ContentGroup> form_content_groups(std::vector<FileEntry> write_list) {
  std::vector<ContentGroup> groups;
  // Each entry's group is settled before any entry moves.
  std::vector<size_t> group_of(write_list.size());
  {
    std::unordered_map<ObjectHash, size_t> by_hash;
    by_hash.reserve(write_list.size());
    for (size_t i = 0; i < write_list.size(); ++i) {
      auto [it, fresh] = by_hash.try_emplace(write_list[i].h, groups.size());
      if (fresh) groups.emplace_back();
      group_of[i] = it->second;
    }
  }
  for (size_t i = 0; i < write_list.size(); ++i) groups[group_of[i]].push_back(std::move(write_list[i]));
  return groups;
}

DownloadPlan plan_downloads(std::vector<ContentGroup> groups, const std::vector<Bloco>& blocos) {
  DownloadPlan plan;
  std::map<uint32_t, WholeBlock> orders;  // ascending index
  for (auto& g : groups) {
    const FileEntry* with_ref = nullptr;
    for (const auto& e : g)
      if (e.b) {
        with_ref = &e;
        break;
      }
    // Seed and package entries are not vetted by the manifest's validation: a reference that leaves the
    // block list or the block is taken as no reference.
    bool usable = with_ref && with_ref->b->index < blocos.size();
    if (usable) {
      const uint64_t off = with_ref->b->offset, z = g.front().z, block_z = blocos[with_ref->b->index].z;
      usable = off <= block_z && z <= block_z - off;
    }
    if (!usable) {
      plan.objects.push_back(std::move(g));
      continue;
    }
    const uint32_t index = with_ref->b->index;
    const uint64_t offset = with_ref->b->offset;
    WholeBlock& wb = orders[index];
    if (wb.groups.empty()) {  // the block's first group: a block holds hundreds of small contents
      wb.index = index;
      wb.bloco = blocos[index];
    }
    wb.needed_z += g.front().z;
    wb.groups.push_back(BlockGroup{std::move(g), offset});
  }
  for (auto& [index, wb] : orders) {
    const unsigned __int128 twice = static_cast<unsigned __int128>(wb.needed_z) * 2;
    if (twice >= wb.bloco.z || wb.groups.size() >= kWholeBlockContents) {
      plan.blocks.push_back(std::move(wb));
    } else {
      for (auto& bg : wb.groups) plan.objects.push_back(std::move(bg.group));
    }
  }
  return plan;
}

}  // namespace vl
