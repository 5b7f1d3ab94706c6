// The folder the module opened is the only one it uses. Moved away or
// swapped for another afterwards, it is left alone, and so is whatever took
// its place: every call answers CKR_DEVICE_ERROR until the folder is back.
// A lock of the folder that cannot be taken changes nothing either.
#include "FolderTraps.h"
#include "TokenFixture.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace softtoken::testing {
namespace {

class HeldFolderTest : public TokenTest {
protected:
    // Every entry of a folder (the folder itself as ".") with its inode,
    // change time and contents: any write shows.
    static std::map<std::string, std::string> snapshot(const std::string& folder) {
        std::map<std::string, std::string> entries;
        const auto describe = [](const std::string& path) {
            struct stat info {};
            if (::lstat(path.c_str(), &info) != 0) return std::string("missing");
            return std::to_string(info.st_ino) + "@" + std::to_string(info.st_mtim.tv_sec) + "." +
                   std::to_string(info.st_mtim.tv_nsec) + (S_ISREG(info.st_mode) ? ":" + readFile(path) : "");
        };
        entries["."] = describe(folder);
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            entries[entry.path().filename().string()] = describe(entry.path().string());
        return entries;
    }

    CK_RV setLabel(CK_SESSION_HANDLE session) {
        CK_BYTE label[] = "Renamed";
        return tvl().C_TVL_SetTokenLabel(session, label, 7);
    }

    CK_RV changeUserPin(CK_SESSION_HANDLE session) {
        return p11().C_SetPIN(session, bytes("1234").data(), 4, bytes("5678").data(), 4);
    }
};

// The folder moved away, with nothing, another token folder or a link to it
// at its path: nothing is read from or written to either, and once it is back
// the same session works on.
TEST_F(HeldFolderTest, FolderMovedOrSwappedIsNotFollowed) {
    const CK_SLOT_ID slot = firstTokenSlot();
    ASSERT_EQ(initToken(slot, InitSettings{}), CKR_OK);
    const std::string moved = folder_ + "-moved";
    const std::string otherParent = makeTempFolder("vexotoken-other-"), other = otherParent + "/token";
    ASSERT_EQ(runProgram({programFolder() + "/vexotoken", "status"}, {"VEXOTOKEN_DIR=" + other}).exitCode, 0);

    struct Swap {
        const char* name;
        std::function<void()> make, undo;
        std::string replacement; // a folder whose contents must stay as they were; empty: none
    };
    const Swap swaps[] = {
        {"moved away", [] {}, [] {}, ""},
        {"another token folder in its place",
         [&] { ASSERT_EQ(std::rename(other.c_str(), folder_.c_str()), 0); },
         [&] { ASSERT_EQ(std::rename(folder_.c_str(), other.c_str()), 0); }, other},
        {"a link to it in its place", [&] { ASSERT_EQ(::symlink(moved.c_str(), folder_.c_str()), 0); },
         [&] { ASSERT_EQ(::unlink(folder_.c_str()), 0); }, ""},
    };
    struct Call {
        const char* name;
        std::function<CK_RV(CK_SESSION_HANDLE)> run;
    };
    const Call calls[] = {
        {"C_GetSlotList", [&](CK_SESSION_HANDLE) { CK_ULONG n = 0; return p11().C_GetSlotList(CK_TRUE, nullptr, &n); }},
        {"C_GetTokenInfo", [&](CK_SESSION_HANDLE) { CK_TOKEN_INFO info{}; return p11().C_GetTokenInfo(slot, &info); }},
        {"C_OpenSession",
         [&](CK_SESSION_HANDLE) {
             CK_SESSION_HANDLE session = 0;
             return p11().C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
         }},
        {"C_SetPIN", [&](CK_SESSION_HANDLE s) { return changeUserPin(s); }},
        {"C_CreateObject", [&](CK_SESSION_HANDLE s) { return createDataObject(s); }},
        {"C_TVL_SetTokenLabel", [&](CK_SESSION_HANDLE s) { return setLabel(s); }},
        {"C_TVL_InitToken", [&](CK_SESSION_HANDLE) { return initToken(slot, InitSettings{}); }},
    };
    for (const Swap& swap : swaps) {
        SCOPED_TRACE(swap.name);
        const CK_SESSION_HANDLE session = openSession(slot);
        ASSERT_EQ(loginUser(session), CKR_OK);
        ASSERT_EQ(std::rename(folder_.c_str(), moved.c_str()), 0);
        swap.make();
        const auto heldBefore = snapshot(moved);
        const auto replacementBefore = swap.replacement.empty() ? heldBefore : snapshot(folder_);
        for (const Call& call : calls) EXPECT_EQ(call.run(session), CKR_DEVICE_ERROR) << call.name;
        EXPECT_EQ(snapshot(moved), heldBefore) << "the folder opened was written to";
        if (!swap.replacement.empty()) {
            EXPECT_EQ(snapshot(folder_), replacementBefore) << "the folder in its place was used";
        }
        swap.undo();
        ASSERT_EQ(std::rename(moved.c_str(), folder_.c_str()), 0);
        // Back at its path, the folder is used again.
        EXPECT_EQ(createDataObject(session), CKR_OK);
        ASSERT_EQ(p11().C_CloseSession(session), CKR_OK);
    }

    // C_Finalize still lets go, and writes nothing either.
    ASSERT_EQ(std::rename(folder_.c_str(), moved.c_str()), 0);
    const auto heldBefore = snapshot(moved);
    EXPECT_EQ(p11().C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(snapshot(moved), heldBefore);
    ASSERT_EQ(std::rename(moved.c_str(), folder_.c_str()), 0);
    ASSERT_EQ(p11().C_Initialize(nullptr), CKR_OK);
    removeTree(otherParent);
}

// A folder named by a relative path is the one it named at C_Initialize: the
// host changing its working directory afterwards does not lose it.
TEST_F(HeldFolderTest, RelativeFolderIsTheOneNamedAtInitialize) {
    ASSERT_EQ(p11().C_Finalize(nullptr), CKR_OK);
    const std::filesystem::path token(folder_);
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(token.parent_path());
    ::setenv("VEXOTOKEN_DIR", token.filename().c_str(), 1);
    const CK_RV initialized = p11().C_Initialize(nullptr);
    ::setenv("VEXOTOKEN_DIR", folder_.c_str(), 1);
    std::filesystem::current_path(token); // where the relative name names nothing
    CK_ULONG count = 0;
    const CK_RV listed = p11().C_GetSlotList(CK_TRUE, nullptr, &count);
    std::filesystem::current_path(before);
    EXPECT_EQ(initialized, CKR_OK);
    EXPECT_EQ(listed, CKR_OK);
    EXPECT_EQ(count, 1u);
}

// A lock that cannot be taken (any error but an interrupted wait) stops the
// change: CKR_DEVICE_ERROR, and the state stays as it was. An interrupted
// wait is taken up again.
TEST_F(HeldFolderTest, LockThatFailsChangesNothing) {
    const CK_SESSION_HANDLE session = readyUserSession();
    struct Change {
        const char* name;
        std::function<CK_RV()> run;
    };
    const Change changes[] = {
        {"C_SetPIN", [&] { return changeUserPin(session); }},
        {"C_CreateObject", [&] { return createDataObject(session); }},
        {"C_TVL_SetTokenLabel", [&] { return setLabel(session); }},
    };
    for (const int error : {EIO, ENOLCK, EBADF})
        for (const Change& change : changes) {
            SCOPED_TRACE(std::string(change.name) + ", " + std::strerror(error));
            const std::string before = readFile(statePath());
            failExclusiveLocks(error, 1);
            EXPECT_EQ(change.run(), CKR_DEVICE_ERROR);
            EXPECT_EQ(readFile(statePath()), before);
        }
    CK_OBJECT_HANDLE none = 0;
    CK_ULONG found = 0;
    ASSERT_EQ(p11().C_FindObjectsInit(session, nullptr, 0), CKR_OK);
    EXPECT_EQ(p11().C_FindObjects(session, &none, 1, &found), CKR_OK);
    EXPECT_EQ(found, 0u) << "no object was stored in memory either";
    ASSERT_EQ(p11().C_FindObjectsFinal(session), CKR_OK);

    failExclusiveLocks(EINTR, 3);
    EXPECT_EQ(createDataObject(session), CKR_OK);

    // A first use whose lock fails leaves no state behind.
    ASSERT_EQ(p11().C_Finalize(nullptr), CKR_OK);
    const std::string freshParent = makeTempFolder("vexotoken-lock-"), fresh = freshParent + "/token";
    ::setenv("VEXOTOKEN_DIR", fresh.c_str(), 1);
    failExclusiveLocks(EIO, 1);
    EXPECT_EQ(p11().C_Initialize(nullptr), CKR_GENERAL_ERROR);
    EXPECT_FALSE(std::filesystem::exists(fresh + "/state"));
    ::setenv("VEXOTOKEN_DIR", folder_.c_str(), 1);
    removeTree(freshParent);
    ASSERT_EQ(p11().C_Initialize(nullptr), CKR_OK);
}

} // namespace
} // namespace softtoken::testing
