// Starts wxBase once for the test binary, as the utility's application
// object does: the configuration file classes ask the toolkit for the
// standard folders, which needs an application object.
#include <gtest/gtest.h>
#include <wx/init.h>

namespace {

class WxBaseEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(wxInitialize()); }
    void TearDown() override { wxUninitialize(); }
};

[[maybe_unused]] ::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new WxBaseEnvironment);

}  // namespace
