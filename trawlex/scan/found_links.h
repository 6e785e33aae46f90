// The found-link list of one page: records in discovery order, with a bitmap of their offsets so
// that "is there a record at this offset" costs O(1) and one bit per page byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/strings.h"
#include "trawlex/links/classify.h"

namespace trawlex {

struct FoundLink {
  LinkKind kind = LinkUnknown;  // until classified; a plugin may report any number
  std::string url;              // absolute and decoded; control bytes as %XX
  uint32_t offset = 0;          // first byte of the link text in the page
  uint32_t length = 0;          // bytes of the link text as written in the page
};

// A set of page offsets, one bit each up to the highest offset marked.
class OffsetSet {
 public:
  bool Contains(uint32_t offset) const { return offset < bits_.size() && bits_[offset]; }
  // Room for every offset below `count` at once, instead of growing with each mark.
  void Reserve(size_t count) {
    if (bits_.size() < count) bits_.resize(count);
  }
  // True when the offset was not marked before.
  bool Insert(uint32_t offset) {
    if (offset >= bits_.size()) bits_.resize(static_cast<size_t>(offset) + 1);
    if (bits_[offset]) return false;
    bits_[offset] = true;
    return true;
  }

 private:
  std::vector<bool> bits_;
};

struct FoundLinkList {
  std::vector<FoundLink> records;
  OffsetSet offsets;
  // Links the attribute scans resolved but dropped as outside the scope: never crawled, only
  // written as absolute URLs in a browsable copy.
  std::vector<FoundLink> outside;
  OffsetSet outside_offsets;
};

inline bool HasLinkAt(uint32_t offset, const FoundLinkList& list) {
  return list.offsets.Contains(offset);
}

// Whatever found it (attribute, style, plugin), a link holds no control byte from here on.
inline void AppendLink(FoundLinkList& list, FoundLink link) {
  common::EscapeControlBytes(link.url);
  list.offsets.Insert(link.offset);
  list.records.push_back(std::move(link));
}

}  // namespace trawlex
