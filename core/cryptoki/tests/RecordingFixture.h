// A wrapper on the recording module, ready to call, with the recorded calls
// at hand.
#ifndef TOVRIK_RECORDING_FIXTURE_H
#define TOVRIK_RECORDING_FIXTURE_H

#include "RecordingModule.h"
#include "TovrikCryptoki.h"

#include <gtest/gtest.h>

#include <vector>

// Hands each test a wrapper with its function list fetched and an empty record, so that Calls and
// Positions return just what the test itself caused, oldest first.
class RecordingWrapper : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(cryptoki.CheckCryptokiLibrary());
        ASSERT_EQ(cryptoki.CheckFunctionList(), CKR_OK);
        // Comes last because CheckFunctionList reaches C_GetFunctionList, which is recorded too;
        // without the reset, position 3 would lead the calls.
        RecordingModule_Reset();
    }

    static std::vector<RecordedCall> Calls()
    {
        std::vector<RecordedCall> calls;
        RecordedCall call;
        for (std::size_t i = 0; RecordingModule_GetCall(i, &call); ++i)
            calls.push_back(call);
        return calls;
    }

    static std::vector<int> Positions()
    {
        std::vector<int> positions;
        for (const RecordedCall& call : Calls())
            positions.push_back(call.position);
        return positions;
    }

    TovrikCryptoki cryptoki{RECORDING_MODULE_PATH};
};

#endif
