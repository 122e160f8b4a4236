// Tests of the reply file: the bytes it holds, where it is made, that it leaves no name
// behind, and that a new reply never changes the file of the one before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "model/ReplyFile.h"

namespace {

std::string contentOf(int fd, size_t size) {
    std::string bytes(size, '\0');
    EXPECT_EQ(::pread(fd, bytes.data(), size, 0), static_cast<ssize_t>(size));
    return bytes;
}

// Some file systems (overlayfs before Linux 6.6) cannot make unnamed files.
bool takesUnnamedFiles(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// A folder of the test's own, removed at the end.
class ReplyFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kv-reply-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
};

TEST_F(ReplyFileTest, HoldsTheBytesInTheFolderOrElseInMemory) {
    std::string large;
    for (int i = 0; large.size() < 300000; ++i) large += "line " + std::to_string(i) + "\n";
    struct Case {
        const char* what;
        std::string folder;
        bool inFolder;
    };
    const std::vector<Case> cases = {
        {"a folder that takes files", folder.string(), takesUnnamedFiles(folder)},
        {"a folder that does not exist", (folder / "missing").string(), false},
        {"no folder", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReplyFile file(c.folder);
        ASSERT_TRUE(file.hold(large));
        ASSERT_TRUE(file.holds());
        EXPECT_EQ(file.size(), large.size());
        EXPECT_TRUE(contentOf(file.descriptor(), file.size()) == large);
        struct stat fileStat {};
        struct stat folderStat {};
        ASSERT_EQ(::fstat(file.descriptor(), &fileStat), 0);
        ASSERT_EQ(::stat(folder.c_str(), &folderStat), 0);
        EXPECT_EQ(fileStat.st_dev == folderStat.st_dev, c.inFolder);
        // Unnamed: nothing to clean up, even after a crash.
        EXPECT_EQ(fileStat.st_nlink, 0u);
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
}

// Pages of the earlier reply may still be on their way to a client.
TEST_F(ReplyFileTest, ANewReplyLeavesTheEarlierFileAsItWas) {
    ReplyFile file(folder.string());
    ASSERT_TRUE(file.hold("first reply"));
    int earlier = ::dup(file.descriptor());
    ASSERT_TRUE(file.hold("second"));
    EXPECT_EQ(contentOf(earlier, 11), "first reply");
    EXPECT_EQ(contentOf(file.descriptor(), file.size()), "second");
    ::close(earlier);
    file.clear();
    EXPECT_FALSE(file.holds());
}

TEST(ReplyFileFolderTest, TheTemporaryFolderIsTmpdirOrTmp) {
    const char* saved = std::getenv("TMPDIR");
    std::string restore = saved ? saved : "";
    ::setenv("TMPDIR", "/var/tmp", 1);
    EXPECT_EQ(ReplyFile::temporaryFolder(), "/var/tmp");
    ::setenv("TMPDIR", "", 1);
    EXPECT_EQ(ReplyFile::temporaryFolder(), "/tmp");
    ::unsetenv("TMPDIR");
    EXPECT_EQ(ReplyFile::temporaryFolder(), "/tmp");
    if (saved) ::setenv("TMPDIR", restore.c_str(), 1);
}

}  // namespace
