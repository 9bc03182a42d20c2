#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/Paths.h"

namespace tavrix {
namespace {

TEST(ReadWholeFile, WholeFilesLimitsAndUnreadablePaths) {
  char tmpl[] = "/tmp/tavrix-paths-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string file = dir + "/f";
  std::ofstream(file, std::ios::binary) << std::string(200000, 'x');  // more than one read
  std::string bytes;
  ASSERT_TRUE(platform::ReadWholeFile(file, bytes));
  EXPECT_EQ(bytes.size(), 200000u);
  // a limit stops the reading: a huge packet is never held whole
  ASSERT_TRUE(platform::ReadWholeFile(file, bytes, 70001));
  EXPECT_EQ(bytes.size(), 70001u);
  EXPECT_FALSE(platform::ReadWholeFile(dir, bytes));  // a folder opens but cannot be read
  EXPECT_FALSE(platform::ReadWholeFile(dir + "/none", bytes));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tavrix
