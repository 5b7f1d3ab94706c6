/*
 * Stands in for a token library and keeps evidence of how it was called. A caller gets
 * functionList from C_GetFunctionList; each entry set in it passes its list position and arguments
 * to Record, which stores them and answers with the result chosen for that position. The exported
 * RecordingModule functions let a test steer and read this state. The state is global and outlives
 * a single test, so a test must reset it before counting. stateLock guards the calls and results,
 * while the two concurrency counters are atomics that work outside it.
 */
#include "RecordingModule.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <vector>

#define EXPORTED extern "C" __attribute__((visibility("default")))

namespace {

// Positions run from 0 to 77: 0 to 67 belong to the standard list, 68 to 77 to the vendor entries.
constexpr int kPositions = 78;

std::mutex stateLock;
std::vector<RecordedCall> calls;
std::size_t callCount = 0;
CK_RV results[kPositions] = {};
std::atomic<int> inside{0};
std::atomic<int> mostInside{0};

CK_TVL_FUNCTION_LIST functionList;
CK_TVL_FUNCTION_LIST completeList;

struct Buffer {
    const void* bytes;
    std::size_t size;
};

// Entry point n of the list, seen as a slot holding a function pointer.
void** EntrySlot(CK_TVL_FUNCTION_LIST* list, int position)
{
    // Counting starts at C_Initialize because the version field precedes it in the struct. The
    // pointers must lie without gaps, vendor entries right after the standard ones: with 8-byte
    // pointers, position 68 is 544 bytes on.
    auto* first = reinterpret_cast<unsigned char*>(&list->standard.C_Initialize);
    return reinterpret_cast<void**>(first + static_cast<std::size_t>(position) * sizeof(void*));
}

// Stays inside the module for a moment so that a second caller that is not
// kept out would be seen here. The moment is measured by the clock: on a busy
// machine each yield can give the core away for a whole time slice, and
// thousands of calls of fifty yields each then outlast the test's time limit.
void Linger()
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    while (std::chrono::steady_clock::now() < until) {
    }
}

CK_RV Record(int position, std::initializer_list<CK_ULONG> arguments,
             std::initializer_list<Buffer> buffers = {},
             const CK_TVL_INIT_TOKEN_PARAMS* params = nullptr)
{
    // Counting and lingering come before the lock: under it, the module itself would hold two
    // overlapping callers apart and mostInside would stay at 1.
    const int now = ++inside;
    int most = mostInside.load();
    // A failed exchange reloads most, so the loop ends once another thread has stored an equal or
    // higher value. With now 2 and most 1 it stores 2; with now 1 it stores nothing.
    while (now > most && !mostInside.compare_exchange_weak(most, now)) {
    }
    Linger();

    CK_RV rv;
    {
        std::lock_guard<std::mutex> lock(stateLock);
        // Past 64 calls only the details are dropped; callCount still grows and the chosen result
        // is still returned.
        if (calls.size() < RECORDING_CAPACITY) {
            RecordedCall call{};
            call.position = position;
            call.argumentCount = static_cast<int>(arguments.size());
            std::copy(arguments.begin(), arguments.end(), call.arguments);
            int index = 0;
            for (const Buffer& buffer : buffers) {
                // Copies the full buffer size, not the length argument, so the caller's memory
                // must really be that large. The index moves on even for a null pointer: without a
                // user PIN in InitToken, the SO PIN still lands in buffers[2].
                if (buffer.bytes != nullptr)
                    std::memcpy(call.buffers[index], buffer.bytes, buffer.size);
                ++index;
            }
            if (params != nullptr)
                call.params = *params;
            calls.push_back(call);
        }
        ++callCount;
        rv = results[position];
    }
    --inside;
    return rv;
}

CK_ULONG Address(const void* pointer)
{
    return static_cast<CK_ULONG>(reinterpret_cast<std::uintptr_t>(pointer));
}

CK_RV Initialize(CK_VOID_PTR args) { return Record(0, {Address(args)}); }
CK_RV Finalize(CK_VOID_PTR reserved) { return Record(1, {Address(reserved)}); }
// As in the other list entries, output parameters are recorded but not written: after CKR_OK,
// count still holds what the caller put there.
CK_RV GetSlotList(CK_BBOOL present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count)
{
    return Record(4, {present, Address(list), Address(count)});
}
CK_RV GetSlotInfo(CK_SLOT_ID slot, CK_SLOT_INFO_PTR info)
{
    return Record(5, {slot, Address(info)});
}
CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info)
{
    return Record(6, {slot, Address(info)});
}
CK_RV SetPIN(CK_SESSION_HANDLE session, CK_UTF8CHAR_PTR oldPin, CK_ULONG oldLen,
             CK_UTF8CHAR_PTR newPin, CK_ULONG newLen)
{
    return Record(11, {session, Address(oldPin), oldLen, Address(newPin), newLen},
                  {{oldPin, TVL_PIN_BUFFER_SIZE}, {newPin, TVL_PIN_BUFFER_SIZE}});
}
CK_RV OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                  CK_SESSION_HANDLE_PTR session)
{
    return Record(12, {slot, flags, Address(application),
                       Address(reinterpret_cast<const void*>(notify)), Address(session)});
}
CK_RV CloseSession(CK_SESSION_HANDLE session) { return Record(13, {session}); }
CK_RV CloseAllSessions(CK_SLOT_ID slot) { return Record(14, {slot}); }
CK_RV Login(CK_SESSION_HANDLE session, CK_USER_TYPE type, CK_UTF8CHAR_PTR pin, CK_ULONG len)
{
    return Record(18, {session, type, Address(pin), len});
}
CK_RV Logout(CK_SESSION_HANDLE session) { return Record(19, {session}); }
CK_RV CreateObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                   CK_OBJECT_HANDLE_PTR object)
{
    return Record(20, {session, Address(attributes), count, Address(object)});
}
CK_RV DestroyObject(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object)
{
    return Record(22, {session, object});
}
CK_RV GetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                        CK_ATTRIBUTE_PTR attributes, CK_ULONG count)
{
    return Record(24, {session, object, Address(attributes), count});
}
CK_RV SetAttributeValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                        CK_ATTRIBUTE_PTR attributes, CK_ULONG count)
{
    return Record(25, {session, object, Address(attributes), count});
}
CK_RV FindObjectsInit(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attributes, CK_ULONG count)
{
    return Record(26, {session, Address(attributes), count});
}
CK_RV FindObjects(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE_PTR objects, CK_ULONG most,
                  CK_ULONG_PTR found)
{
    return Record(27, {session, Address(objects), most, Address(found)});
}
CK_RV FindObjectsFinal(CK_SESSION_HANDLE session) { return Record(28, {session}); }

CK_RV SetTokenLabel(CK_SESSION_HANDLE session, CK_BYTE_PTR label, CK_ULONG len)
{
    return Record(68, {session, Address(label), len}, {{label, TVL_LABEL_BUFFER_SIZE}});
}
CK_RV UnblockUserPIN(CK_SESSION_HANDLE session, CK_BYTE_PTR soPin, CK_ULONG soLen,
                     CK_BYTE_PTR newPin, CK_ULONG newLen)
{
    return Record(69, {session, Address(soPin), soLen, Address(newPin), newLen},
                  {{soPin, TVL_PIN_BUFFER_SIZE}, {newPin, TVL_PIN_BUFFER_SIZE}});
}
// params must not be null, though the pointers in it may be. The texts are copied besides the
// struct because its pointers need not be valid once the call has returned.
CK_RV InitToken(CK_BYTE nsh1Flag, CK_SLOT_ID slot, CK_TVL_INIT_TOKEN_PARAMS* params)
{
    return Record(70, {nsh1Flag, slot, Address(params)},
                  {{params->pLabel, TVL_LABEL_BUFFER_SIZE},
                   {params->pUserPin, TVL_PIN_BUFFER_SIZE},
                   {params->pSoPin, TVL_PIN_BUFFER_SIZE}},
                  params);
}
CK_RV LoadCert(CK_SESSION_HANDLE session, CK_BYTE_PTR path, CK_BYTE_PTR password, CK_ULONG len)
{
    return Record(71, {session, Address(path), Address(password), len},
                  {{path, TVL_PATH_BUFFER_SIZE}, {password, TVL_PASSWORD_BUFFER_SIZE}});
}
CK_RV GetSerialNumber(CK_SLOT_ID slot, CK_BYTE_PTR serial)
{
    return Record(72, {slot, Address(serial)});
}
CK_RV RefreshTokenFlag(CK_SLOT_ID slot) { return Record(73, {slot}); }
CK_RV TvlLogin(CK_SESSION_HANDLE session, CK_USER_TYPE type, CK_UTF8CHAR_PTR pin, CK_ULONG len)
{
    return Record(74, {session, type, Address(pin), len}, {{pin, TVL_PIN_BUFFER_SIZE}});
}
CK_RV GetPinMinMax(CK_ULONG selector, CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info)
{
    return Record(75, {selector, slot, Address(info)});
}
CK_RV FindPriPubKey(CK_SESSION_HANDLE session, CK_ULONG direction, CK_ULONG index,
                    CK_BYTE_PTR pair)
{
    return Record(76, {session, direction, index, Address(pair)});
}
CK_RV IsTokenReady(CK_SLOT_ID slot, CK_VOID_PTR reserved)
{
    return Record(77, {slot, Address(reserved)});
}

CK_TVL_FUNCTION_LIST BuildList()
{
    // Entries not set below stay null, position 3 among them. Each function's number in Record
    // must match its place in the list, or SetResult and RemoveEntry would act on different
    // entries for the same position.
    CK_TVL_FUNCTION_LIST list{};
    list.standard.version = {2, 20};
    CK_FUNCTION_LIST& s = list.standard;
    s.C_Initialize = Initialize;
    s.C_Finalize = Finalize;
    s.C_GetSlotList = GetSlotList;
    s.C_GetSlotInfo = GetSlotInfo;
    s.C_GetTokenInfo = GetTokenInfo;
    s.C_SetPIN = SetPIN;
    s.C_OpenSession = OpenSession;
    s.C_CloseSession = CloseSession;
    s.C_CloseAllSessions = CloseAllSessions;
    s.C_Login = Login;
    s.C_Logout = Logout;
    s.C_CreateObject = CreateObject;
    s.C_DestroyObject = DestroyObject;
    s.C_GetAttributeValue = GetAttributeValue;
    s.C_SetAttributeValue = SetAttributeValue;
    s.C_FindObjectsInit = FindObjectsInit;
    s.C_FindObjects = FindObjects;
    s.C_FindObjectsFinal = FindObjectsFinal;
    list.C_TVL_SetTokenLabel = SetTokenLabel;
    list.C_TVL_UnblockUserPIN = UnblockUserPIN;
    list.C_TVL_InitToken = InitToken;
    list.C_TVL_LoadCert = LoadCert;
    list.C_TVL_GetSerialNumber = GetSerialNumber;
    list.C_TVL_RefreshTokenFlag = RefreshTokenFlag;
    list.C_TVL_Login = TvlLogin;
    list.C_TVL_GetPinMinMax = GetPinMinMax;
    list.C_TVL_FindPriPubKey = FindPriPubKey;
    list.C_TVL_IsTokenReady = IsTokenReady;
    return list;
}

}  // namespace

EXPORTED CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list)
{
    if (list == nullptr)
        return CKR_ARGUMENTS_BAD;
    // The list is handed out whatever result was chosen for position 3, so a test can pair an
    // error code with a usable list.
    const CK_RV rv = Record(3, {Address(list)});
    *list = &functionList.standard;
    return rv;
}

// Call it while no thread is inside an entry point: inside is not cleared, and callers read
// functionList without stateLock.
EXPORTED void RecordingModule_Reset(void)
{
    std::lock_guard<std::mutex> lock(stateLock);
    calls.clear();
    callCount = 0;
    std::fill(std::begin(results), std::end(results), CKR_OK);
    completeList = BuildList();
    functionList = completeList;
    mostInside = 0;
}

EXPORTED void RecordingModule_SetResult(int position, CK_RV rv)
{
    std::lock_guard<std::mutex> lock(stateLock);
    if (position >= 0 && position < kPositions)
        results[position] = rv;
}

// Nulls the slot in the list already handed out, so a wrapper that fetched it earlier meets the
// hole too; a reset puts the entry back.
EXPORTED void RecordingModule_RemoveEntry(int position)
{
    std::lock_guard<std::mutex> lock(stateLock);
    if (position >= 0 && position < kPositions)
        *EntrySlot(&functionList, position) = nullptr;
}

EXPORTED size_t RecordingModule_CallCount(void)
{
    std::lock_guard<std::mutex> lock(stateLock);
    return callCount;
}

EXPORTED int RecordingModule_GetCall(size_t index, RecordedCall* call)
{
    std::lock_guard<std::mutex> lock(stateLock);
    // After 70 calls, CallCount gives 70, but index 64 and above return 0 here and leave call
    // untouched.
    if (call == nullptr || index >= calls.size())
        return 0;
    *call = calls[index];
    return 1;
}

// Gives 0 after a reset, 1 when calls came one at a time, and 2 or more when they overlapped.
EXPORTED int RecordingModule_MaxConcurrentCalls(void)
{
    return mostInside.load();
}

namespace {
// The list is complete from the moment the module is loaded.
const bool listBuilt = (RecordingModule_Reset(), true);
}  // namespace
