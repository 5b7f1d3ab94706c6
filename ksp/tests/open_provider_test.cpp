// Opening and freeing providers, the reader choice with its cache, and the
// provider properties, through the router on the software token.
#include <algorithm>
#include <thread>

#include "DialogDriver.h"
#include "KspRouter.h"
#include "ReaderSelection.h"
#include "u16.h"

using namespace router;

namespace {

using Table = NCRYPT_KEY_STORAGE_FUNCTION_TABLE;

// Compares whole lines: the text has to equal a captured line from its first character to its
// last, so a changed prefix or full stop in a message counts as not logged.
bool Logged(const std::vector<std::string> &lines, const std::string &text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// Counts the dialogs the driver has recorded, whether they were answered or cancelled; the tests
// compare it with the number of readers they expected the provider to ask for.
int DialogsShown() { return static_cast<int>(dlg::driver::Records().size()); }

class OpenProviderTest : public RouterTest {};

// Runs the body with the provider loaded and its table taken.
void WithProvider(const std::function<void(const Table &)> &body) {
    // The body runs in a child process, so what the provider keeps in memory, its cache above all,
    // starts afresh with each call. Readers and registry values therefore have to be set before
    // the call if the provider is to find them when it loads.
    RunInChild([&] {
        // The provider lives until the end of this lambda, so the body must not keep the table, or
        // a handle opened through it, for later use.
        auto provider = Provider::Load();
        ASSERT_TRUE(provider);
        body(provider->Table());
    });
}

} // namespace

TEST_F(OpenProviderTest, SlotChoiceTable) {
    // One row is one open. The bool beside a reader tells whether a token is in it, and logLine
    // must match a whole captured line.
    struct Case {
        const char *label;
        std::vector<std::pair<std::string, bool>> readers;
        DWORD flags;
        dlg::Script dialog;      // empty: no dialog expected
        SECURITY_STATUS expected;
        const char *sessionReader; // "" for no session
        const char *logLine;
    };
    // The rows separate three situations. With exactly one token the provider takes that slot
    // without asking, even when it is not the first: Reader A is empty, so Reader B is used. With
    // several tokens, or slots but no token, it asks, unless the silent flag forbids it; then it
    // takes the first token or fails. With no slot at all it fails without a dialog.
    const Case cases[] = {
        {"one token", {{"Reader A", false}, {"Reader B", true}}, 0, {}, 0, "Reader B",
         "Defaulted to reader: Reader B"},
        {"two tokens, silent", {{"Reader A", true}, {"Reader B", true}}, NCRYPT_SILENT_FLAG, {}, 0, "Reader A",
         "Multiple slots are detected but NCRYPT_SILENT_FLAG is set. Defaulting to first slot."},
        {"no token, silent", {{"Reader A", false}}, NCRYPT_SILENT_FLAG, {}, NTE_FAIL, "",
         "NTE_FAIL: No active slot was found and NCRYPT_SILENT_FLAG is set"},
        {"no slot", {}, 0, {}, NTE_FAIL, "", "NTE_FAIL: No slot found"},
        {"two tokens, second chosen", {{"Reader A", true}, {"Reader B", true}}, 0,
         {dlg::ExpectItems(ksp::kReaderCombo, {u"Reader A", u"Reader B"}), dlg::SelectIndex(ksp::kReaderCombo, 1),
          dlg::Click(IDOK)},
         0, "Reader B", "Reader name acquired. Setting active slot to Reader B"},
        {"dialog cancelled", {{"Reader A", true}, {"Reader B", true}}, 0, {dlg::Click(IDCANCEL)}, ERROR_CANCELLED, "",
         "ERROR_CANCELLED: The operation was cancelled."},
        {"no token, none inserted", {{"Reader A", false}}, 0, {dlg::Click(IDOK)}, NTE_FAIL, "",
         "Iterating through slot list"},
        {"no token, inserted while the dialog is open", {{"Reader A", false}}, 0,
         {dlg::Invoke([] { Token({"insert", "Reader A"}); }), dlg::Click(IDOK)}, 0, "Reader A",
         "Reader name acquired. Setting active slot to Reader A"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The readers are set up outside the child process and outlive it; without this the "no
        // slot" row would still find the readers of the rows before.
        RemoveAllReaders();
        AddReaders(c.readers);
        // Taken once the readers exist and before the provider runs. The slot belongs to the
        // reader, so it can be looked up even in the row whose token is inserted only while the
        // dialog is open.
        const std::string expectedSlot = *c.sessionReader ? SlotOf(c.sessionReader) : "";
        WithProvider([&](const Table &t) {
            dlg::driver::Reset();
            // An empty script queues nothing, so a dialog that appears all the same is caught by
            // the count below.
            if (!c.dialog.empty())
                dlg::driver::Expect(ksp::kSelectCardDialog, c.dialog);
            NCRYPT_PROV_HANDLE h = 0;
            EXPECT_EQ(OpenProvider(t, h, c.flags), c.expected);
            EXPECT_EQ(DialogsShown(), c.dialog.empty() ? 0 : 1);
            // GoogleTest evaluates the streamed part only when the check fails, so front() is not
            // called on an empty list.
            EXPECT_TRUE(dlg::driver::Failures().empty()) << dlg::driver::Failures().front();
            EXPECT_TRUE(Logged(CapturedDebugLines(), c.logLine)) << c.logLine;
            EXPECT_EQ(LastSessionSlot(), expectedSlot);
            // A successful open holds exactly one session, and a failed one must not leave a
            // session behind, whichever step it failed at.
            EXPECT_EQ(OpenSessionCount(), c.expected == 0 ? 1 : 0);
            if (c.expected == 0) {
                EXPECT_EQ(t.FreeProvider(h), 0);
                EXPECT_EQ(OpenSessionCount(), 0);
            } else {
                EXPECT_EQ(h, 0u) << "a failed open hands out no handle";
            }
        });
    }
}

// Each row opens a provider, makes one other call and opens again. The number of dialogs tells
// whether the second open reused the first choice or had to ask anew.
TEST_F(OpenProviderTest, CacheServesOnlyAnOpenThatDirectlyFollows) {
    AddReaders({{"Reader A", true}, {"Reader B", true}});
    struct Between {
        const char *label;
        std::function<void(const Table &, NCRYPT_PROV_HANDLE)> call;
        bool keepsCache;
    };
    // The calls get mostly null or zero arguments and their results are ignored: it matters only
    // that the entry was called. So even FreeBuffer(NULL), which has nothing to free, ends the
    // cache, while PromptUser and FreeSecret leave it in place.
    const Between cases[] = {
        {"nothing", [](const Table &, NCRYPT_PROV_HANDLE) {}, true},
        {"PromptUser", [](const Table &t, NCRYPT_PROV_HANDLE h) { t.PromptUser(h, 0, nullptr, 0); }, true},
        {"FreeSecret", [](const Table &t, NCRYPT_PROV_HANDLE h) { t.FreeSecret(h, 0); }, true},
        {"NotifyChangeKey", [](const Table &t, NCRYPT_PROV_HANDLE h) { t.NotifyChangeKey(h, nullptr, 0); }, false},
        {"DeriveKey", [](const Table &t, NCRYPT_PROV_HANDLE h) { t.DeriveKey(h, 0, nullptr, nullptr, nullptr, 0, nullptr, 0); }, false},
        {"FreeBuffer(NULL)", [](const Table &t, NCRYPT_PROV_HANDLE) { t.FreeBuffer(nullptr); }, false},
        {"GetProviderProperty", [](const Table &t, NCRYPT_PROV_HANDLE h) {
             DWORD size = 0; t.GetProviderProperty(h, u"Name", nullptr, 0, &size, 0); }, false},
    };
    for (const Between &c : cases) {
        SCOPED_TRACE(c.label);
        WithProvider([&](const Table &t) {
            dlg::driver::Reset();
            // Index 1 is Reader B, not the first reader, so a second open that merely fell back to
            // the first slot could not pass for one served by the cache.
            dlg::driver::Expect(ksp::kSelectCardDialog, {dlg::SelectIndex(ksp::kReaderCombo, 1), dlg::Click(IDOK)});
            // The second script is queued only where the cache should be gone.
            if (!c.keepsCache)
                dlg::driver::Expect(ksp::kSelectCardDialog, {dlg::Click(IDOK)});
            NCRYPT_PROV_HANDLE first = 0, second = 0;
            ASSERT_EQ(OpenProvider(t, first), 0);
            c.call(t, first);
            ASSERT_EQ(OpenProvider(t, second), 0);
            EXPECT_EQ(DialogsShown(), c.keepsCache ? 1 : 2);
            // Through the cache the second provider lands on the reader chosen first.
            if (c.keepsCache) {
                // The last session opened is the second provider's. Its slot must stand at offset
                // 14, right after the 13 characters of "C_OpenSession" and one separator, so the
                // same digits further along the line do not count.
                EXPECT_EQ(JournalLines("C_OpenSession").back().find(SlotOf("Reader B")), 14u);
            }
            EXPECT_EQ(t.FreeProvider(second), 0);
            EXPECT_EQ(t.FreeProvider(first), 0);
        });
    }
}

// The registry value that switches the cache, in several types and sizes; two opens in direct
// succession show whether it is on.
TEST_F(OpenProviderTest, CacheSwitchTable) {
    AddReaders({{"Reader A", true}, {"Reader B", true}});
    struct Case {
        const char *label;
        std::function<void()> setting;
        bool reused;
    };
    // The cache is on unless a readable value turns it off. REG_BINARY 00 01 and REG_DWORD 0x100,
    // stored as 00 01 00 00, both begin with a zero byte and count as off although neither is zero
    // as a whole. The eight-byte value is all zeros, yet it acts like a missing one and leaves the
    // cache on.
    const Case cases[] = {
        {"missing", [] { DeleteRegValue(kSdkKey, u"dwUseProviderCache"); }, true},
        {"REG_DWORD 0", [] { SetRegDword(kSdkKey, u"dwUseProviderCache", 0); }, false},
        {"REG_BINARY 00 01", [] { SetRegRaw(kSdkKey, u"dwUseProviderCache", kRegBinary, {0, 1}); }, false},
        {"REG_DWORD 0x100", [] { SetRegDword(kSdkKey, u"dwUseProviderCache", 0x100); }, false},
        {"REG_DWORD 1", [] { SetRegDword(kSdkKey, u"dwUseProviderCache", 1); }, true},
        {"8 bytes, unreadable", [] { SetRegRaw(kSdkKey, u"dwUseProviderCache", kRegBinary, std::vector<uint8_t>(8, 0)); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Applied before the child loads the provider. Each row replaces or deletes the same
        // value, so nothing of the row before shows through.
        c.setting();
        WithProvider([&](const Table &t) {
            dlg::driver::Reset();
            dlg::driver::Expect(ksp::kSelectCardDialog, {dlg::Click(IDOK)});
            if (!c.reused)
                dlg::driver::Expect(ksp::kSelectCardDialog, {dlg::Click(IDOK)});
            NCRYPT_PROV_HANDLE first = 0, second = 0;
            ASSERT_EQ(OpenProvider(t, first), 0);
            ASSERT_EQ(OpenProvider(t, second), 0);
            // One dialog for both opens means the second took its reader from the cache; two mean
            // it asked again.
            EXPECT_EQ(DialogsShown(), c.reused ? 1 : 2);
            t.FreeProvider(second);
            t.FreeProvider(first);
        });
    }
}

TEST_F(OpenProviderTest, CachedReaderWhoseTokenWasRemoved) {
    AddReaders({{"Reader A", true}, {"Reader B", true}, {"Reader C", true}});
    WithProvider([&](const Table &t) {
        // Index 2 is Reader C. The other two readers keep their tokens, so the second open would
        // have somewhere else to go if it looked.
        dlg::driver::Expect(ksp::kSelectCardDialog, {dlg::SelectIndex(ksp::kReaderCombo, 2), dlg::Click(IDOK)});
        NCRYPT_PROV_HANDLE first = 0, second = 0;
        ASSERT_EQ(OpenProvider(t, first), 0);
        Token({"remove", "Reader C"});
        // The cached name is still used but no longer matches a slot with a token. The open fails
        // instead of switching to Reader A or B or asking again, which the unchanged dialog count
        // below confirms.
        EXPECT_EQ(OpenProvider(t, second), NTE_INTERNAL_ERROR);
        EXPECT_TRUE(Logged(CapturedDebugLines(), "NTE_INTERNAL_ERROR: Selected reader not found."));
        EXPECT_EQ(DialogsShown(), 1);
        t.FreeProvider(first);
    });
}

TEST_F(OpenProviderTest, ReaderNamesLongerThanTheSlotDescriptionNeverMatch) {
    // 39 characters long; its first 32 end in "than 3".
    const std::string longName = "Reader with a name longer than 32 chars";
    AddReaders({{"Reader A", true}, {longName, true}});
    WithProvider([&](const Table &t) {
        // Sorted, the long name comes second.
        dlg::driver::Expect(ksp::kSelectCardDialog, {dlg::SelectIndex(ksp::kReaderCombo, 1), dlg::Click(IDOK)});
        NCRYPT_PROV_HANDLE h = 0;
        // The user picks a reader that is there and holds a token, but the slot is known by the
        // shortened name, which does not equal the chosen one.
        EXPECT_EQ(OpenProvider(t, h), NTE_INTERNAL_ERROR);
        const auto log = CapturedDebugLines();
        EXPECT_TRUE(Logged(log, "Found slot: " + longName.substr(0, 32)));
        EXPECT_TRUE(Logged(log, "NTE_INTERNAL_ERROR: Selected reader not found."));
        EXPECT_EQ(OpenSessionCount(), 0);
    });
}

// The registered Aliases list decides which provider names are accepted. With a single token
// present no dialog comes up, so the name alone decides the outcome.
TEST_F(OpenProviderTest, AliasesDecideWhichNamesOpen) {
    AddReaders({{"Reader A", true}});
    struct Case {
        const char *label;
        std::function<void()> registration;
        const char16_t *name;
        SECURITY_STATUS expected;
    };
    // Two kinds of refusal are kept apart: a list that was read but lacks the name, or no name at
    // all, gives NTE_INVALID_PARAMETER, while a list that is missing, of the wrong type or too
    // large gives NTE_INTERNAL_ERROR. In the oversized row the first entry alone takes 1100 * 2 =
    // 2200 bytes, so the open fails although the right name follows it.
    const Case cases[] = {
        {"registered", [] { RegisterProvider(); }, kProviderName, 0},
        {"second alias", [] { SetRegMultiString(kProviderKey, u"Aliases", {u"Other KSP", u"Second Name"}); },
         u"Second Name", 0},
        {"other letter case", [] { RegisterProvider(); }, u"TARVELLO KSP V1.0", NTE_INVALID_PARAMETER},
        {"missing", [] { DeleteRegValue(kProviderKey, u"Aliases"); }, kProviderName, NTE_INTERNAL_ERROR},
        {"REG_SZ", [] { SetRegString(kProviderKey, u"Aliases", kProviderName); }, kProviderName, NTE_INTERNAL_ERROR},
        {"larger than 2048 bytes",
         [] { SetRegMultiString(kProviderKey, u"Aliases", {std::u16string(1100, u'x'), kProviderName}); },
         kProviderName, NTE_INTERNAL_ERROR},
        {"NULL name", [] { RegisterProvider(); }, nullptr, NTE_INVALID_PARAMETER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Each row sets its own registration first, since the row before may have replaced or
        // deleted Aliases.
        c.registration();
        WithProvider([&](const Table &t) {
            NCRYPT_PROV_HANDLE h = 0;
            ASSERT_EQ(t.OpenProvider(&h, c.name, 0), c.expected);
            // A refused open gives no handle to query or free, so the row ends here.
            if (c.expected != 0)
                return;
            std::u16string name(64, u'\0');
            DWORD size = 0;
            // 128 is the buffer in bytes: 64 characters of two bytes each.
            ASSERT_EQ(t.GetProviderProperty(h, u"Name", reinterpret_cast<PBYTE>(name.data()), 128, &size, 0), 0);
            // The size is in bytes and includes the terminator: "Second Name" has 11 characters,
            // so (11 + 1) * 2 = 24. The property gives back the alias the provider was opened
            // with, not one fixed name.
            EXPECT_EQ(size, (u16::Length(c.name) + 1) * 2);
            EXPECT_TRUE(u16::Equal(name.c_str(), c.name));
            t.FreeProvider(h);
        });
    }
    // The last row left the provider registered, so the name is acceptable here and the refusal is
    // due to the null handle pointer.
    WithProvider([&](const Table &t) { EXPECT_EQ(t.OpenProvider(nullptr, kProviderName, 0), NTE_INVALID_PARAMETER); });
}

TEST_F(OpenProviderTest, ProviderPropertyTable) {
    AddReaders({{"Reader A", true}});
    WithProvider([&](const Table &t) {
        NCRYPT_PROV_HANDLE h = 0;
        ASSERT_EQ(OpenProvider(t, h), 0);
        struct Fixed {
            const char16_t *name;
            DWORD value;
        } fixed[] = {{u"Impl Type", 0x19}, {u"Max Name Length", 64}, {u"Version", 0x01000100},
                     {u"Security Descr Support", 0}};
        for (const Fixed &p : fixed) {
            // Starts at a value no property has, so that the property whose value is 0 must really
            // be written to pass.
            DWORD value = 0xDEAD, size = 0;
            EXPECT_EQ(t.GetProviderProperty(h, p.name, reinterpret_cast<PBYTE>(&value), 4, &size, 0), 0);
            EXPECT_EQ(value, p.value) << u16::ToUtf8(p.name);
            EXPECT_EQ(size, 4u);
        }
        DWORD size = 99;
        // A null buffer asks for the size alone and succeeds: 17 characters of two bytes plus a
        // two-byte terminator make 36.
        EXPECT_EQ(t.GetProviderProperty(h, u"Name", nullptr, 0, &size, 0), 0);
        EXPECT_EQ(size, 2 * 17u + 2);
        BYTE small[10];
        // Unlike the size query, a buffer that is too short is an error, but the size still
        // reports what is needed, so a caller can allocate and try again.
        EXPECT_EQ(t.GetProviderProperty(h, u"Name", small, sizeof small, &size, 0), NTE_BUFFER_TOO_SMALL);
        EXPECT_EQ(size, 36u);
        EXPECT_EQ(t.GetProviderProperty(h, u"Version", small, 3, &size, 0), NTE_BUFFER_TOO_SMALL);
        EXPECT_EQ(size, 4u);
        // Property names are case-sensitive, and an unknown name sets the size to 0 instead of
        // leaving the 4 from the call before.
        EXPECT_EQ(t.GetProviderProperty(h, u"version", small, 10, &size, 0), NTE_NOT_SUPPORTED);
        EXPECT_EQ(size, 0u);
        // 65 characters is one over the limit that "Max Name Length" reports and is refused for
        // its length; 64 passes that check and fails only because no such property exists.
        const std::u16string tooLong(65, u'a');
        EXPECT_EQ(t.GetProviderProperty(h, tooLong.c_str(), small, 10, &size, 0), NTE_INVALID_PARAMETER);
        EXPECT_EQ(t.GetProviderProperty(h, std::u16string(64, u'a').c_str(), small, 10, &size, 0), NTE_NOT_SUPPORTED);
        EXPECT_EQ(t.GetProviderProperty(h, nullptr, small, 10, &size, 0), NTE_INVALID_PARAMETER);
        EXPECT_EQ(t.GetProviderProperty(h, u"Name", small, 10, nullptr, 0), NTE_INVALID_PARAMETER);

        // "Use Context": unset, then set with an even and an odd byte count.
        size = 99;
        // An unset context is an error, not an empty string, and the size is cleared from 99 to 0.
        EXPECT_EQ(t.GetProviderProperty(h, u"Use Context", nullptr, 0, &size, 0), NTE_INTERNAL_ERROR);
        EXPECT_EQ(size, 0u);
        std::u16string context = u"abc";
        // Six bytes are the three characters without their terminator; reading them back gives 8
        // bytes, because the provider adds one.
        ASSERT_EQ(t.SetProviderProperty(h, u"Use Context", reinterpret_cast<PBYTE>(context.data()), 6, 0), 0);
        char16_t out[8] = {};
        ASSERT_EQ(t.GetProviderProperty(h, u"Use Context", reinterpret_cast<PBYTE>(out), sizeof out, &size, 0), 0);
        EXPECT_EQ(size, 8u);
        EXPECT_EQ(std::u16string(out), u"abc");
        // Three bytes cut the second character in half: 61 00 62 in little-endian order. The
        // missing high byte reads back as zero, which gives "ab" and (2 + 1) * 2 = 6 bytes.
        ASSERT_EQ(t.SetProviderProperty(h, u"Use Context", reinterpret_cast<PBYTE>(context.data()), 3, 0), 0);
        ASSERT_EQ(t.GetProviderProperty(h, u"Use Context", reinterpret_cast<PBYTE>(out), sizeof out, &size, 0), 0);
        // The buffer still held "abc" from the read before, so this also shows that the new
        // terminator was written over the old 'c'.
        EXPECT_EQ(std::u16string(out), std::u16string(u"a") + char16_t(u'b' & 0xFF));
        EXPECT_EQ(size, 6u);
        t.FreeProvider(h);
    });
}

TEST_F(OpenProviderTest, SetProviderPropertyRefusals) {
    AddReaders({{"Reader A", true}});
    WithProvider([&](const Table &t) {
        NCRYPT_PROV_HANDLE h = 0;
        ASSERT_EQ(OpenProvider(t, h), 0);
        // A well-formed four-byte input, so the refusals below come from the name or the flags and
        // not from the data.
        DWORD value = 1;
        auto *in = reinterpret_cast<PBYTE>(&value);
        for (const char16_t *name : {u"Impl Type", u"Max Name Length", u"Name", u"Version", u"Security Descr Support"})
            EXPECT_EQ(t.SetProviderProperty(h, name, in, 4, 0), NTE_NOT_SUPPORTED) << u16::ToUtf8(name);
        EXPECT_TRUE(Logged(CapturedDebugLines(), "NTE_NOT_SUPPORTED: The specified property is read-only"));
        // The persist-only refusal comes before the name is looked at.
        EXPECT_EQ(t.SetProviderProperty(h, u"No Such Property", in, 4, NCRYPT_PERSIST_ONLY_FLAG), NTE_NOT_SUPPORTED);
        // An unknown name gives the same status without the flag, as a later check shows, so only
        // this log line tells which rule refused the call.
        EXPECT_TRUE(Logged(CapturedDebugLines(), "NTE_NOT_SUPPORTED: NCRYPT_PERSIST_ONLY_FLAG is currently not supported"));
        // "Use Context" can be set, so here the unsupported flag is the only reason to refuse.
        EXPECT_EQ(t.SetProviderProperty(h, u"Use Context", in, 4, 0x1), NTE_BAD_FLAGS);
        EXPECT_EQ(t.SetProviderProperty(h, u"Use Context", nullptr, 4, 0), NTE_INVALID_PARAMETER);
        EXPECT_EQ(t.SetProviderProperty(h, u"No Such Property", in, 4, 0), NTE_NOT_SUPPORTED);
        t.FreeProvider(h);
    });
}

TEST_F(OpenProviderTest, FreeProviderClosesItsSession) {
    AddReaders({{"Reader A", true}});
    WithProvider([&](const Table &t) {
        NCRYPT_PROV_HANDLE a = 0, b = 0;
        ASSERT_EQ(OpenProvider(t, a), 0);
        ASSERT_EQ(OpenProvider(t, b), 0);
        // Both providers are on the same reader, yet each has a session of its own, so freeing one
        // must leave the other's open.
        EXPECT_EQ(OpenSessionCount(), 2);
        EXPECT_EQ(t.FreeProvider(a), 0);
        EXPECT_EQ(OpenSessionCount(), 1);
        // Makes the next C_CloseSession fail, once only: the second FreeProvider below gets
        // through.
        Token({"fail", "C_CloseSession", "0x30", "1"});
        EXPECT_EQ(t.FreeProvider(b), NTE_INTERNAL_ERROR);
        EXPECT_TRUE(Logged(CapturedDebugLines(), "NTE_INTERNAL_ERROR: An internal error occured"));
        // The record stays; a second try closes the session.
        EXPECT_EQ(t.FreeProvider(b), 0);
        EXPECT_EQ(OpenSessionCount(), 0);
    });
}

// Two steps of an open are made to fail in turn, each once, and neither attempt may leave a
// session open.
TEST_F(OpenProviderTest, FailedSessionOpenLeavesNothingOpen) {
    AddReaders({{"Reader A", true}});
    WithProvider([&](const Table &t) {
        Token({"fail", "C_OpenSession", "0x30", "1"});
        NCRYPT_PROV_HANDLE h = 0;
        EXPECT_EQ(OpenProvider(t, h), NTE_INTERNAL_ERROR);
        EXPECT_TRUE(Logged(CapturedDebugLines(), "NTE_INTERNAL_ERROR: Error in opening PKCS#11 session"));
        // Set up only after the first failure has been used up, so each open meets exactly one
        // fault and its log line can be told apart.
        Token({"fail", "C_GetSlotInfo", "0x30", "1"});
        EXPECT_EQ(OpenProvider(t, h), NTE_INTERNAL_ERROR);
        EXPECT_TRUE(Logged(CapturedDebugLines(), "NTE_INTERNAL_ERROR: GetSlotInfo failed"));
        EXPECT_EQ(OpenSessionCount(), 0);
    });
}

// Thread A opens through the cache while thread B frees the cached provider.
TEST_F(OpenProviderTest, ConcurrentOpenAndFreeOfTheCachedProvider) {
    // Two tokens make an open without the cache ask for a reader, so both paths of the racing open
    // are in play.
    AddReaders({{"Reader A", true}, {"Reader B", true}});
    WithProvider([&](const Table &t) {
        // The threads may meet in a different order each time; one loaded provider serves all
        // rounds, so damage done in one round can show in a later one.
        for (int round = 0; round < 20; ++round) {
            // Also drops the second script of the round before, which stays unused when the racing
            // open was served by the cache.
            dlg::driver::Reset();
            // The second open may or may not find the cache: allow one dialog for it.
            dlg::driver::Expect(ksp::kSelectCardDialog, {dlg::SelectIndex(ksp::kReaderCombo, 1), dlg::Click(IDOK)});
            dlg::driver::Expect(ksp::kSelectCardDialog, {dlg::SelectIndex(ksp::kReaderCombo, 1), dlg::Click(IDOK)});
            NCRYPT_PROV_HANDLE cached = 0, second = 0;
            ASSERT_EQ(OpenProvider(t, cached), 0);
            // Starts as a failure, so success is seen only if the opener stored it. The opener
            // alone writes this and `second`, and both are read after the join.
            SECURITY_STATUS openStatus = -1;
            std::thread opener([&] { openStatus = OpenProvider(t, second); });
            std::thread freer([&] { EXPECT_EQ(t.FreeProvider(cached), 0); });
            opener.join();
            freer.join();
            // The open must succeed in either order: through the cache if it comes first, or with
            // its own dialog if the cached provider is already gone.
            EXPECT_EQ(openStatus, 0);
            EXPECT_EQ(t.FreeProvider(second), 0);
        }
        // Every round frees both of its handles, so a session lost in any of them would still be
        // counted here.
        EXPECT_EQ(OpenSessionCount(), 0);
    });
}
