/*
 * Defines the three process-wide registries and keys every URL by the zlib CRC-32 of its bytes.
 * Lookup, Contains, Set and Insert each hash the URL and then work on a map from checksum to
 * verdict, so two URLs with equal checksums share one entry.
 */
#include "trawlex/links/registry.h"

#include <zlib.h>

#include <limits>

namespace trawlex {

UrlRegistry QueuedTargets;
UrlRegistry CheckedPages;
UrlRegistry QueryUrlKinds;

uint32_t Crc32(const void* bytes, size_t count) {
  // Starts from zlib's initial CRC value, so no bytes give 0.
  uLong crc = crc32(0L, Z_NULL, 0);
  const auto* p = static_cast<const Bytef*>(bytes);
  while (count > 0) {
    // crc32 takes a uInt length, so a longer buffer is fed in pieces of at most uInt's maximum,
    // each continuing the running CRC.
    uInt chunk = count > std::numeric_limits<uInt>::max() ? std::numeric_limits<uInt>::max()
                                                          : static_cast<uInt>(count);
    crc = crc32(crc, p, chunk);
    p += chunk;
    count -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

uint32_t UrlChecksum(std::string_view url) { return Crc32(url.data(), url.size()); }

int32_t UrlRegistry::Lookup(std::string_view url) const {
  auto it = map_.find(UrlChecksum(url));
  return it == map_.end() ? -1 : it->second;
}

bool UrlRegistry::Contains(std::string_view url) const { return map_.count(UrlChecksum(url)) != 0; }

void UrlRegistry::Set(std::string_view url, int32_t value) {
  map_.insert_or_assign(UrlChecksum(url), value);
}

bool UrlRegistry::Insert(std::string_view url, int32_t value) {
  return InsertChecksum(UrlChecksum(url), value);
}

bool UrlRegistry::InsertChecksum(uint32_t checksum, int32_t value) {
  // emplace keeps an existing value and reports false for it.
  return map_.emplace(checksum, value).second;
}

void ResetRegistries() {
  QueuedTargets.Clear();
  CheckedPages.Clear();
  QueryUrlKinds.Clear();
}

}  // namespace trawlex
