// The found-link list of one page: records in discovery order, with a set of their offsets so
// that "is there a record at this offset" costs O(1) instead of a walk over the list.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "trawlex/links/classify.h"

namespace trawlex {

struct FoundLink {
  LinkKind kind = LinkUnknown;  // until classified; a plugin may report any number
  std::string url;              // absolute and decoded
  uint32_t offset = 0;          // first byte of the link text in the page
  uint32_t length = 0;          // bytes of the link text as written in the page
};

struct FoundLinkList {
  std::vector<FoundLink> records;
  std::unordered_set<uint32_t> offsets;
  // Links the attribute scans resolved but dropped as outside the scope: never crawled, only
  // written as absolute URLs in a browsable copy.
  std::vector<FoundLink> outside;
  std::unordered_set<uint32_t> outside_offsets;
};

inline bool HasLinkAt(uint32_t offset, const FoundLinkList& list) {
  return list.offsets.count(offset) != 0;
}

inline void AppendLink(FoundLinkList& list, FoundLink link) {
  list.offsets.insert(link.offset);
  list.records.push_back(std::move(link));
}

}  // namespace trawlex
