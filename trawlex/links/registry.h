// Visited-URL registries: URLs remembered by their CRC-32, never by their text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace trawlex {

// Standard CRC-32 (ISO-HDLC, as zlib and PNG); 0 for no bytes.
uint32_t Crc32(const void* bytes, size_t count);
// Crc32 of the URL's bytes.
uint32_t UrlChecksum(std::string_view url);

// The verdicts kept in CheckedPages.
enum PageVerdict : int32_t { kPageFetch = 1, kPageNotPage = 2 };
// The verdicts kept in QueryUrlKinds.
enum QueryVerdict : int32_t { kQueryHtml = 1, kQueryTarget = 2, kQueryOther = 3 };

// Checksum -> small verdict. Two URLs with equal checksums count as one.
class UrlRegistry {
 public:
  // The value stored for the URL's checksum, or -1 when absent.
  int32_t Lookup(std::string_view url) const;
  // True when the URL's checksum is present, whatever its value.
  bool Contains(std::string_view url) const;
  // Stores checksum -> value, replacing an earlier value.
  void Set(std::string_view url, int32_t value);
  // Adds checksum -> value unless the checksum is present (the old value then stays); true when
  // it was added.
  bool Insert(std::string_view url, int32_t value);
  bool InsertChecksum(uint32_t checksum, int32_t value);
  void Clear() { map_.clear(); }

 private:
  std::unordered_map<uint32_t, int32_t> map_;
};

// The three registries of the process. Used only by the crawling thread.
extern UrlRegistry QueuedTargets;  // targets handed to the download stage
extern UrlRegistry CheckedPages;   // PageVerdict
extern UrlRegistry QueryUrlKinds;  // QueryVerdict

// Empties all three (tests).
void ResetRegistries();

}  // namespace trawlex
