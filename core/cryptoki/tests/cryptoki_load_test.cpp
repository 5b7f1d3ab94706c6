// Finding and loading the library, and what a broken one gives.
#include "ModulePath.h"
#include "RecordingModule.h"
#include "TovrikCryptoki.h"
#include "TraceFolderFixture.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Checks which module the wrapper picks and what it answers when that module is missing,
// incomplete or working. Loading and fetching the list are judged separately, since a library can
// load and still give no list. The recording module's state is shared by the tests in this
// process, so those that use its results or counts reset it around their own steps.
struct LoadCase {
    const char* what;
    const char* path;
    bool loaded;
    CK_RV functionList;
};

TEST(Loading, CheckResultsForEachKindOfModule)
{
    // In the third row a dependency does export C_GetFunctionList, and dlsym on a handle searches
    // dependencies too; the row demands that such a find is not accepted.
    const LoadCase cases[] = {
        {"missing module", "/nonexistent/vexopkcs11.so", false, CKR_GENERAL_ERROR},
        {"no path at all", "", false, CKR_GENERAL_ERROR},
        {"module without C_GetFunctionList", NO_FUNCTION_LIST_MODULE_PATH, true,
         CKR_GENERAL_ERROR},
        {"C_GetFunctionList leaves the list empty", EMPTY_LIST_MODULE_PATH, true,
         CKR_FUNCTION_FAILED},
        {"working module", RECORDING_MODULE_PATH, true, CKR_OK},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        TovrikCryptoki cryptoki(c.path);
        EXPECT_EQ(cryptoki.CheckCryptokiLibrary(), c.loaded);
        EXPECT_EQ(cryptoki.CheckFunctionList(), c.functionList);
    }
}

TEST(Loading, WithoutAListCallsAreAnsweredNotFollowed)
{
    TovrikCryptoki cryptoki(EMPTY_LIST_MODULE_PATH);
    ASSERT_EQ(cryptoki.CheckFunctionList(), CKR_FUNCTION_FAILED);
    CK_ULONG count = 0;
    EXPECT_EQ(cryptoki.Initialize(), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(cryptoki.GetSlotList(CK_TRUE, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(cryptoki.LogIn(CKU_USER, 1, "1234"), CKR_CRYPTOKI_NOT_INITIALIZED);
}

TEST(Loading, TheResultOfCGetFunctionListIsNotWhatCounts)
{
    // Only whether a list came back decides; the call's own result is ignored.
    RecordingModule_Reset();
    // Set before the wrapper asks for the list: the module then answers with this error but still
    // fills in the list pointer.
    RecordingModule_SetResult(3, CKR_GENERAL_ERROR);
    TovrikCryptoki cryptoki(RECORDING_MODULE_PATH);
    EXPECT_EQ(cryptoki.CheckFunctionList(), CKR_OK);
    RecordingModule_Reset();
}

TEST(Loading, DefaultModuleIsInTheProgramFolderUnlessTheEnvironmentNamesOne)
{
    const std::string programFolder =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
    {
        ScopedEnvironment module("TOVRIK_PKCS11_MODULE", std::nullopt);
        EXPECT_EQ(DefaultModulePath(), programFolder + "/vexopkcs11.so");
    }
    {
        // An empty variable must count as unset, not as an empty path.
        ScopedEnvironment module("TOVRIK_PKCS11_MODULE", "");
        EXPECT_EQ(DefaultModulePath(), programFolder + "/vexopkcs11.so");
    }
    {
        ScopedEnvironment module("TOVRIK_PKCS11_MODULE", RECORDING_MODULE_PATH);
        EXPECT_EQ(DefaultModulePath(), RECORDING_MODULE_PATH);

        TovrikCryptoki cryptoki;
        ASSERT_TRUE(cryptoki.CheckCryptokiLibrary());
        ASSERT_EQ(cryptoki.CheckFunctionList(), CKR_OK);
        // Drops the C_GetFunctionList call just recorded, so the count of 1 below is Initialize
        // alone and proves the named module was the one loaded.
        RecordingModule_Reset();
        EXPECT_EQ(cryptoki.Initialize(), CKR_OK);
        EXPECT_EQ(RecordingModule_CallCount(), 1u);
    }
}

}  // namespace
