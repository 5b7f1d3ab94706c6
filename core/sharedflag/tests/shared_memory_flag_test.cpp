/*
 * Runs SetSharedMemoryFlagNamed against a four-byte word in a mapping named for the test process.
 * In most tests the fixture creates the word through owner_, plants a starting value directly,
 * calls Set and reads the word back. Another test forks a second writer, and the last one lets the
 * sharedflag_host program own the word, so the result has to hold across process boundaries. SetUp
 * and TearDown both remove the mapping, which gives each test a start without one.
 */
#include "SharedMemoryFlag.h"
#include "SharedMemory.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

using tovrik::sharedmem::SharedMapping;

namespace {

// The real mapping is shared by every program of this user on the machine
// (a running utility, other test runs); each test process plays with a
// mapping of its own name instead, and removes it afterwards.
const std::string& FlagName()
{
    // Built once, on the first call, so a forked child keeps its parent's number in the name and
    // reaches the same mapping.
    static const std::string name = "TOVRIKFLAGTEST" + std::to_string(::getpid());
    return name;
}

uint32_t Set(uint32_t flag)
{
    return SetSharedMemoryFlagNamed(FlagName().c_str(), flag);
}

class SharedMemoryFlagTest : public ::testing::Test {
protected:
    void SetUp() override { tovrik::sharedmem::RemoveObject(FlagName()); }
    void TearDown() override { tovrik::sharedmem::RemoveObject(FlagName()); }

    void CreateFlag(uint32_t word)
    {
        // A failed creation leaves this helper here, before Write copies to an address that was
        // not mapped.
        ASSERT_EQ(SharedMapping::Create(FlagName(), sizeof(uint32_t), owner_), 0u);
        Write(word);
    }
    // Bypasses the function under test, so a test can plant words that Set would refuse to write,
    // such as 0xFFFFFFFF.
    void Write(uint32_t word) { std::memcpy(owner_.Address(), &word, sizeof word); }
    uint32_t Read() const
    {
        uint32_t word = 0;
        std::memcpy(&word, owner_.Address(), sizeof word);
        return word;
    }

    SharedMapping owner_;
};

// Returns what the host printed on both output streams, plus "[exit N]" when it ended with a
// non-zero code. An empty string therefore means that the command succeeded silently.
std::string Host(const std::string& args)
{
    const char* bin = std::getenv("SHAREDFLAG_HOST");
    std::string command =
        std::string(bin ? bin : "./sharedflag_host") + " --name " + FlagName() + " " + args + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "popen failed";
    std::string out;
    std::array<char, 128> buffer{};
    // The pipe is drained to its end before pclose waits for the program.
    size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "[exit " + std::to_string(WEXITSTATUS(status)) + "]";
    return out;
}

}  // namespace

TEST_F(SharedMemoryFlagTest, AcceptedFlagsReplaceTheirHalfOnly)
{
    struct Case {
        uint32_t before;
        uint32_t flag;
        uint32_t after;
    };
    // In the first row the flag sits in the high half, so 0x1001 becomes 0x1000 and the low 0x0011
    // stays. The rows starting from 0xFFFFFFFF prove replacement: OR-ing the flag in would leave
    // the word unchanged.
    const Case cases[] = {
        {0x10010011, 0x10000000, 0x10000011},
        {0x11000001, 0x00000011, 0x11000011},
        {0x00000000, 0x00000001, 0x00000001},
        {0xFFFFFFFF, 0x00000001, 0xFFFF0001},
        {0x00000000, 0x00000011, 0x00000011},
        {0xFFFFFFFF, 0x00000011, 0xFFFF0011},
        {0x00000000, 0x10000000, 0x10000000},
        {0xFFFFFFFF, 0x10000000, 0x1000FFFF},
        {0x00000000, 0x10010000, 0x10010000},
        {0xFFFFFFFF, 0x10010000, 0x1001FFFF},
        {0x00000000, 0x11000000, 0x11000000},
        {0xFFFFFFFF, 0x11000000, 0x1100FFFF},
    };
    CreateFlag(0);
    for (const auto& c : cases) {
        Write(c.before);
        EXPECT_EQ(Set(c.flag), 0u) << std::hex << c.flag;
        EXPECT_EQ(Read(), c.after) << std::hex << c.before << " + " << c.flag;
    }
}

TEST_F(SharedMemoryFlagTest, OtherFlagsAreRefusedAndChangeNothing)
{
    CreateFlag(0x10010011);
    // 0x10000001 joins two values that are accepted separately: one call may change only one half.
    for (uint32_t flag : {0x00000002u, 0x00000000u, 0x10000001u, 0x00010000u, 0x01000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(Set(flag), 87u) << std::hex << flag;
        EXPECT_EQ(Read(), 0x10010011u);
    }
}

TEST_F(SharedMemoryFlagTest, WithoutTheMappingNothingHappens)
{
    // The open comes first: with no mapping even a refused flag reports it.
    for (uint32_t flag : {0x00000001u, 0x00000002u}) {
        EXPECT_EQ(Set(flag), 2u);
        // Opened without O_CREAT, so the probe itself cannot create the object it looks for.
        EXPECT_LT(::shm_open(tovrik::sharedmem::ObjectName(FlagName()).c_str(), O_RDONLY, 0), 0)
            << "the mapping is never created here";
    }
    // A mapping shorter than the word counts as absent.
    const int fd = ::shm_open(tovrik::sharedmem::ObjectName(FlagName()).c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 2), 0);
    ::close(fd);
    EXPECT_EQ(Set(0x00000001), 2u);
}

TEST_F(SharedMemoryFlagTest, HalvesChangedConcurrentlyAreNeverLostOrSeenCleared)
{
    CreateFlag(0x10000001);
    // Must stay even: the last round is then odd (4999), so the child ends on 0x00000001 and the
    // parent on 0x10000000, which gives the 0x10000001 expected below.
    constexpr int kRounds = 5000;
    // Another process flips the low half while this one flips the high half
    // and a watcher checks that no half is ever seen cleared.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < kRounds; ++i) Set(i % 2 ? 0x00000001 : 0x00000011);
        ::_exit(0);
    }
    std::atomic<bool> done{false};
    std::atomic<int> clearedSeen{0};
    // Started after the fork, so the child is not copied from a process with this second thread
    // running.
    std::thread watcher([&] {
        while (!done) {
            // One atomic load takes both halves at the same instant.
            const uint32_t word = std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(owner_.Address())).load();
            if ((word & 0xFFFF) == 0 || (word >> 16) == 0) ++clearedSeen;
        }
    });
    for (int i = 0; i < kRounds; ++i) Set(i % 2 ? 0x10000000 : 0x10010000);
    int status = 0;
    // The child's writes must be over before the watcher stops and the final word is read.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    done = true;
    watcher.join();
    EXPECT_EQ(clearedSeen.load(), 0);
    // Both sides' last writes are in the word, whichever came last.
    EXPECT_EQ(Read(), 0x10000001u);
}

// Each Host call is a process that ends before the next step, so the word has to outlive its
// creator until "remove".
TEST_F(SharedMemoryFlagTest, TheHostProgramCreatesTheFlagForTheUtility)
{
    ASSERT_EQ(Host("create 0x11000001"), "");
    EXPECT_EQ(Set(0x00000011), 0u);
    EXPECT_EQ(Host("read"), "0x11000011\n");
    EXPECT_NE(Host("create"), "") << "a second create fails";
    ASSERT_EQ(Host("remove"), "");
    EXPECT_EQ(Set(0x00000011), 2u);
}
