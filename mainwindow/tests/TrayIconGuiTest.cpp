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
#include <string>
#include <vector>

#include "DesktopStandIn.h"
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

    // The ways back: the icon's Restore, its double click, and another
    // start of the program.
    struct Road {
        const char* name;
        std::function<void()> send;
    };
    std::vector<Road> Roads()
    {
        return {
            {"Restore entry", [this] { SendMenuEvent(icon, MySystemTrayIcon::ID_MNU_TRAY_RESTORE); }},
            {"double click",
             [this] {
                 wxTaskBarIconEvent click(wxEVT_TASKBAR_LEFT_DCLICK, icon);
                 icon->ProcessEvent(click);
             }},
        };
    }

    // A minimize as the toolkit reports it, for a display that has no
    // window manager to minimize for real.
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
    const wxRect screen = wxDisplay(frame).GetClientArea();
    for (const auto& road : Roads()) {
        frame->Move(0, 0);
        frame->Hide();
        ASSERT_FALSE(frame->IsShown()) << road.name;
        road.send();
        EXPECT_TRUE(frame->IsShown()) << road.name;
        EXPECT_FALSE(frame->IsMaximized()) << road.name;
        const wxPoint middle = frame->GetRect().GetPosition() + frame->GetSize() / 2;
        const wxPoint screenMiddle = screen.GetPosition() + screen.GetSize() / 2;
        EXPECT_LE(std::abs(middle.x - screenMiddle.x), 1) << road.name;
        EXPECT_LE(std::abs(middle.y - screenMiddle.y), 1) << road.name;
    }
}

// On a desktop with a window manager and a notification area: minimizing
// really minimizes, the window goes into the notification area, and each
// way back brings it on screen at the first request, maximized when it was.
TEST_F(TrayIconTest, EveryWayBackWorksAtTheFirstRequestAndKeepsTheMaximizedState)
{
    mwtest::DesktopStandIn desktop({.windowManager = true, .notificationArea = true});
    ASSERT_TRUE(desktop.Running());
    ASSERT_TRUE(RunUntil([&] { return frame->HasNotificationArea(); }, 5000));
    settings->SetIsMinimizeToTray(true);
    const std::string caption = TovrikFrm::kCaption.utf8_string();
    for (const bool maximized : {false, true}) {
        for (const auto& road : Roads()) {
            SCOPED_TRACE(std::string(road.name) + (maximized ? ", maximized" : ", normal"));
            frame->Maximize(maximized);
            ASSERT_TRUE(RunUntil([&] { return frame->IsMaximized() == maximized; }, 3000));
            frame->Iconize(true);
            // Hidden, and forgotten by the window manager, as it is by the
            // time a person reaches for the icon.
            ASSERT_TRUE(RunUntil(
                [&] {
                    const auto state = mwtest::DesktopStandIn::StateOf(caption);
                    return !frame->IsShown() && !frame->IsIconized() && !state.viewable &&
                           !state.hidden;
                },
                3000));
            EXPECT_TRUE(RestoreOffered());

            road.send();
            // On screen for good: a window that came back minimized would be
            // hidden again as soon as its new state arrived.
            EXPECT_TRUE(RunUntil(
                [&] {
                    const auto state = mwtest::DesktopStandIn::StateOf(caption);
                    return frame->IsShown() && !frame->IsIconized() && state.viewable &&
                           !state.hidden && frame->IsMaximized() == maximized;
                },
                3000))
                << "shown " << frame->IsShown() << ", minimized " << frame->IsIconized()
                << ", maximized " << frame->IsMaximized();
            EXPECT_EQ(mwtest::DesktopStandIn::StateOf(caption).maximized, maximized);
            EXPECT_FALSE(RestoreOffered());
        }
    }
}

TEST_F(TrayIconTest, MinimizingHidesTheWindowOnlyWhenTheSettingIsOn)
{
    mwtest::DesktopStandIn desktop({.windowManager = false, .notificationArea = true});
    ASSERT_TRUE(desktop.Running());
    ASSERT_TRUE(RunUntil([&] { return frame->HasNotificationArea(); }, 5000));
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

// Without a notification area nothing could bring a hidden window back: the
// setting gives way, and the window minimizes as usual and comes back.
TEST_F(TrayIconTest, WithoutANotificationAreaMinimizingMinimizes)
{
    settings->SetIsMinimizeToTray(true);
    ASSERT_FALSE(frame->HasNotificationArea());
    Iconize(true);
    EXPECT_TRUE(frame->IsShown());

    // With a window manager the window really is minimized, and another
    // start of the program (which shows the window the same way) brings it
    // back at once.
    mwtest::DesktopStandIn desktop({.windowManager = true, .notificationArea = false});
    ASSERT_TRUE(desktop.Running());
    const std::string caption = TovrikFrm::kCaption.utf8_string();
    frame->Iconize(true);
    ASSERT_TRUE(RunUntil(
        [&] { return frame->IsIconized() && mwtest::DesktopStandIn::StateOf(caption).hidden; },
        3000));
    EXPECT_TRUE(frame->IsShown());
    EXPECT_FALSE(frame->HasNotificationArea());
    frame->ShowRestored();
    EXPECT_TRUE(RunUntil(
        [&] {
            const auto state = mwtest::DesktopStandIn::StateOf(caption);
            return !frame->IsIconized() && state.viewable && !state.hidden;
        },
        3000));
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
