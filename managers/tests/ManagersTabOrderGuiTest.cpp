// The managers and the secret key properties, Tab pressed for real: the
// focus goes round the controls that show it, in reading order, and
// nowhere else.
#include "GuiHarness.h"

#include "DataObjectManagerDlg.h"
#include "ManagerFixture.h"
#include "SecretKeyManagerDlg.h"
#include "SecretKeyPropertiesDlg.h"

using namespace guitest;
using namespace mgrtest;

namespace {

class ManagersTabOrderTest : public ManagerTest {
protected:
    void Cycle(wxTopLevelWindow* window, const char* name)
    {
        window->Raise();
        ASSERT_TRUE(RunUntil([window] { return window->IsShownOnScreen(); })) << name;
        ExpectTabCycleShowsFocusInReadingOrder(window, name);
    }
};

TEST_F(ManagersTabOrderTest, EveryManagerAndTheSecretKeyProperties)
{
    LoadPfx(Files().pfxAes);
    OpenManager();
    ASSERT_TRUE(WaitIdle());
    Cycle(manager, "certificate manager");

    auto* dataObjects = new DataObjectManagerDlg(MakeContext());
    dataObjects->Show();
    Cycle(dataObjects, "data object manager");
    dataObjects->Destroy();

    auto* secretKeys = new SecretKeyManagerDlg(MakeContext());
    secretKeys->Show();
    Cycle(secretKeys, "secret key manager");
    ExpectDialog("Tovrik - Secret Key Properties", [&](wxDialog& dlg) {
        Cycle(&dlg, "secret key properties");
        dlg.Close();
    });
    PressButton("ID_BUTTON_ADD", secretKeys);
    RunUntil([secretKeys] { return !secretKeys->IsWorking(); }, 5000);
    secretKeys->Destroy();
}

}  // namespace
