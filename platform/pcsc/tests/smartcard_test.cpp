/*
 * Runs the PC/SC calls against scripted and environment lists, so neither a reader nor pcsc-lite
 * is needed. Each test opens a context, lists the readers, and checks names, sizes, counters or
 * refusals. The fixture resets the script before and after each test, as its state is
 * process-wide.
 */
#include <gtest/gtest.h>

#include "SmartCard.h"
#include "u16.h"

#include <cstdlib>

namespace {

std::vector<std::u16string> Split(const char16_t *multi) {
    std::vector<std::u16string> out;
    // Steps over each name and its zero; the empty string at the end stops the loop, so a list
    // that starts with a zero gives no names.
    for (const char16_t *p = multi; *p != 0; p += u16::Length(p) + 1)
        out.emplace_back(p);
    return out;
}

class SmartCardTest : public testing::Test {
protected:
    void SetUp() override { pcsc_script::Reset(); }
    void TearDown() override { pcsc_script::Reset(); }
};

} // namespace

TEST_F(SmartCardTest, ScriptedListIsAllocatedAndFreed) {
    // B stands before A, so the comparison below also shows that the order given is kept, not
    // sorted.
    pcsc_script::UseReaders({u"Reader B", u"Reader A"});
    SCARDCONTEXT ctx = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &ctx), SCARD_S_SUCCESS);
    char16_t *list = nullptr;
    DWORD cch = SCARD_AUTOALLOCATE;
    ASSERT_EQ(SCardListReadersW(ctx, nullptr, reinterpret_cast<LPWSTR>(&list), &cch), SCARD_S_SUCCESS);
    EXPECT_EQ(Split(list), (std::vector<std::u16string>{u"Reader B", u"Reader A"}));
    // Each name is 8 characters and a zero, and one more zero ends the list: 19 in all.
    EXPECT_EQ(cch, 9u + 9u + 1u);
    EXPECT_EQ(SCardFreeMemory(ctx, list), SCARD_S_SUCCESS);
    // The first free removed the address from the record, so this one is refused before it reaches
    // free.
    EXPECT_EQ(SCardFreeMemory(ctx, list), SCARD_E_INVALID_PARAMETER) << "double free refused";
    EXPECT_EQ(SCardReleaseContext(ctx), SCARD_S_SUCCESS);
    const auto c = pcsc_script::GetCounters();
    EXPECT_EQ(c.established, 1);
    EXPECT_EQ(c.released, 1);
    EXPECT_EQ(c.listsAllocated, c.listsFreed);
}

TEST_F(SmartCardTest, CallerBufferSizeRules) {
    pcsc_script::UseReaders({u"R1"});
    SCARDCONTEXT ctx = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &ctx), SCARD_S_SUCCESS);
    DWORD cch = 0;
    // With no buffer only the size is reported: R, 1 and two zeros make 4.
    ASSERT_EQ(SCardListReadersW(ctx, nullptr, nullptr, &cch), SCARD_S_SUCCESS);
    EXPECT_EQ(cch, 4u);
    char16_t small[2];
    cch = 2;
    // Room for 2 is less than the 4 needed, so the call fails but still writes the size.
    EXPECT_NE(SCardListReadersW(ctx, nullptr, small, &cch), SCARD_S_SUCCESS);
    EXPECT_EQ(cch, 4u);
    SCardReleaseContext(ctx);
}

TEST_F(SmartCardTest, FailuresAndEmptyList) {
    // An active script with no readers: pcsc-lite is not asked.
    pcsc_script::UseReaders({});
    SCARDCONTEXT ctx = 0;
    pcsc_script::FailCall(pcsc_script::Call::Establish, SCARD_E_NO_SERVICE);
    EXPECT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &ctx), SCARD_E_NO_SERVICE);
    // The planned failure had a count of 1 and is used up by now.
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &ctx), SCARD_S_SUCCESS);
    char16_t *list = nullptr;
    DWORD cch = SCARD_AUTOALLOCATE;
    EXPECT_EQ(SCardListReadersW(ctx, nullptr, reinterpret_cast<LPWSTR>(&list), &cch),
              SCARD_E_NO_READERS_AVAILABLE);
    // The list is read at each call, so the context already open sees the new reader.
    pcsc_script::AddReader(u"Late reader");
    cch = SCARD_AUTOALLOCATE;
    ASSERT_EQ(SCardListReadersW(ctx, nullptr, reinterpret_cast<LPWSTR>(&list), &cch), SCARD_S_SUCCESS);
    EXPECT_EQ(Split(list), std::vector<std::u16string>{u"Late reader"});
    SCardFreeMemory(ctx, list);
    EXPECT_EQ(SCardReleaseContext(ctx), SCARD_S_SUCCESS);
    EXPECT_NE(SCardReleaseContext(ctx), SCARD_S_SUCCESS) << "a context is released once";
}

TEST_F(SmartCardTest, EnvironmentListForDemonstrations) {
    setenv("TOVRIK_PCSC_READERS", "Alpha;;Beta", 1);
    // Makes the next SCardEstablishContext read the environment, now that the variable is set. The
    // empty name between the two semicolons is dropped.
    pcsc_script::Reset();
    SCARDCONTEXT ctx = 0;
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &ctx), SCARD_S_SUCCESS);
    char16_t *list = nullptr;
    DWORD cch = SCARD_AUTOALLOCATE;
    ASSERT_EQ(SCardListReadersW(ctx, nullptr, reinterpret_cast<LPWSTR>(&list), &cch), SCARD_S_SUCCESS);
    EXPECT_EQ(Split(list), (std::vector<std::u16string>{u"Alpha", u"Beta"}));
    SCardFreeMemory(ctx, list);
    SCardReleaseContext(ctx);
    unsetenv("TOVRIK_PCSC_READERS");
}
