// libFuzzer target: CheckHttpRequest on every input.
#include <cstddef>
#include <cstdint>

#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzchecks::CheckHttpRequest(data, size);
  return 0;
}
