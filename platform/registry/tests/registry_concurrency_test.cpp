// Several writers share one key: every change must survive, and a reader
// must never meet a half-written hive.
#include "Registry.h"
#include "RegistryTestFolder.h"

#include <atomic>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace tovrik::registry;

namespace {

const std::u16string kKey = u"SOFTWARE\\Shared";
constexpr int kWriters = 4;
// Together the writers store 4 * 40 = 160 values. Values are writer * 1000 + index, so this must
// stay at or below 1000 for the writers' numbers not to overlap.
constexpr int kValuesEach = 40;

std::u16string ValueName(int writer, int index)
{
    // Writer 3 at index 39 gives "w3-39", stored with the number 3039.
    return Utf8ToUtf16("w" + std::to_string(writer) + "-" + std::to_string(index));
}

// Each writer opens the key itself, as separate programs would.
bool WriteAll(int writer)
{
    Key key;
    if (CreateKey(Hive::LocalMachine, kKey, View::Default, key) != ERROR_SUCCESS) return false;
    for (int i = 0; i < kValuesEach; ++i)
        if (SetDword(key, ValueName(writer, i), static_cast<uint32_t>(writer * 1000 + i)) != ERROR_SUCCESS) return false;
    return true;
}

// Checks the count as well as each value, so a stray extra name fails too. The ASSERT macros
// return from the function, which is why it is void.
void ExpectEveryValue()
{
    Key key;
    ASSERT_EQ(OpenKey(Hive::LocalMachine, kKey, View::Default, key), ERROR_SUCCESS);
    std::vector<std::u16string> names;
    ASSERT_EQ(EnumValues(key, names), ERROR_SUCCESS);
    EXPECT_EQ(names.size(), static_cast<size_t>(kWriters * kValuesEach));
    for (int w = 0; w < kWriters; ++w) {
        for (int i = 0; i < kValuesEach; ++i) {
            uint32_t value = 0;
            ASSERT_EQ(GetDword(key, ValueName(w, i), value), ERROR_SUCCESS);
            EXPECT_EQ(value, static_cast<uint32_t>(w * 1000 + i));
        }
    }
}

// Reads the key until told to stop; counts answers other than success or
// "not there yet".
void ReadUntil(const std::atomic<bool>& stop, std::atomic<int>& bad)
{
    while (!stop) {
        Key key;
        const LSTATUS status = OpenKey(Hive::LocalMachine, kKey, View::Default, key);
        // The reader may run before any writer has created the key, so this answer is not counted
        // as bad.
        if (status == ERROR_FILE_NOT_FOUND) continue;
        std::vector<std::u16string> names;
        // Only counted here; the test's main thread asserts on the total after joining the reader.
        if (status != ERROR_SUCCESS || EnumValues(key, names) != ERROR_SUCCESS) ++bad;
    }
}

}  // namespace

TEST_F(RegistryTest, WritersInSeparateProcessesLoseNothing)
{
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // _exit ends the child at once, without running the parent's exit handlers or flushing its
        // copied output buffers. The exit code carries the result back to waitpid.
        if (pid == 0) ::_exit(WriteAll(w) ? 0 : 1);
        children.push_back(pid);
    }
    // Started after the forks, because a child forked from a process with several threads may only
    // make async-signal-safe calls until it exits.
    std::thread reader(ReadUntil, std::cref(stop), std::ref(bad));
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Set only once the writers have ended, so the reader overlaps with their work. The join must
    // come before bad is read for the final answer.
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    ExpectEveryValue();
}

TEST_F(RegistryTest, WritersOnSeparateThreadsLoseNothing)
{
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader(ReadUntil, std::cref(stop), std::ref(bad));
    std::vector<std::thread> writers;
    // Worker threads count their failures here, and the main thread asserts after the joins.
    std::atomic<int> failed{0};
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([w, &failed] { if (!WriteAll(w)) ++failed; });
    for (auto& t : writers) t.join();
    stop = true;
    reader.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(bad.load(), 0);
    ExpectEveryValue();
}
