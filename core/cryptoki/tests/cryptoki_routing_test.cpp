// Each wrapper method reaches its own entry point of the list, with the
// caller's arguments in order, and hands back the library's result as it is.
#include "RecordingFixture.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace {

using Routing = RecordingWrapper;

// Turns a pointer into the number the recorder would hold for it, so that pointers, handles, flags
// and lengths can all be compared in one list of CK_ULONG values.
CK_ULONG Address(const void* pointer)
{
    return static_cast<CK_ULONG>(reinterpret_cast<std::uintptr_t>(pointer));
}

// An argument the test cannot know in advance: a buffer on the wrapper's own
// stack. It must at least be a real pointer.
constexpr std::optional<CK_ULONG> kWrapperBuffer = std::nullopt;

// One wrapper call and the library call it must turn into. The arguments are listed in the order
// the entry point receives them, including those the wrapper adds itself: IsTokenReady takes only
// a slot, yet {slot, 0} is expected.
struct Route {
    const char* method;
    // Zero-based index into the function list. 0 to 67 follow the standard PKCS#11 v2.20 order and
    // the vendor entries come after them, which is why LogIn expects 74 and not the standard
    // C_Login at 18.
    int position;
    std::function<CK_RV(TovrikCryptoki&)> call;
    // An empty optional stands for a pointer that only the wrapper knows, so it is checked for
    // being non-null instead of for a value.
    std::vector<std::optional<CK_ULONG>> arguments;
};

TEST_F(Routing, EveryMethodReachesItsEntryPointWithTheCallersArguments)
{
    // The three handles differ from each other, so a wrapper that swapped two of them would fail
    // the comparison.
    const CK_SLOT_ID slot = 0x5107;
    const CK_SESSION_HANDLE session = 0x5e55;
    const CK_OBJECT_HANDLE object = 0x0b1ec7;
    // For the output buffers from here on, the test compares addresses and not contents, so most
    // of them can stay uninitialized.
    CK_SLOT_ID slots[4];
    CK_ULONG count = 4;
    CK_SLOT_INFO slotInfo;
    CK_TOKEN_INFO tokenInfo;
    char serial[TVL_SERIAL_BUFFER_SIZE];
    CK_SESSION_HANDLE opened;
    CK_ATTRIBUTE attributes[3] = {};
    CK_OBJECT_HANDLE created;
    CK_BYTE pairIndex;
    CK_TVL_INIT_TOKEN_PARAMS params{};

    // Paired texts have different lengths so that a swap shows in the counts: SetPIN with "1111"
    // and "222222" must arrive as buffer, 4, buffer, 6. The attribute counts 3, 2 and 1 differ
    // between routes in the same way.
    const Route routes[] = {
        {"Initialize", 0, [](auto& c) { return c.Initialize(); }, {0}},
        {"Finalize", 1, [](auto& c) { return c.Finalize(); }, {0}},
        {"GetSlotList", 4, [&](auto& c) { return c.GetSlotList(CK_TRUE, slots, &count); },
         {CK_TRUE, Address(slots), Address(&count)}},
        {"GetSlotInfo", 5, [&](auto& c) { return c.GetSlotInfo(slot, &slotInfo); },
         {slot, Address(&slotInfo)}},
        {"GetTokenInfo", 6, [&](auto& c) { return c.GetTokenInfo(slot, &tokenInfo); },
         {slot, Address(&tokenInfo)}},
        {"GetTokenSerial", 72, [&](auto& c) { return c.GetTokenSerial(slot, serial); },
         {slot, Address(serial)}},
        {"GetSOPINLengthRange", 75,
         [&](auto& c) { return c.GetSOPINLengthRange(slot, &tokenInfo); },
         {1, slot, Address(&tokenInfo)}},
        {"InitializeToken", 70, [&](auto& c) { return c.InitializeToken(1, slot, params); },
         {1, slot, kWrapperBuffer}},
        {"SetPIN", 11, [&](auto& c) { return c.SetPIN(session, "1111", "222222"); },
         {session, kWrapperBuffer, 4, kWrapperBuffer, 6}},
        {"ChangeTokenName", 68, [&](auto& c) { return c.ChangeTokenName(session, "Label"); },
         {session, kWrapperBuffer, 5}},
        {"UnblockUserPIN", 69, [&](auto& c) { return c.UnblockUserPIN(session, "so", "user12"); },
         {session, kWrapperBuffer, 2, kWrapperBuffer, 6}},
        {"RefreshTokenFlag", 73, [&](auto& c) { return c.RefreshTokenFlag(slot); }, {slot}},
        {"IsTokenReady", 77, [&](auto& c) { return c.IsTokenReady(slot); }, {slot, 0}},
        {"OpenSession", 12, [&](auto& c) { return c.OpenSession(slot, &opened); },
         {slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, 0, 0, Address(&opened)}},
        {"CloseSession", 13, [&](auto& c) { return c.CloseSession(session); }, {session}},
        {"CloseAllSessions", 14, [&](auto& c) { return c.CloseAllSessions(slot); }, {slot}},
        // Any user type passes through unchanged, not only the two standard ones.
        {"LogIn", 74, [&](auto& c) { return c.LogIn(0x80000001UL, session, "1234"); },
         {session, 0x80000001UL, kWrapperBuffer, 4}},
        {"LogOut", 19, [&](auto& c) { return c.LogOut(session); }, {session}},
        {"CreateCryptoObject", 20,
         [&](auto& c) { return c.CreateCryptoObject(session, attributes, 3, &created); },
         {session, Address(attributes), 3, Address(&created)}},
        {"DestroyObject", 22, [&](auto& c) { return c.DestroyObject(session, object); },
         {session, object}},
        {"SetAttributeValue", 25,
         [&](auto& c) { return c.SetAttributeValue(session, object, attributes, 2); },
         {session, object, Address(attributes), 2}},
        {"GetAttributeValue", 24,
         [&](auto& c) { return c.GetAttributeValue(session, object, attributes, 1); },
         {session, object, Address(attributes), 1}},
        {"GetKeyPairIndex", 76,
         [&](auto& c) { return c.GetKeyPairIndex(session, 1, 5, &pairIndex); },
         {session, 1, 5, Address(&pairIndex)}},
        {"LoadCertificate", 71,
         [&](auto& c) { return c.LoadCertificate(session, "/tmp/c.pfx", "pw"); },
         {session, kWrapperBuffer, kWrapperBuffer, 2}},
    };

    for (const Route& route : routes) {
        SCOPED_TRACE(route.method);
        // Clears the calls recorded for the previous route; without it the check for exactly one
        // call would fail from the second route on.
        RecordingModule_Reset();
        // A result that no entry point shares, above 32 bits to show it is
        // handed back whole.
        const CK_RV distinct = 0x100000000UL + 0x4000 + static_cast<CK_RV>(route.position);
        // For LogIn, at position 74, the result is 0x10000404A. A wrapper that cut it to 32 bits
        // would return 0x404A, and one that called the wrong entry would not get this value at
        // all.
        RecordingModule_SetResult(route.position, distinct);

        EXPECT_EQ(route.call(cryptoki), distinct);

        const std::vector<RecordedCall> calls = Calls();
        // Exactly one call also proves that the wrapper makes no extra library call on the side.
        // It is an ASSERT because the lines below read calls[0].
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].position, route.position);
        // Must stop the test on a mismatch, since the loop below indexes the recorded arguments by
        // the expected count.
        ASSERT_EQ(calls[0].argumentCount, static_cast<int>(route.arguments.size()));
        for (std::size_t i = 0; i < route.arguments.size(); ++i) {
            if (route.arguments[i]) {
                EXPECT_EQ(calls[0].arguments[i], *route.arguments[i]) << "argument " << i;
            } else {
                EXPECT_NE(calls[0].arguments[i], 0u) << "argument " << i;
            }
        }
    }
}

// One outcome of the three-step search that FindObjects runs: Init at 26, Find at 27 and Final at
// 28.
struct SearchCase {
    const char* what;
    // 0 can mean "none" because position 0 is the entry point of Initialize, which a search does
    // not call.
    int failingPosition;  // 0: nothing fails
    std::vector<int> expectedPositions;
};

// Makes each step of the search fail in turn and checks both the returned code and which entry
// points were reached. A failure at 26 or 27 ends the sequence there, so 28 is expected only after
// a successful C_FindObjects.
TEST_F(Routing, FindObjectsStopsAtTheFirstFailureAndFinalizesOnlyASearchThatRan)
{
    const CK_SESSION_HANDLE session = 0x5e55;
    CK_ATTRIBUTE attributes[2] = {};
    CK_OBJECT_HANDLE objects[8];
    CK_ULONG found = 0;

    const SearchCase cases[] = {
        {"C_FindObjectsInit fails", 26, {26}},
        {"C_FindObjects fails: no Final", 27, {26, 27}},
        {"C_FindObjectsFinal fails", 28, {26, 27, 28}},
        {"all succeed", 0, {26, 27, 28}},
    };
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Also drops the result set for the previous case; otherwise the failing Init of the first
        // case would stop the later ones at 26 too.
        RecordingModule_Reset();
        // Gives each failing case its own code: CKR_DEVICE_ERROR is 0x30, so position 26 yields
        // 0x4A and position 28 yields 0x4C.
        const CK_RV failure = CKR_DEVICE_ERROR + static_cast<CK_RV>(c.failingPosition);
        if (c.failingPosition != 0)
            RecordingModule_SetResult(c.failingPosition, failure);

        const CK_RV rv = cryptoki.FindObjects(session, attributes, 2, objects, 8, &found);

        // A failing Final is reported as well, even though the search before it succeeded.
        EXPECT_EQ(rv, c.failingPosition != 0 ? failure : CKR_OK);
        EXPECT_EQ(Positions(), c.expectedPositions);
    }

    // The arguments of a search that ran through.
    const std::vector<RecordedCall> calls = Calls();
    // Relies on "all succeed" being the last case: nothing resets the recorder after the loop, so
    // its three calls are still there. A new case belongs before it.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(std::vector<CK_ULONG>(calls[0].arguments, calls[0].arguments + 3),
              (std::vector<CK_ULONG>{session, Address(attributes), 2}));
    EXPECT_EQ(std::vector<CK_ULONG>(calls[1].arguments, calls[1].arguments + 4),
              (std::vector<CK_ULONG>{session, Address(objects), 8, Address(&found)}));
    EXPECT_EQ(calls[2].arguments[0], session);
}

// An entry missing from the function list must give CKR_FUNCTION_NOT_SUPPORTED instead of a jump
// through an absent pointer.
TEST_F(Routing, AHoleInTheListIsAnsweredInsteadOfCalled)
{
    RecordingModule_RemoveEntry(73);
    EXPECT_EQ(cryptoki.RefreshTokenFlag(1), CKR_FUNCTION_NOT_SUPPORTED);
    RecordingModule_RemoveEntry(27);
    CK_OBJECT_HANDLE objects[1];
    CK_ULONG found;
    EXPECT_EQ(cryptoki.FindObjects(1, nullptr, 0, objects, 1, &found),
              CKR_FUNCTION_NOT_SUPPORTED);
    // RefreshTokenFlag left no call, and the search got as far as Init before it met the missing
    // entry 27. The wrapper therefore checks each entry when it is needed, and treats a missing
    // one like a failed step, without calling Final.
    EXPECT_EQ(Positions(), std::vector<int>{26});
}

// Shows that library calls are serialized across wrapper objects and not only within one. A lock
// held per object would let the two wrappers overlap and raise the maximum above 1.
TEST_F(Routing, CallsFromSeveralThreadsAndWrappersNeverOverlapInTheLibrary)
{
    // Loads the same module path as the fixture's wrapper, so calls made through either one land
    // in the same recorder.
    TovrikCryptoki second(RECORDING_MODULE_PATH);
    ASSERT_EQ(second.CheckFunctionList(), CKR_OK);
    RecordingModule_Reset();

    constexpr int kThreads = 4;
    constexpr int kCallsEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Threads 0 and 2 use the fixture's wrapper, 1 and 3 the second one, so contention arises
        // both inside one wrapper and between the two.
        TovrikCryptoki& wrapper = t % 2 == 0 ? cryptoki : second;
        // Capturing by reference is valid here because wrapper refers to an object that outlives
        // the threads, not to a loop variable. Each thread has its own output buffers, so the test
        // adds no shared data of its own.
        threads.emplace_back([&wrapper] {
            CK_SLOT_INFO info;
            CK_OBJECT_HANDLE objects[1];
            CK_ULONG found;
            for (int i = 0; i < kCallsEach; ++i) {
                wrapper.RefreshTokenFlag(1);
                wrapper.GetSlotInfo(1, &info);
                wrapper.LogIn(CKU_USER, 1, "1234");
                wrapper.FindObjects(1, nullptr, 0, objects, 1, &found);
            }
        });
    }
    // All threads must have ended before the counters are read, and before second is destroyed.
    for (std::thread& thread : threads)
        thread.join();

    // Each round makes 6 library calls, one for each of the first three methods and three for
    // FindObjects: 4 * 200 * 6 = 4800. A lost or repeated call changes the total.
    EXPECT_EQ(RecordingModule_CallCount(), static_cast<std::size_t>(kThreads * kCallsEach * 6));
    EXPECT_EQ(RecordingModule_MaxConcurrentCalls(), 1);
}

}  // namespace
