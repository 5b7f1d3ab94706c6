// Reading a file named from outside: only a regular file within the limit,
// never waiting on a FIFO or a device.
#include "RegularFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using tovrik::files::CheckRegularFile;
using tovrik::files::ReadRegularFile;
using tovrik::files::RegularFileStatus;

namespace {

// Builds a scratch folder with a FIFO, a small file and links to both, then checks which names are
// refused and that the size limit is inclusive.
TEST(RegularFile, OnlyARegularFileWithinTheLimitIsRead)
{
    std::string pattern = (fs::temp_directory_path() / "regular-file-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name from here on.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string d = pattern + "/";
    const std::string fifo = d + "reader-pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The fourth byte is zero, so without an explicit length the string would end after three
    // bytes. The 24 also counts the literal's closing zero.
    const std::string bytes("\x30\x82\x01\x00 certificate bytes\n", 24);
    std::ofstream(d + "file.cer", std::ios::binary) << bytes;

    std::vector<std::uint8_t> content;
    EXPECT_EQ(ReadRegularFile(fifo, 100, content), RegularFileStatus::CannotOpen);
    EXPECT_EQ(ReadRegularFile("/dev/zero", 100, content), RegularFileStatus::CannotOpen);
    EXPECT_EQ(ReadRegularFile(d, 100, content), RegularFileStatus::CannotOpen);
    EXPECT_EQ(ReadRegularFile(d + "gone", 100, content), RegularFileStatus::CannotOpen);
    EXPECT_EQ(ReadRegularFile("", 100, content), RegularFileStatus::CannotOpen);
    // The limit is 23 for a file of 24 bytes; the same file passes below with a limit of exactly
    // 24.
    EXPECT_EQ(ReadRegularFile(d + "file.cer", bytes.size() - 1, content), RegularFileStatus::TooLarge);
    EXPECT_TRUE(content.empty());
    ASSERT_EQ(ReadRegularFile(d + "file.cer", bytes.size(), content), RegularFileStatus::Ok);
    EXPECT_EQ(std::string(content.begin(), content.end()), bytes);
    // A link to a regular file is read like the file; to a FIFO, refused.
    fs::create_symlink(d + "file.cer", d + "link.cer");
    EXPECT_EQ(ReadRegularFile(d + "link.cer", bytes.size(), content), RegularFileStatus::Ok);
    fs::create_symlink(fifo, d + "link-pipe");
    EXPECT_EQ(CheckRegularFile(d + "link-pipe", 100), RegularFileStatus::CannotOpen);
    EXPECT_EQ(CheckRegularFile(d + "file.cer", bytes.size() - 1), RegularFileStatus::TooLarge);

    // Links are removed as links, not followed.
    fs::remove_all(pattern);
}

}  // namespace
