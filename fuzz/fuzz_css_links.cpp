// libFuzzer target: CheckCssLinks on every input.
#include <cstddef>
#include <cstdint>

#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzchecks::CheckCssLinks(data, size);
  return 0;
}
