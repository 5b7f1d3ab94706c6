// The notification-area icon: its menu, bringing a hidden window back,
// minimizing into it, and ending the utility from it.
#include "GuiHarness.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/display.h>
#include <wx/menu.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include "MySystemTrayIcon.h"
#include "Process.h"
#include "TestSupport.h"
#include "TovrikFrm.h"
#include "TovrikSettings.h"

using namespace guitest;

namespace {

class TrayIconTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { mwtest::UsePrivateFolders("mainwindow-tray"); }

    void SetUp() override
    {
        settings = mwtest::MakeSettings("English");
        frame = new TovrikFrm(nullptr, &app, settings.get(), &mwtest::Cryptoki(), 0);
        frame->Show();
        ASSERT_NE(frame->trayIcon, nullptr);
        icon = frame->trayIcon;
    }

    void TearDown() override
    {
        if (frame != nullptr && !wxTheApp->IsScheduledForDestruction(frame))
            frame->Destroy();
        RunUntil([] { return wxTopLevelWindows.empty(); }, 2000);
    }

    // Whether the icon's menu, as it would pop up now, offers Restore.
    bool RestoreOffered()
    {
        std::unique_ptr<wxMenu> menu(icon->CreatePopupMenu());
        const wxMenuItem* restore = menu->FindItem(MySystemTrayIcon::ID_MNU_TRAY_RESTORE);
        return restore != nullptr && restore->IsEnabled();
    }

    void Iconize(bool iconized)
    {
        wxIconizeEvent event(frame->GetId(), iconized);
        event.SetEventObject(frame);
        frame->ProcessWindowEvent(event);
    }

    mwtest::FakeApp app;
    std::unique_ptr<TovrikSettings> settings;
    TovrikFrm* frame = nullptr;
    MySystemTrayIcon* icon = nullptr;
};

TEST_F(TrayIconTest, IconBelongsToTheWindowAndOffersRestoreAndExit)
{
    EXPECT_EQ(icon->frame, frame);
    EXPECT_TRUE(icon->IsIconInstalled());

    std::unique_ptr<wxMenu> menu(icon->CreatePopupMenu());
    ASSERT_EQ(menu->GetMenuItemCount(), 3u);
    const wxMenuItemList& items = menu->GetMenuItems();
    EXPECT_EQ(items[0]->GetId(), MySystemTrayIcon::ID_MNU_TRAY_RESTORE);
    EXPECT_EQ(items[0]->GetItemLabelText(), "Restore");
    EXPECT_TRUE(items[1]->IsSeparator());
    EXPECT_EQ(items[2]->GetId(), MySystemTrayIcon::ID_MNU_TRAY_EXIT);
    EXPECT_EQ(items[2]->GetItemLabelText(), "Exit");
    EXPECT_TRUE(items[2]->IsEnabled());

    // A window on screen needs no restoring; a hidden one does.
    EXPECT_FALSE(RestoreOffered());
    frame->Hide();
    EXPECT_TRUE(RestoreOffered());
}

TEST_F(TrayIconTest, RestoreAndDoubleClickBringAHiddenWindowBackCentred)
{
    const struct {
        const char* road;
        std::function<void()> send;
    } roads[] = {
        {"Restore entry", [&] { SendMenuEvent(icon, MySystemTrayIcon::ID_MNU_TRAY_RESTORE); }},
        {"double click",
         [&] {
             wxTaskBarIconEvent click(wxEVT_TASKBAR_LEFT_DCLICK, icon);
             icon->ProcessEvent(click);
         }},
    };
    const wxRect screen = wxDisplay(frame).GetClientArea();
    for (const auto& road : roads) {
        frame->Move(0, 0);
        frame->Hide();
        ASSERT_FALSE(frame->IsShown()) << road.road;
        road.send();
        EXPECT_TRUE(frame->IsShown()) << road.road;
        EXPECT_FALSE(frame->IsMaximized()) << road.road;
        const wxPoint middle = frame->GetRect().GetPosition() + frame->GetSize() / 2;
        const wxPoint screenMiddle = screen.GetPosition() + screen.GetSize() / 2;
        EXPECT_LE(std::abs(middle.x - screenMiddle.x), 1) << road.road;
        EXPECT_LE(std::abs(middle.y - screenMiddle.y), 1) << road.road;
    }
}

TEST_F(TrayIconTest, MinimizingHidesTheWindowOnlyWhenTheSettingIsOn)
{
    const struct {
        bool minimizeToTray;
        bool iconized;
        bool shownAfter;
    } cases[] = {
        {true, true, false},   // minimized into the notification area
        {false, true, true},   // stays in the task bar
        {true, false, true},   // restoring is not minimizing
    };
    for (const auto& c : cases) {
        settings->SetIsMinimizeToTray(c.minimizeToTray);
        frame->Show();
        Iconize(c.iconized);
        EXPECT_EQ(frame->IsShown(), c.shownAfter)
            << "setting " << c.minimizeToTray << ", iconized " << c.iconized;
    }
    // Once hidden, only the icon can bring the window back.
    settings->SetIsMinimizeToTray(true);
    Iconize(true);
    EXPECT_TRUE(RestoreOffered());
    SendMenuEvent(icon, MySystemTrayIcon::ID_MNU_TRAY_RESTORE);
    EXPECT_TRUE(frame->IsShown());
}

TEST_F(TrayIconTest, ExitEndsTheProgramUnlessTheWindowIsBusy)
{
    struct Ended {
        int code;
    };
    tovrik::SetEndProcessHandler([](int code) { throw Ended{code}; });
    settings->SetIsAskOnExit(false);
    frame->isBusy = true;
    SendMenuEvent(icon, MySystemTrayIcon::ID_MNU_TRAY_EXIT);
    EXPECT_TRUE(frame->IsShown());

    frame->isBusy = false;
    int code = -1;
    try {
        SendMenuEvent(icon, MySystemTrayIcon::ID_MNU_TRAY_EXIT);
    } catch (const Ended& ended) {
        code = ended.code;
    }
    tovrik::SetEndProcessHandler({});
    EXPECT_EQ(code, 0);
    // The icon removed itself from the notification area on the way out.
    EXPECT_EQ(frame->trayIcon, nullptr);
}

TEST_F(TrayIconTest, AnIconWithoutWindowLeavesEveryWindowAlone)
{
    // The main window is hidden, as the icon's own Restore would show it.
    ASSERT_TRUE(RunUntil([&] { return frame->IsShownOnScreen(); }));
    frame->Hide();
    ASSERT_TRUE(RunUntil([&] { return !frame->IsShownOnScreen(); }));
    MySystemTrayIcon orphan(nullptr);
    std::unique_ptr<wxMenu> menu(orphan.CreatePopupMenu());
    EXPECT_FALSE(menu->IsEnabled(MySystemTrayIcon::ID_MNU_TRAY_RESTORE));
    SendMenuEvent(&orphan, MySystemTrayIcon::ID_MNU_TRAY_RESTORE);
    SendMenuEvent(&orphan, MySystemTrayIcon::ID_MNU_TRAY_EXIT);
    wxTaskBarIconEvent click(wxEVT_TASKBAR_LEFT_DCLICK, &orphan);
    orphan.ProcessEvent(click);
    EXPECT_FALSE(frame->IsShown());
    EXPECT_FALSE(wxTheApp->IsScheduledForDestruction(frame));
    ASSERT_EQ(wxTopLevelWindows.size(), 1u);
    // The window's own icon still restores it: the commands above were
    // ignored, not lost on the way.
    SendMenuEvent(icon, MySystemTrayIcon::ID_MNU_TRAY_RESTORE);
    EXPECT_TRUE(frame->IsShown());
}

}  // namespace
