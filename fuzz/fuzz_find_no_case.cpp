// libFuzzer target: CheckFindNoCase (the vector search and the tag walk against the plain
// searches) on every input.
#include <cstddef>
#include <cstdint>

#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzchecks::CheckFindNoCase(data, size);
  return 0;
}
