// The found-link list of one page: records in discovery order, with a bitmap of their offsets so
// that "is there a record at this offset" costs O(1) and one bit per page byte.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/strings.h"
#include "trawlex/links/classify.h"

namespace trawlex {

// One link as found: its URL is a view into the list's own text, so a page of a million links
// costs a record and the URL's bytes per link, not a heap string each.
struct FoundLink {
  LinkKind kind = LinkUnknown;  // until classified; a plugin may report any number
  std::string_view url;         // absolute and decoded; control bytes as %XX
  uint32_t offset = 0;          // first byte of the link text in the page
  uint32_t length = 0;          // bytes of the link text as written in the page
};

// Text kept for the life of its list, in blocks that never move, so views into it stay valid
// while the list grows and when it is moved.
class TextArena {
 public:
  std::string_view Keep(std::string_view text) {
    if (text.empty()) return {};
    if (blocks_.empty() || size_ - used_ < text.size()) {
      // Blocks grow from small (most pages have few links) to kMaxBlock; they are not zeroed.
      size_ = std::max(text.size(), std::clamp(size_ * 2, kMinBlock, kMaxBlock));
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(size_));
      used_ = 0;
    }
    char* at = blocks_.back().get() + used_;
    std::memcpy(at, text.data(), text.size());
    used_ += text.size();
    return {at, text.size()};
  }

 private:
  static constexpr size_t kMinBlock = 1 << 10;
  static constexpr size_t kMaxBlock = 64 << 10;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = 0;  // of the last block
  size_t size_ = 0;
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

// Records live in a deque: growing never copies the ones already found, so a large page never
// holds its records twice. Not copyable: the records view the list's own text.
struct FoundLinkList {
  FoundLinkList() = default;
  FoundLinkList(FoundLinkList&&) = default;
  FoundLinkList& operator=(FoundLinkList&&) = default;
  FoundLinkList(const FoundLinkList&) = delete;
  FoundLinkList& operator=(const FoundLinkList&) = delete;

  std::deque<FoundLink> records;
  OffsetSet offsets;
  // Links the attribute scans resolved but dropped as outside the scope: never crawled, only
  // written as absolute URLs in a browsable copy.
  std::deque<FoundLink> outside;
  OffsetSet outside_offsets;
  TextArena text;
};

inline bool HasLinkAt(uint32_t offset, const FoundLinkList& list) {
  return list.offsets.Contains(offset);
}

// The link as kept: control bytes as %XX.
inline std::string_view KeepEscaped(FoundLinkList& list, std::string_view url) {
  if (!common::HasControlByte(url)) return list.text.Keep(url);
  std::string escaped(url);
  common::EscapeControlBytes(escaped);
  return list.text.Keep(escaped);
}

// Whatever found it (attribute, style, plugin), a link holds no control byte from here on.
inline void AppendLink(FoundLinkList& list, LinkKind kind, std::string_view url, uint32_t offset,
                       uint32_t length) {
  list.offsets.Insert(offset);
  list.records.push_back(FoundLink{kind, KeepEscaped(list, url), offset, length});
}

// Records a link outside the scope, once per offset.
inline void SetAside(FoundLinkList& list, std::string_view url, uint32_t offset, uint32_t length) {
  if (!list.outside_offsets.Insert(offset)) return;
  list.outside.push_back(FoundLink{LinkUnknown, KeepEscaped(list, url), offset, length});
}

}  // namespace trawlex
