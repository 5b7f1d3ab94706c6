/*
 * Tests that a second start of the program can reach the running one through a Unix socket file.
 * Each test gets a fresh folder and a socket path in it, starts a listener there with Listen and
 * then acts as the second start, through RequestActivation or a raw socket. The checks cover the
 * callback count, the file's permissions and removal, a leftover file and an unknown request.
 */
#include "InstanceChannel.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

class InstanceChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id plus test name keep the folders of parallel runs and of different tests
        // apart.
        folder = fs::temp_directory_path() /
                 ("channel-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder);
        path = (folder / "instance.sock").string();
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
    std::string path;
};

TEST_F(InstanceChannelTest, SecondStartReachesTheRunningInstance)
{
    std::atomic<int> activations{0};
    tovrik::InstanceChannel channel;
    ASSERT_TRUE(channel.Listen([&] { ++activations; }, path));
    EXPECT_EQ(channel.Path(), path);
    EXPECT_TRUE(tovrik::InstanceChannel::RequestActivation(path));
    EXPECT_TRUE(tovrik::InstanceChannel::RequestActivation(path));
    // Read right after the second call returns, so RequestActivation must not report success
    // before the callback has run.
    EXPECT_EQ(activations.load(), 2);
    // The mask drops file type bits; what remains must be exactly owner read and write (0600).
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    channel.Stop();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(channel.Path(), "") << "a stopped channel owns no file";
    EXPECT_FALSE(tovrik::InstanceChannel::RequestActivation(path));
}

TEST_F(InstanceChannelTest, SecondListenerOnALiveChannelIsRefused)
{
    tovrik::InstanceChannel first, second;
    ASSERT_TRUE(first.Listen([] {}, path));
    EXPECT_FALSE(second.Listen([] {}, path));
}

TEST_F(InstanceChannelTest, StaleSocketFileIsReplaced)
{
    // What an instance that was killed leaves behind: a socket file nobody serves.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Closing a bound socket doesn't remove its file; only an unlink would.
    close(fd);
    ASSERT_TRUE(fs::exists(path));

    std::atomic<bool> activated{false};
    tovrik::InstanceChannel channel;
    ASSERT_TRUE(channel.Listen([&] { activated = true; }, path));
    EXPECT_TRUE(tovrik::InstanceChannel::RequestActivation(path));
    EXPECT_TRUE(activated.load());
}

TEST_F(InstanceChannelTest, GarbageRequestDoesNotActivate)
{
    std::atomic<int> activations{0};
    tovrik::InstanceChannel channel;
    ASSERT_TRUE(channel.Listen([&] { ++activations; }, path));
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(write(fd, "shutdown\n", 9), 9);
    char reply = 0;
    // A read of 0 is end of stream: the listener hung up without sending a byte.
    EXPECT_EQ(read(fd, &reply, 1), 0);  // closed without an answer
    close(fd);
    EXPECT_EQ(activations.load(), 0);
}

}  // namespace
