// The provider's exports, its function table and the entry convention, as
// the router sees them.
#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <set>
#include <sstream>

#include "KspRecords.h"
#include "KspRouter.h"
#include "u16.h"

using namespace router;

namespace {

// The position of a name is its slot: TableHoldsTheExportsInPlatformOrder compares slot i of the
// function table with the export named at index i, so a reordered pair fails there.
// NothingElseIsExported reuses the same list, where order does not matter, as the set of permitted
// exports.
const char *const kEntryNames[26] = {
    "Vexo5KSPOpenProvider",        "Vexo5KSPOpenKey",         "Vexo5KSPCreatePersistedKey",
    "Vexo5KSPGetProviderProperty", "Vexo5KSPGetKeyProperty",  "Vexo5KSPSetProviderProperty",
    "Vexo5KSPSetKeyProperty",      "Vexo5KSPFinalizeKey",     "Vexo5KSPDeleteKey",
    "Vexo5KSPFreeProvider",        "Vexo5KSPFreeKey",         "Vexo5KSPFreeBuffer",
    "Vexo5KSPEncrypt",             "Vexo5KSPDecrypt",         "Vexo5KSPIsAlgSupported",
    "Vexo5KSPEnumAlgorithms",      "Vexo5KSPEnumKeys",        "Vexo5KSPImportKey",
    "Vexo5KSPExportKey",           "Vexo5KSPSignHash",        "Vexo5KSPVerifySignature",
    "Vexo5KSPPromptUser",          "Vexo5KSPNotifyChangeKey", "Vexo5KSPSecretAgreement",
    "Vexo5KSPDeriveKey",           "Vexo5KSPFreeSecret"};

// A line counts only when it is equal to the text from end to end, so the spaces inside and after
// the expected messages matter: "NTE_NOT_SUPPORTED:  (dwFlags & NCRYPT_MACHINE_KEY_FLAG) " needs
// both its double space and its trailing one.
bool Contains(const std::vector<std::string> &lines, const std::string &text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string &l) { return l == text; });
}

class InterfaceTest : public RouterTest {
protected:
    // This override replaces the base class's SetUp, so it has to call it itself, and does so
    // before it uses the inherited AddReaders.
    void SetUp() override {
        RouterTest::SetUp();
        AddReaders({{"Reader A", true}});
    }
};

} // namespace

TEST_F(InterfaceTest, TableHoldsTheExportsInPlatformOrder) {
    RunInChild([] {
        auto provider = Provider::Load();
        ASSERT_TRUE(provider);
        const NCRYPT_KEY_STORAGE_FUNCTION_TABLE &t = provider->Table();
        EXPECT_EQ(t.Version.MajorVersion, 1);
        EXPECT_EQ(t.Version.MinorVersion, 0);
        // The slots follow the version as 26 consecutive function pointers.
        void *slots[26];
        // The table must end right after its 26th pointer, or the copy below would miss a slot or
        // read past the end. offsetof takes in any padding after the version: with 8-byte pointers
        // the slots fill 208 bytes from OpenProvider on.
        static_assert(sizeof(t) == offsetof(NCRYPT_KEY_STORAGE_FUNCTION_TABLE, OpenProvider) + sizeof slots);
        // The members have different function pointer types. Copying their bytes into an array of
        // void* lets one loop compare them all with what dlsym returns.
        std::memcpy(slots, &t.OpenProvider, sizeof slots);
        for (int i = 0; i < 26; ++i)
            EXPECT_EQ(slots[i], dlsym(provider->Handle(), kEntryNames[i])) << "slot " << i + 1 << " " << kEntryNames[i];
    });
}

TEST_F(InterfaceTest, NothingElseIsExported) {
    // -D reads the dynamic symbol table and --defined-only leaves out the symbols the library
    // merely imports, so what remains is what a loader can find in it.
    const ProgramResult nm = RunProgram({"nm", "-D", "--defined-only", Provider::ShippedPath()});
    ASSERT_EQ(nm.exitCode, 0) << nm.output;
    std::set<std::string> exported;
    std::istringstream lines(nm.output);
    // Each line is read as three words separated by blanks. That works because a defined symbol
    // has an address in front; a line without one would shift the type into the address and spoil
    // every line after it.
    for (std::string address, type, name; lines >> address >> type >> name;)
        exported.insert(name);
    // Together with GetKeyStorageInterface this makes 27 names. Comparing whole sets fails both
    // for an export too many and for one that is missing.
    std::set<std::string> expected(std::begin(kEntryNames), std::end(kEntryNames));
    expected.insert("GetKeyStorageInterface");
    EXPECT_EQ(exported, expected) << "the test hooks of the platform layers must stay inside";
}

TEST_F(InterfaceTest, ShipsAsOneSelfContainedLibrary) {
    // Only system libraries beside it: none of the project's own.
    const ProgramResult needed = RunProgram({"readelf", "-d", Provider::ShippedPath()});
    ASSERT_EQ(needed.exitCode, 0) << needed.output;
    std::istringstream lines(needed.output);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        // readelf prints one (NEEDED) line for each library this one links to directly. Other
        // entries of the dynamic section are skipped, so the library's own name, should it be
        // recorded there, is not held against it.
        if (line.find("(NEEDED)") == std::string::npos)
            continue;
        ++count;
        EXPECT_EQ(line.find("tovrik"), std::string::npos) << line;
    }
    // Without a single (NEEDED) line the loop would have checked nothing and still passed, for
    // instance if readelf worded its output differently.
    EXPECT_GT(count, 0);
}

// The name must match exactly: another case, a trailing space and a missing last character are
// each refused. All rows pass 0xFFFFFFFF as flags and the first still expects success, so the
// flags must play no part in the answer.
TEST_F(InterfaceTest, GetKeyStorageInterfaceCases) {
    RunInChild([] {
        auto provider = Provider::Load();
        ASSERT_TRUE(provider);
        struct Case {
            const char16_t *name;
            bool withTable;
            SECURITY_STATUS expected;
        } cases[] = {
            {kProviderName, true, 0},
            {u"tarvello ksp v1.0", true, STATUS_INVALID_PARAMETER},
            {nullptr, true, STATUS_INVALID_PARAMETER},
            {u"Tarvello KSP v1.0 ", true, STATUS_INVALID_PARAMETER},
            {u"Tarvello KSP v1.", true, STATUS_INVALID_PARAMETER},
            // The missing table pointer is reported before the name is looked at.
            {u"wrong name", false, NTE_INTERNAL_ERROR},
            {kProviderName, false, NTE_INTERNAL_ERROR},
        };
        for (const Case &c : cases) {
            // A made-up address that is only compared and never followed. It shows whether a call
            // wrote to the output: success has to replace it, a refusal has to leave it alone.
            auto *sentinel = reinterpret_cast<NCRYPT_KEY_STORAGE_FUNCTION_TABLE *>(0x1234);
            NCRYPT_KEY_STORAGE_FUNCTION_TABLE *table = sentinel;
            const SECURITY_STATUS s = provider->GetInterface()(c.name, c.withTable ? &table : nullptr, 0xFFFFFFFF);
            const std::string label = c.name ? u16::ToUtf8(c.name) : "(NULL)";
            EXPECT_EQ(s, c.expected) << label;
            if (c.expected == 0)
                EXPECT_NE(table, sentinel) << label;
            else
                EXPECT_EQ(table, sentinel) << "refused call changed the output: " << label;
        }
        // The log is read once, after all rows, so these two checks show that the lines were
        // written in the course of the loop but not by which row.
        const auto log = CapturedDebugLines();
        EXPECT_TRUE(Contains(log, "Function table retrieved - Tarvello KSP 1, 0, 2, 1 x86 (Release Build)"));
        EXPECT_TRUE(Contains(log, "NTE_INTERNAL_ERROR: ppFunctionTable pointer is NULL"));
    });
}

// ---- the flag table over every entry -------------------------------------

namespace {

using Table = NCRYPT_KEY_STORAGE_FUNCTION_TABLE;
using Call = std::function<SECURITY_STATUS(const Table &, NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE, DWORD)>;

// The flags of these cases pass; the key record is not finished.
constexpr const char *kNotFinished = "NTE_BAD_KEY_STATE: The specified key is not yet finalized";

// Shared by the calls below as input and as output. It has static storage and so starts as zeros,
// which some rows of kFlagCases count on: SetKeyProperty reads a Length of 0 from it, and
// ImportKey a blob whose magic is 0.
BYTE buffer[512];
// Only gives the entries a place to write a size to; the flag cases do not look at the value.
DWORD resultSize;
// Maps a label to a call that fills in all arguments of an entry except the handles and flags, so
// that one test body can drive entries with different signatures. A label need not be an export's
// name: SetKeyProperty appears twice, because its flag rule depends on the property. A callable
// ignores the handle its entry does not take. Callers look labels up with at(), which throws on a
// misspelled one.
const std::map<std::string, Call> &Calls() {
    static const std::map<std::string, Call> calls = {
        {"OpenKey", [](const Table &t, auto p, auto, DWORD f) { NCRYPT_KEY_HANDLE k; return t.OpenKey(p, &k, u"X", 0, f); }},
        {"CreatePersistedKey", [](const Table &t, auto p, auto, DWORD f) { NCRYPT_KEY_HANDLE k; return t.CreatePersistedKey(p, &k, u"RSA", u"X", 0, f); }},
        {"GetProviderProperty", [](const Table &t, auto p, auto, DWORD f) { return t.GetProviderProperty(p, u"Version", buffer, 4, &resultSize, f); }},
        {"GetKeyProperty", [](const Table &t, auto p, auto k, DWORD f) { return t.GetKeyProperty(p, k, u"Length", buffer, 4, &resultSize, f); }},
        {"SetProviderProperty", [](const Table &t, auto p, auto, DWORD f) { return t.SetProviderProperty(p, u"Use Context", buffer, 4, f); }},
        {"SetKeyProperty", [](const Table &t, auto p, auto k, DWORD f) { return t.SetKeyProperty(p, k, u"Length", buffer, 4, f); }},
        {"SetKeyProperty(Security Descr)", [](const Table &t, auto p, auto k, DWORD f) { return t.SetKeyProperty(p, k, u"Security Descr", buffer, 4, f); }},
        {"FinalizeKey", [](const Table &t, auto p, auto k, DWORD f) { return t.FinalizeKey(p, k, f); }},
        {"DeleteKey", [](const Table &t, auto p, auto k, DWORD f) { return t.DeleteKey(p, k, f); }},
        {"Encrypt", [](const Table &t, auto p, auto k, DWORD f) { return t.Encrypt(p, k, buffer, 128, nullptr, buffer, 256, &resultSize, f); }},
        {"Decrypt", [](const Table &t, auto p, auto k, DWORD f) { return t.Decrypt(p, k, buffer, 128, nullptr, buffer, 256, &resultSize, f); }},
        {"IsAlgSupported", [](const Table &t, auto p, auto, DWORD f) { return t.IsAlgSupported(p, u"RSA", f); }},
        {"EnumAlgorithms", [](const Table &t, auto p, auto, DWORD f) {
             // The list is released whatever the status was. After a refusal it is expected to be
             // null still, and FreeBuffer accepts null, as EnumAlgorithmsTable checks.
             DWORD n = 0; NCryptAlgorithmName *list = nullptr;
             const SECURITY_STATUS s = t.EnumAlgorithms(p, 0, &n, &list, f);
             t.FreeBuffer(list);
             return s; }},
        {"EnumKeys", [](const Table &t, auto p, auto, DWORD f) { NCryptKeyName *n = nullptr; PVOID st = nullptr; return t.EnumKeys(p, nullptr, &n, &st, f); }},
        {"ImportKey", [](const Table &t, auto p, auto, DWORD f) { NCRYPT_KEY_HANDLE k; return t.ImportKey(p, 0, u"RSAPUBLICBLOB", nullptr, &k, buffer, 64, f); }},
        {"ExportKey", [](const Table &t, auto p, auto k, DWORD f) { return t.ExportKey(p, k, 0, u"RSAPUBLICBLOB", nullptr, buffer, 512, &resultSize, f); }},
        {"SignHash", [](const Table &t, auto p, auto k, DWORD f) { return t.SignHash(p, k, nullptr, buffer, 20, buffer, 256, &resultSize, f); }},
        {"VerifySignature", [](const Table &t, auto p, auto k, DWORD f) { return t.VerifySignature(p, k, nullptr, buffer, 20, buffer, 128, f); }},
        {"PromptUser", [](const Table &t, auto p, auto k, DWORD f) { return t.PromptUser(p, k, nullptr, f); }},
        {"NotifyChangeKey", [](const Table &t, auto p, auto, DWORD f) { return t.NotifyChangeKey(p, nullptr, f); }},
        {"SecretAgreement", [](const Table &t, auto p, auto k, DWORD f) { return t.SecretAgreement(p, k, k, nullptr, f); }},
        {"DeriveKey", [](const Table &t, auto p, auto, DWORD f) { return t.DeriveKey(p, 0, nullptr, nullptr, nullptr, 0, nullptr, f); }},
    };
    return calls;
}

// One row of the flag table: an entry, the flags it is given and the evidence of how it answered.
struct FlagCase {
    // A key of Calls(), not necessarily the name of an export.
    const char *entry;
    DWORD flags;
    // Where the flags are acceptable this is the answer of whatever check comes next, not always
    // 0. Encrypt with 0x43 passes its flag test and then fails with NTE_BAD_KEY_STATE because the
    // key is not finalized.
    SECURITY_STATUS expected;
    const char *message; // the line that shows which rule answered; "" for none
};

// GoogleTest uses this operator to print the parameter of a failing case; without it the report
// would show the raw bytes of the struct.
std::ostream &operator<<(std::ostream &os, const FlagCase &c) {
    return os << c.entry << " flags 0x" << std::hex << c.flags;
}

// Despite its name, the rows for Decrypt, ImportKey, SignHash and VerifySignature expect this text
// as well.
const char *kBadFlagsEncrypt = "NTE_BAD_FLAGS: The dwFlags parameter contains a value that is not valid.";

// Many rows combine bits to show which are accepted together or which rule comes first.
// CreatePersistedKey's 0xE0 is 0x20 (machine key), 0x40 (silent) and 0x80 (overwrite), all
// accepted; adding one unknown bit such as 0x100 would be refused. SetProviderProperty's
// 0x40000001 holds both the persist-only bit and the invalid bit 0x1 and expects
// NTE_NOT_SUPPORTED, so the persist-only test has to run before the one for bad flags.
const FlagCase kFlagCases[] = {
    {"OpenKey", 0x40, NTE_BAD_KEYSET, "Key name match not found"}, // the token holds no keys
    {"OpenKey", 0x20, NTE_NOT_SUPPORTED, "NTE_NOT_SUPPORTED:  (dwFlags & NCRYPT_MACHINE_KEY_FLAG) "},
    {"OpenKey", 0x80, NTE_BAD_FLAGS, "NTE_BAD_FLAGS: ((dwFlags & ~(NCRYPT_MACHINE_KEY_FLAG | NCRYPT_SILENT_FLAG)) != 0) "},
    {"CreatePersistedKey", 0xE0, 0, "Validating key file existence"},
    {"CreatePersistedKey", 0x100, NTE_BAD_FLAGS, "NTE_BAD_FLAGS: Only NCRYPT_MACHINE_KEY_FLAG and NCRYPT_OVERWIRTE_KEY_FLAG is acceptable."},
    {"GetProviderProperty", 0x40, 0, ""},
    {"GetProviderProperty", 0x40000000, NTE_BAD_FLAGS, "NTE_BAD_FLAGS: Only NCRYPT_SILENT_FLAG is an acceptable value"},
    {"GetKeyProperty", 0x40000000, NTE_NOT_SUPPORTED, ""},
    {"GetKeyProperty", 0x80000041, 0, "dwProperty = Vexo5KSP_LENGTH_PROPERTY"}, // no other bit is looked at
    {"SetProviderProperty", 0x40, 0, ""},
    {"SetProviderProperty", 0x40000001, NTE_NOT_SUPPORTED, "NTE_NOT_SUPPORTED: NCRYPT_PERSIST_ONLY_FLAG is currently not supported"},
    {"SetProviderProperty", 0x1, NTE_BAD_FLAGS, "NTE_BAD_FLAGS: Only NCRYPT_SILENT_FLAG is currently supported"},
    {"SetKeyProperty", 0xC0000000, NTE_NOT_SUPPORTED, "specified length is invalid"}, // the value 0
    {"SetKeyProperty", 0x40, NTE_BAD_FLAGS, "NTE_BAD_FLAGS: dwFlags contains an invalid flag"},
    {"SetKeyProperty(Security Descr)", 0x40, NTE_NOT_SUPPORTED, ""},
    {"FinalizeKey", 0x248, NTE_SILENT_CONTEXT, "Failed to login. Operation aborted"}, // no PIN cached
    {"FinalizeKey", 0x1, NTE_BAD_FLAGS, "NTE_BAD_FLAGS: Only NCRYPT_NO_KEY_VALIDATION, NCRYPT_WRITE_KEY_TO_LEGACY_STORE_FLAG, and NCRYPT_SILENT_FLAG are acceptable flags."},
    {"DeleteKey", 0x40, 0, ""}, // a record without objects
    {"DeleteKey", 0x80, NTE_BAD_FLAGS, "NTE_BAD_FLAGS: Only NCRYPT_SILENT_FLAG is acceptable"},
    {"Encrypt", 0x43, NTE_BAD_KEY_STATE, kNotFinished}, // one whole block: the length test passes
    {"Encrypt", 0x4, NTE_NOT_SUPPORTED, "NTE_NOT_SUPPORTED: OAEP padding scheme is currently not supported."},
    {"Encrypt", 0x8, NTE_BAD_FLAGS, kBadFlagsEncrypt},
    {"Decrypt", 0x4, NTE_NOT_SUPPORTED, "NTE_NOT_SUPPORTED: OAEP padding scheme is currently not supported."},
    {"Decrypt", 0x80, NTE_BAD_FLAGS, kBadFlagsEncrypt},
    {"IsAlgSupported", 0x40, 0, ""},
    {"IsAlgSupported", 0x1, NTE_BAD_FLAGS, "NTE_BAD_FLAGS: Only NCRYPT_SILENT_FLAG is an acceptable flag"},
    {"EnumAlgorithms", 0x40, 0, ""},
    {"EnumAlgorithms", 0x1, NTE_BAD_FLAGS, "NTE_BAD_FLAGS: Only NCRYPT_SILENT_FLAG or 0 is an acceptable value."},
    {"EnumKeys", 0x40, NTE_NO_MORE_ITEMS, "NTE_NO_MORE_ITEMS"},
    {"EnumKeys", 0x20, NTE_NOT_SUPPORTED, "NTE_NOT_SUPPORTED:  (dwFlags & NCRYPT_MACHINE_KEY_FLAG) "},
    {"EnumKeys", 0x1, NTE_BAD_FLAGS, "NTE_BAD_FLAGS: ((dwFlags & ~(NCRYPT_MACHINE_KEY_FLAG | NCRYPT_SILENT_FLAG)) != 0) "},
    {"ImportKey", 0x4C8, NTE_BAD_DATA, "NTE_BAD_DATA: The blob's magic is not that of its blob type"}, // all zeros
    {"ImportKey", 0x200, NTE_NOT_SUPPORTED, "NTE_NOT_SUPPORTED: NCRYPT_MACHINE_KEY_FLAG and NCRYPT_WRITE_KEY_TO_LEGACY_STORE_FLAG are not supported flags."},
    {"ImportKey", 0x1, NTE_BAD_FLAGS, kBadFlagsEncrypt},
    {"ExportKey", 0x40, NTE_BAD_KEY_STATE, "NTE_BAD_KEY_STATE: Key is not yet finalized"},
    {"ExportKey", 0x2, NTE_BAD_FLAGS, "NTE_BAD_FLAGS: No flags are defined for this function."},
    {"SignHash", 0x42, NTE_BAD_KEY_STATE, kNotFinished},
    {"SignHash", 0x8, NTE_NOT_SUPPORTED, "NTE_NOT_SUPPORTED: PSS padding scheme is currently not supported."},
    {"SignHash", 0x4, NTE_BAD_FLAGS, kBadFlagsEncrypt},
    {"VerifySignature", 0x8, NTE_NOT_SUPPORTED, "NTE_NOT_SUPPORTED: PSS padding scheme is currently not supported."},
    {"VerifySignature", 0x1, NTE_BAD_FLAGS, kBadFlagsEncrypt},
    {"PromptUser", 0xFFFFFFFF, NTE_NOT_SUPPORTED, "NTE_NOT_SUPPORTED: PromptUser is not supported"},
    {"NotifyChangeKey", 0xFFFFFFFF, NTE_NOT_SUPPORTED, "NTE_NOT_SUPPORTED: NotifyChangeKey is not supported"},
    {"SecretAgreement", 0xFFFFFFFF, NTE_NOT_SUPPORTED, "NTE_NOT_SUPPORTED: SecretAgreement is not supported"},
    {"DeriveKey", 0xFFFFFFFF, NTE_NOT_SUPPORTED, "NTE_NOT_SUPPORTED: This version of Vexo5 KSP does not support key derivation."},
};

// InterfaceTest brings the reader and the helpers for child processes and records,
// WithParamInterface brings GetParam(), which hands each test its row.
class FlagTable : public InterfaceTest, public testing::WithParamInterface<FlagCase> {};

} // namespace

// Opens a provider, makes a key record without finalizing it, runs the row's call and then judges
// both the status and the log. The status alone would not do, since different rules can answer
// with the same code.
TEST_P(FlagTable, EntryAnswersItsFlagRule) {
    const FlagCase c = GetParam();
    RunInChild([&] {
        auto provider = Provider::Load();
        ASSERT_TRUE(provider);
        const Table &t = provider->Table();
        NCRYPT_PROV_HANDLE h = 0;
        ASSERT_EQ(OpenProvider(t, h), 0);
        const NCRYPT_KEY_HANDLE key = MakeKeyRecord();
        // Reading the log also empties it. This drops the lines OpenProvider wrote, so that the
        // lines read after the call belong to that call alone.
        CapturedDebugLines();
        EXPECT_EQ(Calls().at(c.entry)(t, h, key, c.flags), c.expected);
        const auto log = CapturedDebugLines();
        // An empty message means that the row names no line to look for; the count of bad-flag
        // lines below is still checked.
        if (*c.message != '\0') {
            EXPECT_TRUE(Contains(log, c.message)) << "missing line: " << c.message;
        }
        // rfind with position 0 tests whether the line begins with the text. A refusal for bad
        // flags has to log exactly one such line, and any other outcome none, which also catches
        // an entry that logs the refusal but returns something else.
        const auto badFlagLines = std::count_if(log.begin(), log.end(), [](const std::string &l) {
            return l.rfind("NTE_BAD_FLAGS", 0) == 0;
        });
        EXPECT_EQ(badFlagLines, c.expected == NTE_BAD_FLAGS ? 1 : 0);
        // A successful DeleteKey has released the record itself.
        if (std::string(c.entry) != "DeleteKey" || c.expected != 0)
            FreeRecord(key);
        EXPECT_EQ(t.FreeProvider(h), 0);
    });
}

// Makes one test of each row, numbered by its position from 0. A row inserted in the middle
// therefore renumbers the tests after it.
INSTANTIATE_TEST_SUITE_P(AllEntries, FlagTable, testing::ValuesIn(kFlagCases));

// ---- algorithms -------------------------------------------------------------

TEST_F(InterfaceTest, EnumAlgorithmsTable) {
    RunInChild([] {
        auto provider = Provider::Load();
        ASSERT_TRUE(provider);
        const Table &t = provider->Table();
        NCRYPT_PROV_HANDLE h = 0;
        ASSERT_EQ(OpenProvider(t, h), 0);
        // 0 sets no restriction; the others ask for kinds of operation. RSA is listed even for
        // kinds it does not serve, such as 0x1 (cipher). 0x24 is the random number bit 0x20
        // together with 0x4 and succeeds, while NCRYPT_RNG_OPERATION alone is refused further
        // down.
        for (DWORD ops : {0u, 0x1u, 0x2u, 0x4u, 0x8u, 0x10u, 0x24u}) {
            DWORD count = 0;
            NCryptAlgorithmName *list = nullptr;
            ASSERT_EQ(t.EnumAlgorithms(h, ops, &count, &list, 0), 0) << ops;
            ASSERT_EQ(count, 1u);
            ASSERT_NE(list, nullptr);
            EXPECT_TRUE(u16::Equal(list->pszName, u"RSA"));
            // Class 3 is asymmetric encryption, and the operations 0x14 are 0x4 (asymmetric
            // encryption) plus 0x10 (signature).
            EXPECT_EQ(list->dwClass, 3u);
            EXPECT_EQ(list->dwAlgOperations, 0x14u);
            EXPECT_EQ(list->dwFlags, 0u);
            // The name lives inside the one block that FreeBuffer releases.
            EXPECT_GT(reinterpret_cast<BYTE *>(list->pszName), reinterpret_cast<BYTE *>(list));
            EXPECT_EQ(t.FreeBuffer(list), 0);
        }
        // 7 is a value no call would answer here. It is checked once, after all the refused calls,
        // and must still be there, so none of them may write a count before it has accepted its
        // arguments.
        DWORD count = 7;
        NCryptAlgorithmName *list = nullptr;
        EXPECT_EQ(t.EnumAlgorithms(h, NCRYPT_RNG_OPERATION, &count, &list, 0), NTE_NOT_SUPPORTED);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(t.EnumAlgorithms(h, 0, nullptr, &list, 0), NTE_INVALID_PARAMETER);
        EXPECT_EQ(t.EnumAlgorithms(h, 0, &count, nullptr, 0), NTE_INVALID_PARAMETER);
        EXPECT_EQ(t.EnumAlgorithms(0, 0, &count, &list, 0), NTE_INVALID_HANDLE);
        EXPECT_EQ(count, 7u);
        EXPECT_EQ(t.FreeBuffer(nullptr), 0);
        const auto log = CapturedDebugLines();
        EXPECT_TRUE(Contains(log, "dwAlgClass is NCRYPT_RNG_OPERATION"));
        EXPECT_TRUE(Contains(log, "NTE_NOT_SUPPORTED: Vexo5 KSP currently supports RSA only."));
        t.FreeProvider(h);
    });
}

// Names are compared exactly: "SHA256" is supported, "sha256" and "RSA " with a trailing blank are
// not. An empty name is merely unsupported, whereas a null one is an invalid parameter.
TEST_F(InterfaceTest, IsAlgSupportedTable) {
    RunInChild([] {
        auto provider = Provider::Load();
        ASSERT_TRUE(provider);
        const Table &t = provider->Table();
        NCRYPT_PROV_HANDLE h = 0;
        ASSERT_EQ(OpenProvider(t, h), 0);
        struct Case {
            const char16_t *alg;
            SECURITY_STATUS expected;
        } cases[] = {
            {u"RSA", 0},          {u"RSA_SIGN", 0},     {u"MD5", 0},     {u"SHA1", 0},
            {u"SHA256", 0},       {u"SHA384", 0},       {u"SHA512", 0},  {u"sha256", NTE_NOT_SUPPORTED},
            {u"RSA ", NTE_NOT_SUPPORTED}, {u"AES", NTE_NOT_SUPPORTED}, {u"", NTE_NOT_SUPPORTED},
            {nullptr, NTE_INVALID_PARAMETER},
        };
        // The label tests for null first because the last row has no name to convert.
        for (const Case &c : cases)
            EXPECT_EQ(t.IsAlgSupported(h, c.alg, 0), c.expected) << (c.alg ? u16::ToUtf8(c.alg) : "NULL");
        EXPECT_EQ(t.IsAlgSupported(0, u"RSA", 0), NTE_INVALID_HANDLE);
        EXPECT_TRUE(Contains(CapturedDebugLines(), "NTE_NOT_SUPPORTED: AES is not a supported algorithm"));
        t.FreeProvider(h);
    });
}

// ---- handle checks ---------------------------------------------------------

TEST_F(InterfaceTest, InvalidHandlesAreRefusedByEveryEntry) {
    // The flags are 0 in all these calls, so no flag rule can answer in place of the handle check.
    // PromptUser, NotifyChangeKey, SecretAgreement and DeriveKey are left out of both lists: they
    // answer NTE_NOT_SUPPORTED, and ExitLinesOfEachKind calls two of them with null handles.
    RunInChild([] {
        auto provider = Provider::Load();
        ASSERT_TRUE(provider);
        const Table &t = provider->Table();
        NCRYPT_PROV_HANDLE good = 0;
        ASSERT_EQ(OpenProvider(t, good), 0);
        const NCRYPT_KEY_HANDLE goodKey = MakeKeyRecord();
        const NCRYPT_PROV_HANDLE wrongTag = MakeWrongTagProviderRecord();
        auto *shortKey = reinterpret_cast<ksp::KspKey *>(MakeKeyRecord());
        // A record states its own length. One byte less is the smallest deviation, so the check
        // has to compare the length exactly and not just for being plausible.
        shortKey->cbLength -= 1;
        const NCRYPT_KEY_HANDLE shortKeyHandle = reinterpret_cast<NCRYPT_KEY_HANDLE>(shortKey);

        // The callables of these entries ignore the key handle, so the good key passed to them
        // below has no influence on the answer.
        const std::vector<std::string> providerOnly = {"OpenKey", "CreatePersistedKey", "GetProviderProperty",
                                                       "SetProviderProperty", "IsAlgSupported", "EnumAlgorithms",
                                                       "EnumKeys", "ImportKey"};
        // These take both handles. Each is tried with one bad handle at a time, the other being
        // good, so that the refusal can be put down to that handle.
        const std::vector<std::string> withKey = {"GetKeyProperty", "SetKeyProperty", "FinalizeKey", "DeleteKey",
                                                  "Encrypt", "Decrypt", "ExportKey", "SignHash", "VerifySignature"};
        for (const auto &name : providerOnly) {
            EXPECT_EQ(Calls().at(name)(t, 0, goodKey, 0), NTE_INVALID_HANDLE) << name;
            EXPECT_EQ(Calls().at(name)(t, wrongTag, goodKey, 0), NTE_INVALID_HANDLE) << name;
        }
        for (const auto &name : withKey) {
            EXPECT_EQ(Calls().at(name)(t, wrongTag, goodKey, 0), NTE_INVALID_HANDLE) << name;
            EXPECT_EQ(Calls().at(name)(t, good, 0, 0), NTE_INVALID_HANDLE) << name;
            EXPECT_EQ(Calls().at(name)(t, good, shortKeyHandle, 0), NTE_INVALID_HANDLE) << name;
        }
        // FreeKey and FreeProvider have no callable in Calls(), so they are tried here directly.
        // Both have to refuse the handle and leave its record alone, as the test releases it
        // itself below.
        EXPECT_EQ(t.FreeKey(good, shortKeyHandle), NTE_INVALID_HANDLE);
        EXPECT_EQ(t.FreeProvider(wrongTag), NTE_INVALID_HANDLE);
        // A good key record is released by FreeKey.
        EXPECT_EQ(t.FreeKey(good, goodKey), 0);
        // The provider refused these two records and so did not release them; they still belong to
        // the test.
        FreeRecord(wrongTag);
        FreeRecord(shortKeyHandle);
        EXPECT_EQ(t.FreeProvider(good), 0);
    });
}

// ---- log framing ------------------------------------------------------------

TEST_F(InterfaceTest, ExitLinesOfEachKind) {
    // Checks the complete log of four calls, from the opening rule of 66 equal signs to the
    // closing one. The exit line differs from entry to entry: with a status after a colon, with a
    // status directly after the word, without a status, or just the entry's name again.
    RunInChild([] {
        auto provider = Provider::Load();
        ASSERT_TRUE(provider);
        const Table &t = provider->Table();
        NCRYPT_PROV_HANDLE h = 0;
        ASSERT_EQ(OpenProvider(t, h), 0);
        const std::string framing(66, '=');
        struct Case {
            // Deferred, so that the log can be emptied right before the call is made.
            std::function<void()> call;
            std::vector<std::string> lines; // the whole frame
        } cases[] = {
            {[&] { t.FreeBuffer(nullptr); },
             {framing, "Vexo5KSPFreeBuffer - Entry", "pvInput: 0x00000000", "Vexo5KSPFreeBuffer - Exit: 0x00000000",
              framing + "\n\n"}},
            {[&] { NCRYPT_KEY_HANDLE k; t.OpenKey(h, &k, u"K", 4, 0); },
             {framing, "Vexo5KSPOpenKey - Entry", "hProvider       : " + [&] {
                  // The provider handle differs between runs, so its text is built here: cut to
                  // its low 32 bits and printed as eight digits. With "0x" and the closing zero
                  // that takes 11 of the 16 bytes.
                  char hex[16]; std::snprintf(hex, sizeof hex, "0x%08X", static_cast<uint32_t>(h)); return std::string(hex); }(),
              "phKey           : " /* checked by prefix below */, "pszKeyName      : K",
              "dwLegacyKeySpec : 0x00000004", "dwFlags         : 0x00000000",
              "NTE_INVALID_PARAMETER: ((dwLegacyKeySpec & ~(AT_KEYEXCHANGE | AT_SIGNATURE)) != 0) ",
              "Vexo5KSPOpenKey - Exit0x80090027", framing + "\n\n"}},
            {[&] { t.SecretAgreement(0, 0, 0, nullptr, 0); },
             {framing, "Vexo5KSPSecretAgreement - Entry", "NTE_NOT_SUPPORTED: SecretAgreement is not supported",
              "Vexo5KSPSecretAgreement - Exit", framing + "\n\n"}},
            {[&] { t.PromptUser(0, 0, nullptr, 0); },
             {framing, "Vexo5KSPPromptUser", "NTE_NOT_SUPPORTED: PromptUser is not supported", "Vexo5KSPPromptUser",
              framing + "\n\n"}},
        };
        for (const Case &c : cases) {
            // Throws away what opening the provider or the previous case logged; otherwise the
            // line count below would be wrong.
            CapturedDebugLines();
            c.call();
            const auto log = CapturedDebugLines();
            // Has to come before the loop, which uses one index for both lists. lines[1] carries
            // the name of the entry and so tells the failing case.
            ASSERT_EQ(log.size(), c.lines.size()) << c.lines[1];
            // Each expected text only has to begin the logged line. That allows for the phKey
            // line, which goes on with an address that cannot be known beforehand, but it also
            // means that extra text at the end of any other line goes unnoticed.
            for (std::size_t i = 0; i < log.size(); ++i)
                EXPECT_EQ(log[i].rfind(c.lines[i], 0), 0u) << "line " << i << ": " << log[i];
        }
        t.FreeProvider(h);
    });
}
