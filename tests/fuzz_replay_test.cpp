// Replays the kept fuzz inputs (fuzz/regressions/<check>/*) through their property checks.
#include <gtest/gtest.h>

#include <filesystem>

#include "fuzz_checks.h"
#include "test_util.h"

// The folder names under fuzz/regressions are the check names that RunCheck takes, and each file
// in a folder is one input for that check.
TEST(FuzzRegressions, EveryKeptInputPassesItsCheck) {
  const std::filesystem::path root = TEST_DATA_DIR "/../fuzz/regressions";
  size_t replayed = 0;
  for (const auto& folder : std::filesystem::directory_iterator(root)) {
    for (const auto& file : std::filesystem::directory_iterator(folder.path())) {
      SCOPED_TRACE(file.path().string());
      std::string bytes = testutil::ReadFile(file.path().string());
      // An ASSERT stops at the first failing input, and the SCOPED_TRACE above names that file.
      ASSERT_TRUE(fuzzchecks::RunCheck(folder.path().filename().string(),
                                       reinterpret_cast<const uint8_t*>(bytes.data()),
                                       bytes.size()));
      ++replayed;
    }
  }
  // Without this, a missing or empty regressions tree would pass with nothing replayed.
  EXPECT_GT(replayed, 0u);
}
