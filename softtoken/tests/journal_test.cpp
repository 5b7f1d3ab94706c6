// The journal keeps two parts. Every line stays readable until a third part
// begins; from then on vexotoken still prints the newest lines but says that
// older ones have gone (exit code 3), so that a test counting calls from it
// fails instead of counting wrong. Emptied, it is whole again.
#include "HeldFolder.h"
#include "Journal.h"
#include "TokenFixture.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <unistd.h>

namespace softtoken::testing {
namespace {

class JournalTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = makeTempFolder("vexotoken-journal-");
        // A token folder, as the tool makes it.
        ASSERT_EQ(vexotoken({"status"}).exitCode, 0);
        std::string error;
        held_ = HeldFolder::open(folder_, error);
        ASSERT_TRUE(held_) << error;
        journal_ = std::make_unique<Journal>(held_);
        ASSERT_TRUE(journal_->ok()) << journal_->error();
    }
    void TearDown() override { removeTree(folder_); }

    // Numbered lines of about a hundred bytes until `bytes` have been written
    // since the test began.
    void writeUpTo(std::size_t bytes) {
        const std::string padding(80, '.');
        // What a note adds to its text, from this thread.
        const std::size_t tail = std::strlen("\tpid=\tthread=\n") + 2 * std::to_string(::getpid()).size();
        for (; written_ < bytes; ++next_) {
            const std::string text = "line " + std::to_string(next_) + " " + padding;
            journal_->note(text);
            written_ += text.size() + tail;
        }
    }

    ProgramResult vexotoken(const std::vector<std::string>& arguments) {
        std::vector<std::string> command{programFolder() + "/vexotoken"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return runProgram(command, {"VEXOTOKEN_DIR=" + folder_});
    }
    ProgramResult journal() { return vexotoken({"journal"}); }

    // The numbers of the lines read; a failure for any other line but the
    // tool's own notice.
    static std::vector<std::size_t> numbers(const std::string& output) {
        std::vector<std::size_t> found;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("vexotoken: ", 0) == 0) continue;
            std::size_t number = 0;
            if (std::sscanf(line.c_str(), "line %zu ", &number) == 1)
                found.push_back(number);
            else
                ADD_FAILURE() << "not a line of the test: " << line;
        }
        return found;
    }

    // Whether `found` is every number from `first` to the last written, in order.
    bool runOf(const std::vector<std::size_t>& found, std::size_t first) const {
        if (found.size() != next_ - first) return false;
        for (std::size_t i = 0; i < found.size(); ++i)
            if (found[i] != first + i) return false;
        return true;
    }

    std::string folder_;
    std::shared_ptr<HeldFolder> held_;
    std::unique_ptr<Journal> journal_;
    std::size_t next_ = 0, written_ = 0;
};

TEST_F(JournalTest, KeepsTwoPartsAndSaysWhenOlderLinesHaveRotatedAway) {
    // One part and a half: every line, in order.
    writeUpTo(Journal::kPartSize * 3 / 2);
    ASSERT_EQ(::access((folder_ + "/journal.1").c_str(), F_OK), 0) << "the journal has rotated";
    ProgramResult result = journal();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(runOf(numbers(result.output), 0));

    // Into a third part: the newest lines, and the exit code says the rest is gone.
    writeUpTo(Journal::kPartSize * 5 / 2);
    result = journal();
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_NE(result.output.find("vexotoken: the journal's older lines have rotated away"), std::string::npos);
    const std::vector<std::size_t> kept = numbers(result.output);
    ASSERT_FALSE(kept.empty());
    EXPECT_GT(kept.front(), 0u);
    EXPECT_TRUE(runOf(kept, kept.front()));

    // Emptied: whole again, with the lines written since.
    ASSERT_EQ(vexotoken({"journal", "--clear"}).exitCode, 0);
    const std::size_t firstAfterClear = next_;
    writeUpTo(written_ + 1000);
    result = journal();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(runOf(numbers(result.output), firstAfterClear));

    // The rotated part taken away by hand: the part left follows one that is gone.
    writeUpTo(written_ + Journal::kPartSize * 3 / 2);
    ASSERT_EQ(::unlink((folder_ + "/journal.1").c_str()), 0);
    EXPECT_EQ(journal().exitCode, 3);
}

} // namespace
} // namespace softtoken::testing
