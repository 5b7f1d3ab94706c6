/*
 * Exercises the library's key and value calls, then the store files behind them, mostly in the
 * fresh folder that RegistryTest names through the environment. A typical case creates a key,
 * writes through the returned Key, opens it again and compares contents and status codes. Later
 * cases go beneath the calls: they check permissions, plant leftover files or replace HKCU-64.reg,
 * and see how the next call answers. SealHiveBody lets one of them build a file with a sound
 * checksum but a wrong form. Root lookup and text conversion are tested without the fixture.
 */
#include "HiveData.h"
#include "Registry.h"
#include "RegistryTestFolder.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

using namespace tovrik::registry;

namespace {

const std::u16string kSdkKey = u"SOFTWARE\\Tarvello Ltd.\\Vexo5 SDK";

// Takes ints so that character literals and numbers such as 0xE9 can share one list; each is then
// narrowed to a byte.
std::vector<uint8_t> Bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> out;
    for (int b : list) out.push_back(static_cast<uint8_t>(b));
    return out;
}

// Asks twice, as Win32 callers do: the first call has no buffer and yields the size, the second
// passes that size as the capacity. EXPECT is used because ASSERT cannot appear in a function that
// returns a value.
std::vector<uint8_t> RawValue(const Key& key, const std::u16string& name, uint32_t* type = nullptr)
{
    uint32_t size = 0;
    EXPECT_EQ(QueryValue(key, name, type, nullptr, &size), ERROR_SUCCESS);
    std::vector<uint8_t> data(size);
    EXPECT_EQ(QueryValue(key, name, nullptr, data.data(), &size), ERROR_SUCCESS);
    return data;
}

// Reads in binary so that the bytes compare exactly. A file that cannot be opened yields an empty
// string.
std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST_F(RegistryTest, KeyAndValueNamesIgnoreCaseAndKeepTheirSpelling)
{
    Key created;
    // Creates the missing parent SOFTWARE on the way, which is enumerated further down.
    ASSERT_EQ(CreateKey(Hive::LocalMachine, kSdkKey, View::Default, created), ERROR_SUCCESS);
    ASSERT_EQ(SetString(created, u"PINCACHE", u"00000001"), ERROR_SUCCESS);

    Key opened;
    ASSERT_EQ(OpenKey(Hive::LocalMachine, u"software\\TARVELLO LTD.\\vexo5 sdk", View::Default, opened), ERROR_SUCCESS);
    EXPECT_EQ(opened.GetPath(), kSdkKey);   // the stored spelling, not the caller's
    std::u16string text;
    ASSERT_EQ(GetString(opened, u"pinCache", text), ERROR_SUCCESS);
    EXPECT_EQ(text, u"00000001");

    // Writing through another spelling replaces the value and keeps the first name.
    ASSERT_EQ(SetString(opened, u"pincache", u"00000000"), ERROR_SUCCESS);
    std::vector<std::u16string> names;
    ASSERT_EQ(EnumValues(opened, names), ERROR_SUCCESS);
    EXPECT_EQ(names, std::vector<std::u16string>{u"PINCACHE"});

    // Creating under another spelling opens the same key.
    Key again;
    // Starts as true so that the false checked below must have been written by CreateKey.
    bool isNew = true;
    ASSERT_EQ(CreateKey(Hive::LocalMachine, u"Software\\Tarvello Ltd.\\Vexo5 SDK", View::Default, again, &isNew), ERROR_SUCCESS);
    EXPECT_FALSE(isNew);
    Key software;
    ASSERT_EQ(OpenKey(Hive::LocalMachine, u"SOFTWARE", View::Default, software), ERROR_SUCCESS);
    ASSERT_EQ(EnumKeys(software, names), ERROR_SUCCESS);
    // A second entry here would mean that the other spelling had made a second key. The vector
    // still held "PINCACHE" before the call, so this also shows that enumeration replaces old
    // contents.
    EXPECT_EQ(names, std::vector<std::u16string>{u"Tarvello Ltd."});

    // Only ASCII letters fold: "É" and "é" are different names.
    ASSERT_EQ(SetDword(opened, u"\u00C9", 1), ERROR_SUCCESS);
    uint32_t value = 0;
    EXPECT_EQ(GetDword(opened, u"\u00E9", value), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, ViewsAndHivesAreSeparateTrees)
{
    struct Place {
        Hive hive;
        View view;
        const char16_t* text;
    };
    // All four places are written before any is read. If two shared a tree, the later text would
    // replace the earlier one: with the view ignored, "machine 32" would read back as "machine
    // 64".
    const Place places[] = {{Hive::LocalMachine, View::Wow64_32, u"machine 32"},
                            {Hive::LocalMachine, View::Wow64_64, u"machine 64"},
                            {Hive::CurrentUser, View::Wow64_32, u"user 32"},
                            {Hive::CurrentUser, View::Wow64_64, u"user 64"}};
    for (const auto& place : places) {
        Key key;
        ASSERT_EQ(CreateKey(place.hive, kSdkKey, place.view, key), ERROR_SUCCESS);
        ASSERT_EQ(SetString(key, u"Where", place.text), ERROR_SUCCESS);
    }
    for (const auto& place : places) {
        Key key;
        ASSERT_EQ(OpenKey(place.hive, kSdkKey, place.view, key), ERROR_SUCCESS);
        std::u16string text;
        ASSERT_EQ(GetString(key, u"Where", text), ERROR_SUCCESS);
        EXPECT_EQ(text, place.text);
    }
    // The program's own view is the 64-bit one.
    Key own;
    ASSERT_EQ(OpenKey(Hive::LocalMachine, kSdkKey, View::Default, own), ERROR_SUCCESS);
    EXPECT_EQ(own.GetView(), View::Wow64_64);
    std::u16string text;
    ASSERT_EQ(GetString(own, u"Where", text), ERROR_SUCCESS);
    EXPECT_EQ(text, u"machine 64");

    // A key made in one view does not appear in the other.
    Key only64;
    ASSERT_EQ(CreateKey(Hive::LocalMachine, u"SOFTWARE\\Only64", View::Wow64_64, only64), ERROR_SUCCESS);
    Key missing;
    EXPECT_EQ(OpenKey(Hive::LocalMachine, u"SOFTWARE\\Only64", View::Wow64_32, missing), ERROR_FILE_NOT_FOUND);
    // The failed open must leave the Key without a handle.
    EXPECT_FALSE(missing.IsOpen());
}

TEST_F(RegistryTest, QueryValueFollowsTheWin32SizeRules)
{
    Key key;
    ASSERT_EQ(CreateKey(Hive::CurrentUser, kSdkKey, View::Default, key), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key, u"KSPDIR", u"C:\\Logs\\KSP.LOG"), ERROR_SUCCESS);
    // "C:\Logs\KSP.LOG" has 15 UTF-16 units; with the NUL that makes 16 units, or 32 bytes.
    const uint32_t needed = (15 + 1) * 2;   // UTF-16 with its NUL

    uint32_t type = 0, size = 0;
    // No buffer: the size needed, and the type.
    ASSERT_EQ(QueryValue(key, u"KSPDIR", &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, needed);
    // Neither buffer nor size: only whether the value exists.
    EXPECT_EQ(QueryValue(key, u"KSPDIR", nullptr, nullptr, nullptr), ERROR_SUCCESS);

    // The cases lie around the 32 bytes needed: nothing, one byte short, an exact fit and ten
    // bytes spare.
    struct Case {
        uint32_t offered;
        LSTATUS expected;
    };
    for (const Case c : {Case{0, ERROR_MORE_DATA}, Case{needed - 1, ERROR_MORE_DATA}, Case{needed, ERROR_SUCCESS},
                         Case{needed + 10, ERROR_SUCCESS}}) {
        // One byte more than is offered to the call, filled with a marker. It gives the zero-size
        // case a valid address, and in the exact case buffer[32] is the guard byte just past the
        // value.
        std::vector<uint8_t> buffer(c.offered + 1, 0xEE);
        // The size goes in as capacity and comes out as the length needed, so it has to be set
        // again in each round.
        size = c.offered;
        type = 0;
        EXPECT_EQ(QueryValue(key, u"KSPDIR", &type, buffer.data(), &size), c.expected) << c.offered;
        // The needed size is reported on both outcomes: a caller that offered 31 learns that 32
        // will do.
        EXPECT_EQ(size, needed) << c.offered;
        EXPECT_EQ(type, REG_SZ) << c.offered;
        if (c.expected == ERROR_MORE_DATA) {
            EXPECT_EQ(buffer[0], 0xEE) << "a short buffer stays untouched";
        } else {
            EXPECT_EQ(buffer[0], 'C');
            // The last byte belongs to the terminating NUL, so the terminator is copied as part of
            // the value.
            EXPECT_EQ(buffer[needed - 1], 0);
            EXPECT_EQ(buffer[needed], 0xEE) << "nothing written past the value";
        }
    }
    // A buffer without its size is refused.
    uint8_t buffer[64];
    EXPECT_EQ(QueryValue(key, u"KSPDIR", nullptr, buffer, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, TypesAreStoredInThePlatformByteFormat)
{
    Key key;
    ASSERT_EQ(CreateKey(Hive::LocalMachine, kSdkKey, View::Default, key), ERROR_SUCCESS);
    // The literal is split because a hex escape takes as many hex digits as follow: "\xA9A" would
    // be read as one escape. The string_view selects the UTF-8 overload.
    ASSERT_EQ(SetString(key, u"Sz", std::string_view("\xC3\xA9" "A")), ERROR_SUCCESS);   // "éA" in UTF-8
    ASSERT_EQ(SetDword(key, u"Dword", 0x11223344), ERROR_SUCCESS);
    ASSERT_EQ(SetMultiString(key, u"Aliases", std::vector<std::u16string>{u"a", u"bc"}), ERROR_SUCCESS);
    ASSERT_EQ(SetMultiString(key, u"Empty", std::vector<std::u16string>{}), ERROR_SUCCESS);

    uint32_t type = 0;
    // The two UTF-8 bytes of "é" become the single unit 0x00E9, stored low byte first, so two
    // characters and a NUL take six bytes.
    EXPECT_EQ(RawValue(key, u"Sz", &type), Bytes({0xE9, 0, 'A', 0, 0, 0}));
    EXPECT_EQ(type, REG_SZ);
    // Little-endian: the lowest byte, 0x44, comes first.
    EXPECT_EQ(RawValue(key, u"Dword", &type), Bytes({0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(type, REG_DWORD);
    // Each entry ends in its own NUL and one more NUL ends the list: "a" takes 4 bytes, "bc" takes
    // 6 and the final NUL 2, 12 in all.
    EXPECT_EQ(RawValue(key, u"Aliases", &type), Bytes({'a', 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0}));
    EXPECT_EQ(type, REG_MULTI_SZ);

    std::string utf8;
    ASSERT_EQ(GetString(key, u"Sz", utf8), ERROR_SUCCESS);
    EXPECT_EQ(utf8, "\xC3\xA9" "A");
    uint32_t number = 0;
    ASSERT_EQ(GetDword(key, u"Dword", number), ERROR_SUCCESS);
    EXPECT_EQ(number, 0x11223344u);
    std::vector<std::u16string> entries;
    ASSERT_EQ(GetMultiString(key, u"Aliases", entries), ERROR_SUCCESS);
    EXPECT_EQ(entries, (std::vector<std::u16string>{u"a", u"bc"}));
    // entries still holds "a" and "bc" from the call above, so an empty result shows that the
    // getter clears what it was given.
    ASSERT_EQ(GetMultiString(key, u"Empty", entries), ERROR_SUCCESS);
    EXPECT_TRUE(entries.empty());

    // Typed getters refuse other types; a DWORD must be four bytes.
    EXPECT_EQ(GetDword(key, u"Sz", number), ERROR_UNSUPPORTED_TYPE);
    EXPECT_EQ(GetString(key, u"Dword", utf8), ERROR_UNSUPPORTED_TYPE);
    EXPECT_EQ(GetMultiString(key, u"Sz", entries), ERROR_UNSUPPORTED_TYPE);
    const uint8_t three[] = {1, 2, 3};
    EXPECT_EQ(SetValue(key, u"Short", REG_DWORD, three, 3), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SetValue(key, u"Short", REG_BINARY, three, 3), ERROR_SUCCESS);
    // The stored type decides, not only the length: these bytes went in as REG_BINARY.
    EXPECT_EQ(GetDword(key, u"Short", number), ERROR_UNSUPPORTED_TYPE);
    // An empty entry is just a NUL, which in this format marks the end of the list, so "b" would
    // be lost to a reader that stops there.
    EXPECT_EQ(SetMultiString(key, u"Gap", std::vector<std::u16string>{u"a", u"", u"b"}), ERROR_INVALID_PARAMETER);
    // A null pointer is refused because the size claims two bytes. Null with size 0 is a valid
    // empty value, as a later test stores one.
    EXPECT_EQ(SetValue(key, u"Null", REG_SZ, nullptr, 2), ERROR_INVALID_PARAMETER);

    // Strings written raw without their NUL, or with an odd length, still read.
    const uint8_t raw[] = {'O', 0, 'K', 0, 'x'};
    // Five bytes hold two whole units, "O" and "K"; the odd fifth byte is ignored when the text is
    // read.
    ASSERT_EQ(SetValue(key, u"Raw", REG_SZ, raw, sizeof raw), ERROR_SUCCESS);
    std::u16string text;
    ASSERT_EQ(GetString(key, u"Raw", text), ERROR_SUCCESS);
    EXPECT_EQ(text, u"OK");
}

TEST_F(RegistryTest, MissingKeysAndValuesAnswerTheWindowsCodes)
{
    Key key;
    EXPECT_EQ(OpenKey(Hive::LocalMachine, kSdkKey, View::Default, key), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(std::filesystem::exists(root_)) << "opening never creates anything";
    uint32_t size = 0;
    // GetValue opens and queries in one call, so a missing key and a missing value give the same
    // code.
    EXPECT_EQ(GetValue(Hive::LocalMachine, kSdkKey, View::Default, u"PINCACHE", nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);

    ASSERT_EQ(CreateKey(Hive::LocalMachine, kSdkKey, View::Default, key), ERROR_SUCCESS);
    EXPECT_EQ(QueryValue(key, u"Nothing", nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DeleteValue(key, u"Nothing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DeleteKey(Hive::LocalMachine, u"SOFTWARE\\Nothing", View::Default), ERROR_FILE_NOT_FOUND);
    // SOFTWARE still holds the "Tarvello Ltd." branch; DeleteKey takes leaves only, and DeleteTree
    // below is the call that removes a whole branch.
    EXPECT_EQ(DeleteKey(Hive::LocalMachine, u"SOFTWARE", View::Default), ERROR_ACCESS_DENIED) << "has sub-keys";
    EXPECT_EQ(DeleteKey(Hive::LocalMachine, u"", View::Default), ERROR_ACCESS_DENIED) << "the root stays";

    // A key without a handle, a moved-from key and a closed key.
    Key none;
    EXPECT_EQ(SetDword(none, u"x", 1), ERROR_INVALID_HANDLE);
    // The move hands the handle over: the source then answers like a Key that was never opened,
    // while the target goes on working.
    Key moved = std::move(key);
    EXPECT_EQ(SetDword(key, u"x", 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetDword(moved, u"x", 1), ERROR_SUCCESS);

    // A key deleted while open, even when re-created under the same path.
    ASSERT_EQ(DeleteTree(Hive::LocalMachine, u"SOFTWARE\\Tarvello Ltd.", View::Default), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(moved, u"x", 2), ERROR_KEY_DELETED);
    Key recreated;
    ASSERT_EQ(CreateKey(Hive::LocalMachine, kSdkKey, View::Default, recreated), ERROR_SUCCESS);
    uint32_t value = 0;
    // The path exists again at this point, yet the old handle must not attach itself to the new
    // key. A handle therefore stands for the key it was opened on, not for whatever now has that
    // path.
    EXPECT_EQ(GetDword(moved, u"x", value), ERROR_KEY_DELETED);
    EXPECT_EQ(GetDword(recreated, u"x", value), ERROR_FILE_NOT_FOUND) << "the tree went with its values";
    // Closing changes the answer from ERROR_KEY_DELETED to ERROR_INVALID_HANDLE, because there is
    // no longer a handle to have lost its key.
    moved.Close();
    EXPECT_EQ(GetDword(moved, u"x", value), ERROR_INVALID_HANDLE);

    // DeleteKey removes a leaf; DeleteValue removes one value.
    ASSERT_EQ(SetDword(recreated, u"x", 3), ERROR_SUCCESS);
    // Deletion folds case as well: "X" removes the value set as "x".
    ASSERT_EQ(DeleteValue(recreated, u"X"), ERROR_SUCCESS);
    EXPECT_EQ(GetDword(recreated, u"x", value), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DeleteKey(Hive::LocalMachine, u"software\\tarvello ltd.\\vexo5 sdk", View::Default), ERROR_SUCCESS);
    EXPECT_EQ(OpenKey(Hive::LocalMachine, kSdkKey, View::Default, key), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, SubKeysOpenRelativeToTheirParent)
{
    Key deep;
    ASSERT_EQ(CreateKey(Hive::CurrentUser, u"\\A\\\\B\\C\\", View::Default, deep), ERROR_SUCCESS);
    EXPECT_EQ(deep.GetPath(), u"A\\B\\C") << "outer and doubled backslashes are dropped";
    Key a, c;
    ASSERT_EQ(OpenKey(Hive::CurrentUser, u"a", View::Default, a), ERROR_SUCCESS);
    ASSERT_EQ(OpenKey(a, u"b\\c", c), ERROR_SUCCESS);
    EXPECT_EQ(c.GetPath(), u"A\\B\\C");
    // A is the parent of B only, and a relative path is not searched for deeper down, so "c"
    // directly under A is missing.
    EXPECT_EQ(OpenKey(a, u"c", c), ERROR_FILE_NOT_FOUND);
    // One more than the 255 characters that Windows allows in a key name.
    EXPECT_EQ(CreateKey(Hive::CurrentUser, std::u16string(256, u'k'), View::Default, c), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, NamesAndDataSurviveTheFileWhateverTheirCharacters)
{
    // The last component is "tab", a tab character and "here": the doubled backslash is the
    // separator, while the single one before "there" begins a tab escape. Percent sign, spaces and
    // non-ASCII letters are also in the path.
    const std::u16string path = u"SOFTWARE\\100% sure \u00E9\u20AC\\tab\there";
    // Names that could confuse a text format: the empty name, a bare percent sign, a space,
    // something that looks like an escape already, a character needing a surrogate pair, and a
    // lone hyphen.
    const std::u16string names[] = {u"", u"%", u"with space", u"%0041", u"\u00FF\U0001F600", u"-"};
    Key key;
    ASSERT_EQ(CreateKey(Hive::CurrentUser, path, View::Default, key), ERROR_SUCCESS);
    // The data differs for each name, so a value filed under the wrong name would show.
    for (const auto& name : names) ASSERT_EQ(SetString(key, name, name + u"!"), ERROR_SUCCESS);
    ASSERT_EQ(SetValue(key, u"empty", REG_BINARY, nullptr, 0), ERROR_SUCCESS);

    Key reopened;
    ASSERT_EQ(OpenKey(Hive::CurrentUser, path, View::Default, reopened), ERROR_SUCCESS);
    std::vector<std::u16string> enumerated;
    ASSERT_EQ(EnumValues(reopened, enumerated), ERROR_SUCCESS);
    // The extra one is the zero-length value named "empty", set last.
    ASSERT_EQ(enumerated.size(), std::size(names) + 1);
    for (size_t i = 0; i < std::size(names); ++i) {
        // Enumeration is expected in the order in which the values were set.
        EXPECT_EQ(enumerated[i], names[i]);
        std::u16string text;
        ASSERT_EQ(GetString(reopened, names[i], text), ERROR_SUCCESS);
        EXPECT_EQ(text, names[i] + u"!");
    }
    // Starts at 99 so that the zero must come from the call.
    uint32_t size = 99;
    EXPECT_EQ(QueryValue(reopened, u"empty", nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 0u);
}

TEST_F(RegistryTest, TheStoreIsPrivateAndAReadOnlyHiveRefusesChanges)
{
    Key key;
    ASSERT_EQ(CreateKey(Hive::LocalMachine, kSdkKey, View::Default, key), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, u"Kept", 7), ERROR_SUCCESS);
    struct stat st {};
    ASSERT_EQ(::stat(root_.c_str(), &st), 0);
    // The mask keeps only the permission bits: the folder is open to its owner alone, and the hive
    // file below is readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((root_ / "HKLM-64.reg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A machine hive the user may not write (as without administrator rights).
    ASSERT_EQ(::chmod((root_ / "HKLM-64.reg").c_str(), 0400), 0);
    // The handle was opened while the file was still writable, so the refusal has to come at the
    // time of the write.
    EXPECT_EQ(SetDword(key, u"Kept", 8), ERROR_ACCESS_DENIED);
    Key other;
    EXPECT_EQ(CreateKey(Hive::LocalMachine, u"SOFTWARE\\New", View::Default, other), ERROR_ACCESS_DENIED);
    uint32_t value = 0;
    ASSERT_EQ(GetDword(key, u"Kept", value), ERROR_SUCCESS) << "still readable";
    EXPECT_EQ(value, 7u);
    // The other hives are not affected.
    EXPECT_EQ(CreateKey(Hive::CurrentUser, kSdkKey, View::Default, other), ERROR_SUCCESS);
}

// Each damage to the HKCU hive file; every call on that hive then answers
// ERROR_BADDB and leaves the path exactly as the damage left it.
// A writer killed between writing its temporary file and renaming it leaves
// the file behind; the next writer removes it, and nothing else.
TEST_F(RegistryTest, AKilledWritersTemporaryFileIsRemovedByTheNextWriter)
{
    Key key;
    ASSERT_EQ(CreateKey(Hive::CurrentUser, kSdkKey, View::Default, key), ERROR_SUCCESS);
    // Begins like a hive but stops after a key line, with no end line.
    const std::string cut = "tovrik-registry 2\nnext 2\nkey 0 %\n";   // a write cut short
    // Each is a hive file's name, a dot and six letters or digits. They belong to three different
    // hives, while the write below goes to HKCU-64 only, so one writer clears up for the others
    // too.
    const char* leftovers[] = {"HKCU-64.reg.Ab12Cd", "HKLM-32.reg.zzzzzz", "HKCU-32.reg.000000"};
    // Near misses that must stay: no hive name, a suffix of four characters, one of seven, and one
    // of six with a hyphen in it.
    const char* others[] = {"notes.txt", "HKCU-64.reg.keep", "HKCU-64.reg.Ab12Cd7", "HKCU-64.reg.Ab-2Cd"};
    for (const char* name : leftovers) std::ofstream(root_ / name) << cut;
    for (const char* name : others) std::ofstream(root_ / name) << cut;
    ASSERT_EQ(::mkdir((root_ / "HKLM-64.reg.folder").c_str(), 0700), 0);   // not a file: left alone

    // Any successful write would do here; the key was made before the leftovers were planted, so
    // this is the first write to meet them.
    ASSERT_EQ(SetString(key, u"After", u"kill"), ERROR_SUCCESS);
    for (const char* name : leftovers) EXPECT_FALSE(std::filesystem::exists(root_ / name)) << name;
    for (const char* name : others) EXPECT_TRUE(std::filesystem::exists(root_ / name)) << name;
    EXPECT_TRUE(std::filesystem::is_directory(root_ / "HKLM-64.reg.folder"));
    std::u16string text;
    ASSERT_EQ(GetString(key, u"After", text), ERROR_SUCCESS);
    EXPECT_EQ(text, u"kill");
}

TEST_F(RegistryTest, ADamagedHiveIsRefusedAndNeverRewritten)
{
    const std::filesystem::path hive = root_ / "HKCU-64.reg";
    const std::u16string kspKey = u"SOFTWARE\\Microsoft\\Cryptography\\Providers\\Vexo KSP";
    {
        Key key;
        ASSERT_EQ(CreateKey(Hive::CurrentUser, kspKey, View::Default, key), ERROR_SUCCESS);
        ASSERT_EQ(SetString(key, u"Image", u"C:\\Windows\\system32\\vexoksp.dll"), ERROR_SUCCESS);
        Key sub;
        // A sub-key gives the file a key line after the "Image" value, so the cut at a line
        // boundary drops a whole key and leaves the value intact.
        ASSERT_EQ(CreateKey(Hive::CurrentUser, kspKey + u"\\UM", View::Default, sub), ERROR_SUCCESS);
    }
    const std::string whole = ReadFile(hive);
    // Searching with the leading newline finds only line starts; adding 1 steps past it, so a cut
    // here keeps the previous line complete.
    const size_t lastKeyLine = whole.rfind("\nkey ") + 1;
    // Thirty bytes past the start of the word "value" lands within the first value's line, well
    // before its end.
    const size_t insideValue = whole.find("value ") + 30;
    const size_t endLine = whole.rfind("\nend ") + 1;

    struct Damage {
        const char* what;
        std::function<void()> make;
    };
    auto writeHive = [&](const std::string& text) {
        // Whatever the last round left must go first: opening a fifo for writing would wait for a
        // reader, a folder cannot be opened as a file, and a link would send the text to its
        // target.
        std::filesystem::remove_all(hive);
        std::ofstream(hive, std::ios::binary) << text;
    };
    // A changed hex digit still parses; only the checksum can tell.
    auto changed = whole;
    // Changes '0' to '1' and anything else to '0', so the byte is certain to differ while the file
    // keeps its length.
    changed[insideValue] = changed[insideValue] == '0' ? '1' : '0';
    const Damage damages[] = {
        {"empty", [&] { writeHive(""); }},
        {"cut at a line boundary", [&] { writeHive(whole.substr(0, lastKeyLine)); }},
        {"cut inside a value", [&] { writeHive(whole.substr(0, insideValue)); }},
        {"cut before the end line", [&] { writeHive(whole.substr(0, endLine)); }},
        {"cut inside the end line", [&] { writeHive(whole.substr(0, whole.size() - 10)); }},
        {"last newline missing", [&] { writeHive(whole.substr(0, whole.size() - 1)); }},
        {"one byte changed", [&] { writeHive(changed); }},
        {"lines after the end", [&] { writeHive(whole + "key 9 X\n"); }},
        // Sound checksum, but a blank line the writer never puts there.
        {"sealed in a form never written", [&] {
             // The blank line is added before sealing, so the checksum covers it and only a check
             // of the form itself can refuse the file.
             writeHive(tovrik::registry::detail::SealHiveBody(whole.substr(0, endLine) + "\n"));
         }},
        {"fifo", [&] { std::filesystem::remove_all(hive); ASSERT_EQ(::mkfifo(hive.c_str(), 0600), 0); }},
        {"folder", [&] { std::filesystem::remove_all(hive); std::filesystem::create_directory(hive); }},
        {"link to a whole hive", [&] {
             writeHive(whole);
             // The target is moved out of the store folder, so the directory listing below sees
             // just the link.
             std::filesystem::rename(hive, folder_ / "elsewhere.reg");
             std::filesystem::create_symlink(folder_ / "elsewhere.reg", hive);
         }},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.what);
        damage.make();
        // symlink_status looks at the path itself; status would follow the link and report a
        // regular file.
        const auto before = std::filesystem::symlink_status(hive).type();
        // Contents are read for regular files only, since opening a fifo with no writer would
        // block the test.
        const std::string contents = before == std::filesystem::file_type::regular ? ReadFile(hive) : "";

        Key key;
        EXPECT_EQ(OpenKey(Hive::CurrentUser, kspKey, View::Default, key), ERROR_BADDB);
        uint32_t size = 0;
        EXPECT_EQ(GetValue(Hive::CurrentUser, kspKey, View::Default, u"Image", nullptr, nullptr, &size), ERROR_BADDB);
        // Writers are tried as well as readers, because a writer that took the damaged file for an
        // empty hive would replace it.
        EXPECT_EQ(CreateKey(Hive::CurrentUser, kspKey + u"\\New", View::Default, key), ERROR_BADDB);
        EXPECT_EQ(DeleteTree(Hive::CurrentUser, kspKey, View::Default), ERROR_BADDB);

        EXPECT_EQ(std::filesystem::symlink_status(hive).type(), before);
        if (before == std::filesystem::file_type::regular) {
            EXPECT_EQ(ReadFile(hive), contents);
        }
        if (before == std::filesystem::file_type::symlink) {
            // The link's target must be unchanged too: refusing the link includes not writing
            // through it.
            EXPECT_EQ(ReadFile(folder_ / "elsewhere.reg"), whole);
        }
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(root_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{".lock", "HKCU-64.reg"})) << "no temporary file is left";
        // The other view of the same hive is a file of its own and still works.
        EXPECT_EQ(CreateKey(Hive::CurrentUser, kspKey, View::Wow64_32, key), ERROR_SUCCESS);
        // Removes the 32-bit hive just made, so that the next round's listing again holds two
        // names.
        std::filesystem::remove(root_ / "HKCU-32.reg");
    }
}

TEST(RegistryRoot, FollowsTheEnvironment)
{
    ::setenv("TOVRIK_REGISTRY_DIR", "/tmp/explicit", 1);
    ::setenv("XDG_DATA_HOME", "/tmp/xdg", 1);
    // The explicit folder wins over XDG_DATA_HOME and is used as given; the two fallbacks below
    // have "tovrik/registry" appended.
    EXPECT_EQ(RootDirectory(), "/tmp/explicit");
    ::unsetenv("TOVRIK_REGISTRY_DIR");
    EXPECT_EQ(RootDirectory(), "/tmp/xdg/tovrik/registry");
    ::setenv("XDG_DATA_HOME", "relative", 1);   // not absolute: ignored
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(RootDirectory(), "/home/someone/.local/share/tovrik/registry");
    ::unsetenv("XDG_DATA_HOME");
}

TEST(RegistryText, Utf8AndUtf16ConvertBothWays)
{
    // The four characters take one, two, three and four bytes in UTF-8; the last is a surrogate
    // pair in UTF-16.
    const std::u16string text = u"a\u00E9\u20AC\U0001F600";
    EXPECT_EQ(Utf16ToUtf8(text), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf8ToUtf16("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), text);
    // Damaged input turns into U+FFFD instead of being dropped silently.
    EXPECT_EQ(Utf8ToUtf16("x\xC3"), u"x\uFFFD");
    // These two bytes would be "/" written longer than needed. The whole sequence yields one
    // replacement character, not one for each byte.
    EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD") << "overlong form";
    // Three bytes that would decode to U+D800, a surrogate, which UTF-8 may not encode.
    EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80"), u"\uFFFD") << "encoded surrogate";
    // A surrogate without its partner becomes U+FFFD, whose UTF-8 form is EF BF BD.
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST_F(RegistryTest, TextThatIsNotUtf8IsRefused)
{
    Key key;
    ASSERT_EQ(CreateKey(Hive::CurrentUser, u"SOFTWARE", View::Default, key), ERROR_SUCCESS);
    // The conversion functions replace such input, but the setters refuse it, so replacement
    // characters do not end up stored in place of the caller's text.
    for (const char* bad : {"x\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xFF"}) {
        EXPECT_FALSE(IsValidUtf8(bad)) << bad;
        EXPECT_EQ(SetString(key, u"Text", std::string_view(bad)), ERROR_INVALID_PARAMETER);
        // One bad entry refuses the whole list, including the valid "ok".
        EXPECT_EQ(SetMultiString(key, u"List", std::vector<std::string>{"ok", bad}), ERROR_INVALID_PARAMETER);
    }
    EXPECT_TRUE(IsValidUtf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
    std::vector<std::u16string> names;
    ASSERT_EQ(EnumValues(key, names), ERROR_SUCCESS);
    EXPECT_TRUE(names.empty()) << "nothing was stored";
}
