#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "platform/Cancel.h"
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


class PathsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavrix-paths-XXXXXX";
    Dir = mkdtemp(tmpl);
  }
  void TearDown() override {
    platform::ClearCancel();
    std::filesystem::remove_all(Dir);
  }
  std::string Dir;
};

TEST_F(PathsFolder, NamedFilesThatAreFifosOrDevicesNeverBlock) {
  const std::string fifo = Dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string bytes;
  // no writer ever: the open does not hang, the wait is bounded
  EXPECT_FALSE(platform::ReadNamedFile(fifo, bytes, 100, 200));
  // a raised cancel ends the wait at once (the bound here is far away)
  platform::RaiseCancel();
  EXPECT_FALSE(platform::ReadNamedFile(fifo, bytes, 100, 600000));
  platform::ClearCancel();
  // a writer that comes late is waited for, up to the limit of bytes
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << "{\"ver\":4}"; });
  ASSERT_TRUE(platform::ReadNamedFile(fifo, bytes, 100, 30000));
  writer.join();
  EXPECT_EQ(bytes, "{\"ver\":4}");
  // a device that has nothing: read at once as empty
  ASSERT_TRUE(platform::ReadNamedFile("/dev/null", bytes, 100, 30000));
  EXPECT_EQ(bytes, "");
}

TEST_F(PathsFolder, EntriesThatAreNotPlainFilesAreNeitherReplacedNorRemoved) {
  const std::string fifo = Dir + "/fifo", plain = Dir + "/plain", link = Dir + "/link", dangling = Dir + "/dangling";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(plain) << "old";
  ASSERT_EQ(symlink("fifo", link.c_str()), 0);
  ASSERT_EQ(symlink("none", dangling.c_str()), 0);
  struct TCase {
    std::string Path;
    bool Special;
  };
  const TCase cases[] = {{fifo, true}, {link, true}, {Dir, true}, {plain, false}, {dangling, false}, {Dir + "/new", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    EXPECT_EQ(platform::IsSpecialEntry(c.Path), c.Special);
    EXPECT_EQ(platform::ReplaceFile(c.Path, "new"), !c.Special);
  }
  EXPECT_FALSE(platform::RemoveFile(fifo));
  struct stat st {};
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // no temporary file was left beside them
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir), {}), 5);
}

TEST_F(PathsFolder, TemporaryFilesAndPublishedLinks) {
  const std::string made = platform::CreateTempFile(Dir + "/tmpXXXXXX", "bytes");
  std::string bytes;
  ASSERT_TRUE(platform::ReadWholeFile(made, bytes));
  EXPECT_EQ(bytes, "bytes");
  EXPECT_EQ(std::filesystem::status(made).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_THROW(platform::CreateTempFile(Dir + "/no/such/tmpXXXXXX"), std::system_error);

  const std::string link = Dir + "/COMTav";
  ASSERT_EQ(symlink("/dev/pts/999999", link.c_str()), 0);  // left by a program that died
  std::string why;
  ASSERT_TRUE(platform::PublishLink(made, link, why)) << why;
  EXPECT_EQ(std::filesystem::read_symlink(link), made);
  EXPECT_FALSE(platform::PublishLink(made, made, why));  // a plain file is never replaced by a link
  EXPECT_NE(why.find("is not a link"), std::string::npos) << why;
  platform::RemoveLinkTo(link, "/elsewhere");  // not ours any more: stays
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  platform::RemoveLinkTo(link, made);
  EXPECT_FALSE(std::filesystem::is_symlink(link));
}

}  // namespace
}  // namespace tavrix
