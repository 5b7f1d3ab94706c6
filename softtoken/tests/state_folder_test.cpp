// The state folder: cards pulled by another process, state that outlives the
// process, a first use cut short, and damage done to the folder.
#include "FolderTraps.h"
#include "TokenFixture.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace softtoken::testing {
namespace {

// The reader that holds a card from the first use on; Reader 1 starts out empty.
constexpr const char* kReader = "Vexo Virtual Reader 0";

using StateFolderTest = TokenTest;

// Spells text as the state file stores names and serials: two lower-case digits a byte, high half
// first, so "L" (0x4C) becomes "4c". The loop variable is unsigned because a negative char would
// index outside the digits.
std::string toHexForTest(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : text) hex += {digits[c >> 4], digits[c & 15]};
    return hex;
}

// Looks at the folder as the fixture leaves it, before the test has changed anything.
TEST_F(StateFolderTest, FirstUseCreatesPrivateDefaultState) {
    struct stat info {};
    ASSERT_EQ(::stat(folder_.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: the owner alone may enter the
    // folder and, below, read or write the state.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((folder_ + "/state").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Two readers, of which one holds a card.
    EXPECT_EQ(slots(false).size(), 2u);
    EXPECT_EQ(slots(true).size(), 1u);
    CK_SLOT_INFO slot{};
    ASSERT_EQ(p11().C_GetSlotInfo(firstTokenSlot(), &slot), CKR_OK);
    // PKCS#11 pads slotDescription with blanks and does not end it with a zero, so only the first
    // 21 bytes, the length of the name, are compared.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(slot.slotDescription), std::strlen(kReader)), kReader);
    EXPECT_TRUE(slot.flags & CKF_TOKEN_PRESENT);
    CK_SLOT_ID one = 0;
    CK_ULONG count = 1;
    // There is room for one slot where two exist: the call must refuse and still report the number
    // needed, so that a caller can come back with a larger buffer.
    EXPECT_EQ(p11().C_GetSlotList(CK_FALSE, &one, &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);
}

// The tool runs as a process of its own, so the library in this process learns of each change only
// through the folder.
TEST_F(StateFolderTest, CardPulledByAnotherProcess) {
    const CK_SESSION_HANDLE session = readyUserSession();
    const CK_SLOT_ID slot = firstTokenSlot();
    // Kept to name the same card when it is inserted again below.
    char serial[TVL_SERIAL_BUFFER_SIZE] = {};
    ASSERT_EQ(tvl().C_TVL_GetSerialNumber(slot, reinterpret_cast<CK_BYTE*>(serial)), CKR_OK);

    ASSERT_EQ(vexotoken({"remove", kReader}).exitCode, 0);
    EXPECT_EQ(slots(true).size(), 0u);
    EXPECT_EQ(slots(false).size(), 2u);
    // One pulled card, two answers: the vendor call and C_Logout report CKR_DEVICE_ERROR, while
    // C_GetTokenInfo reports CKR_TOKEN_NOT_PRESENT.
    EXPECT_EQ(tvl().C_TVL_GetSerialNumber(slot, reinterpret_cast<CK_BYTE*>(serial)), CKR_DEVICE_ERROR);
    EXPECT_EQ(p11().C_Logout(session), CKR_DEVICE_ERROR);
    CK_TOKEN_INFO info{};
    EXPECT_EQ(p11().C_GetTokenInfo(slot, &info), CKR_TOKEN_NOT_PRESENT);

    // The same card comes back with its contents; old sessions stay dead.
    ASSERT_EQ(vexotoken({"insert", kReader, "--serial", serial}).exitCode, 0);
    EXPECT_EQ(slots(true).size(), 1u);
    ASSERT_EQ(p11().C_GetTokenInfo(slot, &info), CKR_OK);
    // The flag shows that the card kept its contents; a blank one would not be initialized.
    EXPECT_TRUE(info.flags & CKF_TOKEN_INITIALIZED);
    CK_SESSION_INFO sessionInfo{};
    // The card's return does not revive the session, but closing it must still succeed, so that a
    // client can clean up.
    EXPECT_EQ(p11().C_GetSessionInfo(session, &sessionInfo), CKR_DEVICE_REMOVED);
    EXPECT_EQ(p11().C_CloseSession(session), CKR_OK);

    // Readers come and go while the library is running: the count goes from 2 to 3 and back
    // without a new C_Initialize.
    ASSERT_EQ(vexotoken({"add-reader", "Second Desk Reader"}).exitCode, 0);
    EXPECT_EQ(slots(false).size(), 3u);
    ASSERT_EQ(vexotoken({"remove-reader", "Second Desk Reader"}).exitCode, 0);
    EXPECT_EQ(slots(false).size(), 2u);
}

TEST_F(StateFolderTest, StateOutlivesTheProcess) {
    const CK_SESSION_HANDLE session = readyUserSession();
    const CK_SLOT_ID slot = firstTokenSlot();
    CK_OBJECT_CLASS data = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    char label[] = "kept";
    // The length 4 leaves out the string's closing zero, as the 10 for "Persistent" does below.
    CK_ATTRIBUTE object[] = {{CKA_CLASS, &data, sizeof data}, {CKA_TOKEN, &yes, 1}, {CKA_LABEL, label, 4}};
    CK_OBJECT_HANDLE handle = 0;
    ASSERT_EQ(p11().C_CreateObject(session, object, 3, &handle), CKR_OK);
    CK_BYTE newLabel[] = "Persistent";
    ASSERT_EQ(tvl().C_TVL_SetTokenLabel(session, newLabel, 10), CKR_OK);
    // Logged out first, because PKCS#11 refuses a second login while the user is logged in, and
    // the wrong PIN below has to be really tried.
    ASSERT_EQ(p11().C_Logout(session), CKR_OK);
    // For a wrong PIN the result here is the number of tries left: 3 were allowed and 2 remain,
    // which the tool's status confirms below.
    ASSERT_EQ(loginUser(session, "0000"), 2u);

    // Another process reads what this one wrote...
    const std::string status = vexotoken({"status"}).output;
    EXPECT_NE(status.find("label: \"Persistent\""), std::string::npos) << status;
    EXPECT_NE(status.find("user PIN: set, tries left 2 of 3"), std::string::npos) << status;
    // ...and so does this one after starting over.
    ASSERT_EQ(p11().C_Finalize(nullptr), CKR_OK);
    // After the restart the library has to take the label, the counter and the object from the
    // folder.
    ASSERT_EQ(p11().C_Initialize(nullptr), CKR_OK);
    CK_TOKEN_INFO info{};
    ASSERT_EQ(p11().C_GetTokenInfo(slot, &info), CKR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(info.label), 10), "Persistent");
    const CK_SESSION_HANDLE next = openSession(slot);
    // Had the counter been kept in memory only, this wrong PIN would leave 2 again instead of 1.
    // The right PIN then still works on the last try.
    EXPECT_EQ(loginUser(next, "0000"), 1u) << "the counter went on from 2";
    EXPECT_EQ(loginUser(next, "1234"), CKR_OK);
    CK_ATTRIBUTE wanted{CKA_LABEL, label, 4};
    ASSERT_EQ(p11().C_FindObjectsInit(next, &wanted, 1), CKR_OK);
    CK_ULONG found = 0;
    // With no buffer and room for no handle, the call answers how many objects match.
    ASSERT_EQ(p11().C_FindObjects(next, nullptr, 0, &found), CKR_OK);
    EXPECT_EQ(found, 1u);
}

// A process killed while it creates a new token, before or after its first
// state lands, leaves a folder that opens as a fresh token; once a state has
// been there, a missing one is refused.
TEST_F(StateFolderTest, KilledFirstUseOpensAsFreshToken) {
    // The two points lie on either side of the step that puts the state in place: before it there
    // is no state file, after it there is a complete one.
    for (const KillPoint point : {KillPoint::BeforeRename, KillPoint::AfterRename}) {
        SCOPED_TRACE(point == KillPoint::BeforeRename ? "killed before the rename" : "killed after the rename");
        // The subfolder does not exist yet, so the library has to create it as on a real first
        // use.
        const std::string fresh = makeTempFolder("vexotoken-first-") + "/token";
        // The kill must hit a separate process, and the changed environment stays in the child as
        // well. Here the trap waits for the rename that gives the state its final name.
        const int ended = runInChild([&] {
            ::setenv("VEXOTOKEN_DIR", fresh.c_str(), 1);
            killAtNextRename(fresh + "/state", point);
            p11().C_Initialize(nullptr);
            return 2; // still alive: the trap did not fire
        });
        // A child ended by a signal is reported as 128 plus the signal's number, 137 for SIGKILL.
        // A trap that did not fire would give 2.
        ASSERT_EQ(ended, 128 + SIGKILL);
        EXPECT_EQ(std::filesystem::exists(fresh + "/state"), point == KillPoint::AfterRename);

        const std::vector<std::string> environment{"VEXOTOKEN_DIR=" + fresh};
        const ProgramResult status = runProgram({programFolder() + "/vexotoken", "status"}, environment);
        ASSERT_EQ(status.exitCode, 0) << status.output;
        // The tool must show the usual first reader with a card in it, whether the state was there
        // already or had to be made now.
        EXPECT_NE(status.output.find("reader \"Vexo Virtual Reader 0\" (slot 1)\n  card: model \"Vexo5-64\""),
                  std::string::npos)
            << status.output;
        const ProgramResult slots = runProgram(
            {"pkcs11-tool", "--module", programFolder() + "/vexopkcs11.so", "--list-token-slots"}, environment);
        EXPECT_EQ(slots.exitCode, 0) << slots.output;
        // The temporary file that a kill before the rename can leave behind must be gone after the
        // next uses.
        EXPECT_FALSE(std::filesystem::exists(fresh + "/state.tmp"));

        // From here on the folder has held a state, so the same missing file that meant a first
        // use above must now be an error.
        ASSERT_EQ(::unlink((fresh + "/state").c_str()), 0);
        const ProgramResult lost = runProgram({programFolder() + "/vexotoken", "status"}, environment);
        EXPECT_EQ(lost.exitCode, 1);
        EXPECT_NE(lost.output.find("missing from a folder that held a token"), std::string::npos) << lost.output;

        // A folder of an earlier build has no mark in its lock file: there
        // the journal tells that a token was held, and without one the folder
        // is a first use.
        ASSERT_EQ(::truncate((fresh + "/state.lock").c_str(), 0), 0);
        const ProgramResult unmarked = runProgram({programFolder() + "/vexotoken", "status"}, environment);
        EXPECT_EQ(unmarked.exitCode, 1);
        EXPECT_NE(unmarked.output.find("missing from a folder that held a token"), std::string::npos)
            << unmarked.output;
        // (That look marked the lock file again: the folder did hold a token.)
        ASSERT_EQ(::truncate((fresh + "/state.lock").c_str(), 0), 0);
        // Without state, mark and journal nothing tells of an earlier token, so the tool starts
        // afresh and writes a new state.
        ASSERT_EQ(::unlink((fresh + "/journal").c_str()), 0);
        const ProgramResult firstUse = runProgram({programFolder() + "/vexotoken", "status"}, environment);
        EXPECT_EQ(firstUse.exitCode, 0) << firstUse.output;
        EXPECT_TRUE(std::filesystem::exists(fresh + "/state"));
        // fresh is the subfolder "token"; its parent is the temporary folder made for this round.
        removeTree(std::filesystem::path(fresh).parent_path().string());
    }
}

// New cards get 12-character serial numbers, so that a label with the serial
// appended (19 characters, "_", the serial) fits the token's 32 bytes whole.
// A card stored with a 16-character serial keeps it.
TEST_F(StateFolderTest, NewCardsGetTwelveCharacterSerialsAndStoredOnesKeepTheirs) {
    // Fills the empty second reader, so that both ways of making a card are covered.
    ASSERT_EQ(vexotoken({"insert", "Vexo Virtual Reader 1"}).exitCode, 0);
    // The buffer starts out zeroed, so a failed call gives an empty string, which then does not
    // match the pattern below.
    const auto serialIn = [&](CK_SLOT_ID slot) {
        char serial[TVL_SERIAL_BUFFER_SIZE] = {};
        EXPECT_EQ(tvl().C_TVL_GetSerialNumber(slot, reinterpret_cast<CK_BYTE*>(serial)), CKR_OK);
        return std::string(serial);
    };
    const std::vector<CK_SLOT_ID> cards = slots(true);
    ASSERT_EQ(cards.size(), 2u) << "the card of the first use and one inserted";
    for (const CK_SLOT_ID slot : cards) {
        const std::string serial = serialIn(slot);
        EXPECT_TRUE(std::regex_match(serial, std::regex("[0-9A-F]{12}"))) << serial;
        InitSettings settings;
        // The text before the serial has 20 characters, so 12 more fill the 32-byte label exactly.
        // A 16-character serial would bring it to 36.
        settings.label = "Accounts Department_" + serial;
        ASSERT_EQ(initToken(slot, settings), CKR_OK);
        CK_TOKEN_INFO info{};
        ASSERT_EQ(p11().C_GetTokenInfo(slot, &info), CKR_OK);
        // The whole field is compared, since a label of 32 bytes leaves no room for padding or a
        // closing zero.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(info.label), sizeof info.label), settings.label);
        // The PKCS#11 serial number field has 16 bytes and is padded with blanks, four of them
        // after 12 characters.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(info.serialNumber), sizeof info.serialNumber), serial + "    ");
    }

    // A state written when new cards got 16 characters.
    const std::string longSerial = "DB9F7D60BF294A1C";
    // The 16 characters become 32 hex digits in the file. Only the first serial line is replaced,
    // the one of the card in the first reader, so the other card keeps its own.
    const std::string stored = std::regex_replace(readFile(statePath()), std::regex("\nserial [0-9a-f]+\n"),
                                                  "\nserial " + toHexForTest(longSerial) + "\n",
                                                  std::regex_constants::format_first_only);
    // The state ends with a check over its text, so an edited file needs a new one or it would be
    // refused. The temporary stream is closed at the end of the statement, before the next call
    // reads the file.
    std::ofstream(statePath(), std::ios::binary) << withCheckMadeAnew(stored);
    // No restart comes between: the running library must notice that the file was replaced.
    EXPECT_EQ(serialIn(cards.front()), longSerial);
    ASSERT_EQ(initToken(cards.front(), InitSettings{}), CKR_OK);
    EXPECT_EQ(serialIn(cards.front()), longSerial) << "an initialization keeps the serial";
    EXPECT_NE(vexotoken({"status"}).output.find("serial " + longSerial + ","), std::string::npos);
}

TEST_F(StateFolderTest, ToolRefusesBadArguments) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
    };
    // The exit code tells two kinds of refusal apart: 1 for a complete command that cannot be
    // carried out, 2 for one that is malformed, such as a missing result, a result that is no
    // number, or an unknown command.
    const Case cases[] = {
        {{"insert", kReader}, 1},                    // a card is in already
        {{"remove", "No Such Reader"}, 1},
        {{"set-retries", kReader, "admin", "2"}, 1}, // neither user nor so
        {{"fail", "C_Login"}, 2},
        {{"fail", "C_Login", "zero"}, 2},
        {{"bogus"}, 2},
    };
    for (const Case& c : cases) {
        const ProgramResult result = vexotoken(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments[0] << ": " << result.output;
    }
    // Each command must begin a line of the help, indented by two blanks; a mention within a
    // sentence does not count.
    const std::string help = vexotoken({"--help"}).output;
    for (const char* command : {"status", "add-reader", "remove-reader", "insert", "remove", "set-retries",
                                "lock-pin", "fail", "journal"})
        EXPECT_NE(help.find(std::string("\n  ") + command), std::string::npos) << command;
}

// Replaces the file's content; the stream closes at the end of the statement, so the text is there
// when the function returns.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Damage done to a token folder by hand, as a fault or an attacker would, and
// what the folder's users must then do: refuse with a reason (never hang),
// overwrite nothing outside the folder, and leave a refused state as it was.
TEST_F(StateFolderTest, DamagedFolderIsRefusedAndNothingIsOverwritten) {
    // A pristine token with two token objects, made here and copied for every case.
    const CK_SESSION_HANDLE session = readyUserSession();
    CK_OBJECT_CLASS data = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    // Two objects are needed, because one of the cases makes them share a handle.
    for (int i = 0; i < 2; ++i) {
        CK_ATTRIBUTE object[] = {{CKA_CLASS, &data, sizeof data}, {CKA_TOKEN, &yes, 1}};
        CK_OBJECT_HANDLE handle = 0;
        ASSERT_EQ(p11().C_CreateObject(session, object, 2, &handle), CKR_OK);
    }
    // The library lets go of the folder before it is copied.
    ASSERT_EQ(p11().C_Finalize(nullptr), CKR_OK);
    // Stands for a user's files elsewhere. Links planted in the token folder point here, to a file
    // that exists or to a name that does not, so a write that follows a link shows up.
    const std::string outside = makeTempFolder("vexotoken-outside-");
    const std::string target = outside + "/precious";
    const std::string preciousText = "nobody writes here\n";

    using Damage = std::function<void(const std::string& folder)>;
    // Turns a change of the state's text into a damage. The check is made anew after the edit, so
    // the refusal has to come from what the state says and not from a check that no longer
    // matches.
    const auto editState = [](std::function<std::string(std::string)> edit) -> Damage {
        // edit is captured by value because the returned function runs long after editState has
        // ended.
        return [edit](const std::string& folder) {
            writeFile(folder + "/state", withCheckMadeAnew(edit(readFile(folder + "/state"))));
        };
    };
    struct Case {
        const char* name;
        Damage damage;
        bool refused;        // the folder's users refuse it (else they work on safely)
        const char* reason;  // what vexotoken says when it refuses
        const char* tokenDir = nullptr; // a path under the case folder to use as VEXOTOKEN_DIR
    };
    const Case cases[] = {
        {"state deleted", [](const std::string& f) { ::unlink((f + "/state").c_str()); }, true, "missing"},
        {"state a dangling link",
         [&](const std::string& f) {
             ::unlink((f + "/state").c_str());
             // Its target does not exist, so opening the link to create a file would make one
             // outside the folder; the end of the loop looks for it.
             ASSERT_EQ(::symlink((outside + "/absent").c_str(), (f + "/state").c_str()), 0);
         },
         true, "symbolic link"},
        {"state a FIFO",
         [](const std::string& f) {
             ::unlink((f + "/state").c_str());
             // Opening a FIFO for reading normally waits until somebody opens it for writing, and
             // nobody does here. A user of the folder that did so would hang.
             ASSERT_EQ(::mkfifo((f + "/state").c_str(), 0600), 0);
         },
         true, "not a regular file"},
        {"state.tmp a FIFO", [](const std::string& f) { ASSERT_EQ(::mkfifo((f + "/state.tmp").c_str(), 0600), 0); },
         false, ""},
        {"state.tmp a link out of the folder",
         [&](const std::string& f) { ASSERT_EQ(::symlink(target.c_str(), (f + "/state.tmp").c_str()), 0); }, false,
         ""},
        {"journal a FIFO",
         [](const std::string& f) {
             ::unlink((f + "/journal").c_str());
             ASSERT_EQ(::mkfifo((f + "/journal").c_str(), 0600), 0);
         },
         true, "not a regular file"},
        {"two objects share a handle", editState([](std::string text) {
             // Keeps the text up to and including the first object line and gives its handle to
             // the object lines after it: handles 1 and 2, for example, become 1 and 1.
             std::smatch first;
             EXPECT_TRUE(std::regex_search(text, first, std::regex("\nobject (\\d+)\n")));
             const std::string later = text.substr(std::size_t(first.position(0) + first.length(0)));
             return text.substr(0, std::size_t(first.position(0) + first.length(0))) +
                    std::regex_replace(later, std::regex("\nobject \\d+\n"), "\nobject " + first.str(1) + "\n");
         }),
         true, "share the handle"},
        {"object counter behind the handles",
         editState([](std::string text) { return std::regex_replace(text, std::regex("\ncounters (\\d+) (\\d+) \\d+\n"), "\ncounters $1 $2 1\n"); }),
         true, "object counter"},
        {"card without its serial line",
         editState([](std::string text) { return std::regex_replace(text, std::regex("\nserial [0-9a-f]+\n"), "\n"); }),
         true, "damaged"},
        {"injected result for a call that does not exist",
         editState([](std::string text) { return std::regex_replace(text, std::regex("\nreader "), "\nfault C_Sign_now 48 1\nreader ", std::regex_constants::format_first_only); }),
         true, "unknown call"},
        {"token folder a link to the real one",
         [](const std::string& f) { ASSERT_EQ(::symlink(f.c_str(), (f + "-link").c_str()), 0); }, true,
         "cannot be used", "-link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string copy = makeTempFolder("vexotoken-damaged-");
        std::filesystem::copy(folder_, copy, std::filesystem::copy_options::recursive);
        // Written anew for each case, so that one case's harm cannot count against the next.
        writeFile(target, preciousText);
        c.damage(copy);
        const std::string tokenDir = c.tokenDir ? copy + c.tokenDir : copy;
        const std::vector<std::string> environment{"VEXOTOKEN_DIR=" + tokenDir};
        // Taken after the damage and without following links: a link or a FIFO does not count as a
        // state file. A FIFO must not be read here either, or the test itself would wait.
        struct stat before {};
        const bool stateWasFile = ::lstat((copy + "/state").c_str(), &before) == 0 && S_ISREG(before.st_mode);
        const std::string stateBefore = stateWasFile ? readFile(copy + "/state") : "";

        // "timeout" turns a hang into exit code 124.
        const ProgramResult status =
            runProgram({"timeout", "60", programFolder() + "/vexotoken", "status"}, environment);
        // The command that has to store a new state, and so the one that would write over a
        // refused state or through a planted link.
        const ProgramResult change =
            runProgram({"timeout", "60", programFolder() + "/vexotoken", "add-reader", "Late Reader"}, environment);
        const ProgramResult journal =
            runProgram({"timeout", "60", programFolder() + "/vexotoken", "journal"}, environment);
        const ProgramResult client = runProgram(
            {"timeout", "60", "pkcs11-tool", "--module", programFolder() + "/vexopkcs11.so", "--list-objects"},
            environment);
        for (const ProgramResult* result : {&status, &change, &journal, &client})
            EXPECT_NE(result->exitCode, 124) << "hung: " << result->output;

        if (c.refused) {
            // Status need not look at the journal, so for that case the journal command is the one
            // that has to give the reason.
            const ProgramResult& telling = std::string(c.name) == "journal a FIFO" ? journal : status;
            EXPECT_NE(telling.exitCode, 0) << telling.output;
            EXPECT_NE(telling.output.find(c.reason), std::string::npos) << telling.output;
            EXPECT_NE(client.exitCode, 0) << "the module must not open a damaged folder: " << client.output;
        } else {
            EXPECT_EQ(status.exitCode, 0) << status.output;
            EXPECT_EQ(change.exitCode, 0) << change.output;
            EXPECT_EQ(client.exitCode, 0) << client.output;
            // Shows that the change was really stored. Reader names stand in the state as hex, so
            // "Late" is looked for as 4c617465.
            EXPECT_NE(readFile(copy + "/state").find(toHexForTest("Late Reader")), std::string::npos);
        }
        // The journal case is left out because its state is sound, so a change to it is not ruled
        // out here.
        if (c.refused && stateWasFile && std::string(c.name) != "journal a FIFO") {
            EXPECT_NE(change.exitCode, 0) << change.output;
            EXPECT_EQ(readFile(copy + "/state"), stateBefore) << "a refused state is never rewritten";
        }
        struct stat after {};
        // Where the state was missing, a link or a FIFO, no command may have put a regular file
        // there.
        if (!stateWasFile) {
            EXPECT_FALSE(::lstat((copy + "/state").c_str(), &after) == 0 && S_ISREG(after.st_mode))
                << "no blank card takes the lost state's place";
        }
        EXPECT_EQ(readFile(target), preciousText) << "nothing outside the folder is written";
        EXPECT_FALSE(std::filesystem::exists(outside + "/absent"));
        ::unlink((copy + "-link").c_str());
        // The link of the last case lies beside the copy and not in it, so removing the tree would
        // leave it behind; hence the unlink before. In the other cases that unlink finds nothing.
        removeTree(copy);
    }
    removeTree(outside);
}

TEST_F(StateFolderTest, ToolRefusesUnknownCallsResultsAndModels) {
    struct Case {
        std::vector<std::string> arguments;
        const char* reason;
    };
    const Case cases[] = {
        {{"fail", "C_Foo", "0x30"}, "not a call of the library"},
        {{"fail", "C_Sign now", "5"}, "not a call of the library"},
        {{"fail", "C_Sign", "0x4242"}, "not a PKCS#11 or vendor result"},
        {{"set-model", kReader, "Bogus"}, "unknown model 'Bogus'"},
        {{"insert", "Vexo Virtual Reader 1", "--model", "Vexo9"}, "unknown model 'Vexo9'"},
    };
    // Compared at the end, so that a command which reports a refusal but changes the state all the
    // same is caught.
    const std::string before = readFile(folder_ + "/state");
    for (const Case& c : cases) {
        const ProgramResult result = vexotoken(c.arguments);
        EXPECT_EQ(result.exitCode, 1) << c.arguments[1];
        EXPECT_NE(result.output.find(c.reason), std::string::npos) << result.output;
    }
    EXPECT_EQ(readFile(folder_ + "/state"), before);
    // What the token family and PKCS#11 know is still accepted.
    EXPECT_EQ(vexotoken({"fail", "C_TVL_Login", "0x3", "2"}).exitCode, 0);
    // Given without a count, unlike the command before it: the number of calls to fail is
    // optional.
    EXPECT_EQ(vexotoken({"fail", "C_InitToken", "0xFFFFFFFF"}).exitCode, 0);
    EXPECT_EQ(vexotoken({"set-model", kReader, "LMT32"}).exitCode, 0);
    EXPECT_EQ(vexotoken({"set-model", kReader, "VEXO5-64"}).exitCode, 0) << "a known model in another letter case";
    EXPECT_EQ(vexotoken({"fail", "--clear"}).exitCode, 0);
}

} // namespace
} // namespace softtoken::testing
