/*
 * Checks the shared memory wrapper against real POSIX objects: sharing, moving, refused arguments
 * and refused objects. The fixture gives each process its own object name and removes it after
 * each test. Some tests call shm_open directly to build objects that Create would not produce.
 */
#include "SharedMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

using namespace tovrik::sharedmem;

namespace {

// A name no other test run uses, removed again at the end.
class SharedMemoryTest : public ::testing::Test {
protected:
    // The process id keeps parallel runs of this program from using the same object.
    void SetUp() override { name_ = "TOVRIKSHMTEST" + std::to_string(::getpid()); }
    // The result is ignored because some tests leave no object behind.
    void TearDown() override { RemoveObject(name_); }
    std::string name_;
};

}  // namespace

TEST_F(SharedMemoryTest, NamesArePerUser)
{
    EXPECT_EQ(ObjectName("DORXFLAG"), "/DORXFLAG-" + std::to_string(::getuid()));
}

// Writes through the creator's view and reads through a separately opened one, so the bytes can
// only arrive by way of the object.
TEST_F(SharedMemoryTest, TwoMappingsOfOneObjectShareTheirBytes)
{
    SharedMapping owner;
    ASSERT_EQ(SharedMapping::Create(name_, 4, owner), kSuccess);
    SharedMapping second;
    // The failed second Create must leave the first object usable, which the following open
    // confirms.
    EXPECT_EQ(SharedMapping::Create(name_, 4, second), kAlreadyExists);

    SharedMapping user;
    ASSERT_EQ(SharedMapping::OpenExisting(name_, 4, user), kSuccess);
    ASSERT_TRUE(user.IsMapped());
    EXPECT_EQ(user.Size(), 4u);
    const uint32_t word = 0x12345678;
    std::memcpy(owner.Address(), &word, 4);
    uint32_t seen = 0;
    std::memcpy(&seen, user.Address(), 4);
    EXPECT_EQ(seen, word);

    // Moving hands the mapping over; resetting unmaps.
    SharedMapping moved = std::move(user);
    EXPECT_FALSE(user.IsMapped());
    EXPECT_TRUE(moved.IsMapped());
    moved.Reset();
    EXPECT_FALSE(moved.IsMapped());
}

TEST_F(SharedMemoryTest, MissingOrShortObjectsCountAsAbsent)
{
    SharedMapping mapping;
    EXPECT_EQ(SharedMapping::OpenExisting(name_, 4, mapping), kFileNotFound);
    // Opening never creates.
    const std::string object = ObjectName(name_);
    // Asks the system directly, without O_CREAT, so the check does not depend on OpenExisting's
    // own answer.
    EXPECT_LT(::shm_open(object.c_str(), O_RDONLY, 0), 0);

    // Objects of 0 and 3 bytes: absent, and no crash from touching them.
    for (off_t size : {0, 3}) {
        const int fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        EXPECT_EQ(SharedMapping::OpenExisting(name_, 4, mapping), kFileNotFound) << size;
        EXPECT_FALSE(mapping.IsMapped());
        // Each round starts without an object, and the last removal makes the check after the loop
        // report kFileNotFound.
        RemoveObject(name_);
    }
    EXPECT_EQ(RemoveObject(name_), kFileNotFound);
}

TEST_F(SharedMemoryTest, BadNamesAndSizesAreRefused)
{
    SharedMapping mapping;
    EXPECT_EQ(SharedMapping::Create("", 4, mapping), kInvalidParameter);
    EXPECT_EQ(SharedMapping::Create("a/b", 4, mapping), kInvalidParameter);
    // No object exists here, so kInvalidParameter shows that the size is checked before the name
    // is looked up.
    EXPECT_EQ(SharedMapping::OpenExisting(name_, 0, mapping), kInvalidParameter);
}

TEST_F(SharedMemoryTest, AnObjectOfAnotherUserIsRefused)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give an object away";
    SharedMapping owner;
    ASSERT_EQ(SharedMapping::Create(name_, 4, owner), kSuccess);
    const int fd = ::shm_open(ObjectName(name_).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    // Changes the owner while the name, built from this user's id, stays the same, so only the
    // ownership check can refuse it.
    ASSERT_EQ(::fchown(fd, 65534, 65534), 0);
    ::close(fd);
    SharedMapping mapping;
    EXPECT_EQ(SharedMapping::OpenExisting(name_, 4, mapping), kAccessDenied);
}
