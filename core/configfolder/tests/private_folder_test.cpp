// The private configuration folder: which folders count as private, and how
// one is prepared. (Where the folder is comes from the environment; the trace
// log's tests walk through those rules.)
#include "PrivateFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

class PrivateFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "private-folder-XXXXXX").string();
        // The name is filled in within the string's own buffer, so root can be taken from pattern
        // only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }

    static unsigned ModeOf(const fs::path& path)
    {
        struct stat info {};
        // A failed stat gives 0, which can't equal the expected 0700, so a missing folder fails
        // the comparison.
        return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
    }

    fs::path root;
};

TEST_F(PrivateFolderTest, OnlyOwnRealDirectoriesArePrivate)
{
    const fs::path real = root / "real", file = root / "file", link = root / "link";
    fs::create_directory(real);
    std::ofstream(file) << "x";
    // The link leads to a folder that passes by itself, so a refusal can only come from the link.
    fs::create_directory_symlink(real, link);
    struct Case {
        std::string folder;
        bool privateFolder;
    };
    const Case cases[] = {
        {real.string(), true},
        {real.string() + "/", true},
        {link.string(), false},
        {link.string() + "/", false},  // a trailing slash must not follow the link
        {link.string() + "//", false},
        {file.string(), false},
        {(root / "missing").string(), false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(tovrik::config::IsPrivateFolder(c.folder), c.privateFolder);
    }
}

TEST_F(PrivateFolderTest, PreparingCreatesMissingFoldersForTheUserOnly)
{
    const fs::path nested = root / "a" / "b" / "tovrik";
    ASSERT_TRUE(tovrik::config::PreparePrivateFolder(nested.string()));
    EXPECT_TRUE(fs::is_directory(nested));
    // The parent is checked as well as the last folder, since each missing level is created
    // separately and needs the narrow mode.
    EXPECT_EQ(ModeOf(root / "a"), 0700u);
    EXPECT_EQ(ModeOf(nested), 0700u);

    // chmod sets exactly 0755 whatever the umask is, so the narrowing below has group and other
    // bits to remove.
    chmod(nested.c_str(), 0755);
    ASSERT_TRUE(tovrik::config::PreparePrivateFolder(nested.string() + "/"));
    EXPECT_EQ(ModeOf(nested), 0700u) << "a wider folder of our own is narrowed";

    const fs::path link = root / "link";
    fs::create_directory_symlink(nested, link);
    // The target was accepted just above; with the slash left on, lstat would describe that target
    // and the link would pass.
    EXPECT_FALSE(tovrik::config::PreparePrivateFolder(link.string() + "/"));
    EXPECT_FALSE(tovrik::config::PreparePrivateFolder(""));
}

}  // namespace
