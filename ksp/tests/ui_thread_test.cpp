// The provider's windows in a process whose host has no wx application of
// its own (a plain program, as most hosts are): the view's own
// user-interface thread shows the PIN window to whichever thread asks, the
// first a worker, then the main thread, then another worker, and a person
// answers it with keys and clicks. Each test runs alone in its process
// (one test per process, as CTest runs them), so that the toolkit starts
// afresh and the sanitizer build's leak check sees the thread's end at exit.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <dirent.h>
#include <dlfcn.h>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/uiaction.h>

#include "KeyFixture.h"
#include "KeyTestSupport.h"
#include "KspRouter.h"
#include "LoginWindowTest.h"
#include "Login.h"
#include "LoginDialog.h"
#include "ProcessObjects.h"
#include "TimeScale.h"
#include "WxView.h"

using namespace router;

namespace {

// Generous: the waits below end as soon as what they wait for holds.
constexpr auto kPatience = std::chrono::seconds(60);

// Plays the person at the windows, from the test's threads. The windows
// live on the provider's user-interface thread, so every look at them and
// every action is handed to that thread and waited for.
class Person : public wxModalDialogHook {
public:
    Person() { Register(); }

    // The next window that opens; null (and a failure) when none comes.
    wxDialog *AwaitWindow() {
        std::unique_lock<std::mutex> guard(lock_);
        if (!changed_.wait_for(guard, kPatience, [this] { return !opened_.empty(); })) {
            ADD_FAILURE() << "no window opened";
            return nullptr;
        }
        wxDialog *window = opened_.front();
        opened_.pop_front();
        return window;
    }

    // Waits until `count` windows have closed since this person came.
    bool AwaitClosed(int count) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, kPatience, [&] { return closed_ >= count; });
    }

    // Runs `action` on the windows' thread and waits for it.
    void OnUiThread(std::function<void()> action) {
        auto done = std::make_shared<Done>();
        wxTheApp->CallAfter([action, done] {
            action();
            std::lock_guard<std::mutex> guard(done->lock);
            done->yes = true;
            done->changed.notify_all();
        });
        std::unique_lock<std::mutex> guard(done->lock);
        if (!done->changed.wait_for(guard, kPatience, [&] { return done->yes; }))
            ADD_FAILURE() << "the user-interface thread did not run the action";
    }

    // Until `holds` answers true on the windows' thread.
    bool Until(std::function<bool()> holds) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        bool held = false;
        while (!held && std::chrono::steady_clock::now() < deadline)
            OnUiThread([&] { held = holds(); });
        return held;
    }

    // Keys typed for real: with no window manager the keyboard goes to the
    // window under the pointer, so the pointer goes to the field first.
    void Type(wxDialog *window, const wxString &text) {
        wxWindow *field = nullptr;
        OnUiThread([&] {
            field = wxWindow::FindWindowByName("ID_EDT_PIN", window);
            if (field == nullptr)
                return;
            wxUIActionSimulator().MouseMove(field->GetScreenRect().GetPosition() + field->GetSize() / 2);
            field->SetFocus();
        });
        ASSERT_NE(field, nullptr);
        ASSERT_TRUE(Until([&] { return field->HasFocus(); }));
        OnUiThread([&] { wxUIActionSimulator().Text(text.utf8_str()); });
        EXPECT_TRUE(Until([&] { return field->GetLabel() == wxString('*', text.length()); }))
            << "the field does not show one asterisk per character typed";
    }

    void PressKey(int key) {
        OnUiThread([key] { wxUIActionSimulator().Char(key); });
    }

    void Click(wxDialog *window, const char *name) {
        OnUiThread([&] {
            wxWindow *button = wxWindow::FindWindowByName(name, window);
            ASSERT_NE(button, nullptr);
            wxUIActionSimulator pointer;
            pointer.MouseMove(button->GetScreenRect().GetPosition() + button->GetSize() / 2);
            pointer.MouseClick();
        });
    }

    wxString Caption(wxDialog *window) {
        wxString caption;
        OnUiThread([&] { caption = window->GetTitle(); });
        return caption;
    }

protected:
    int Enter(wxDialog *dialog) override {
        std::lock_guard<std::mutex> guard(lock_);
        opened_.push_back(dialog);
        changed_.notify_all();
        return wxID_NONE; // shown for real
    }
    void Exit(wxDialog *) override {
        std::lock_guard<std::mutex> guard(lock_);
        ++closed_;
        changed_.notify_all();
    }

private:
    struct Done {
        std::mutex lock;
        std::condition_variable changed;
        bool yes = false;
    };
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<wxDialog *> opened_;
    int closed_ = 0;
};

// What a person does at one PIN window.
using Answer = std::function<void(Person &, wxDialog *)>;

void TypePinAndPressEnter(Person &person, wxDialog *window) {
    person.Type(window, "4321");
    person.PressKey(WXK_RETURN);
}

void PressEscape(Person &person, wxDialog *window) {
    person.OnUiThread([&] {
        wxUIActionSimulator().MouseMove(window->GetScreenRect().GetPosition() + wxPoint(20, 20));
    });
    person.PressKey(WXK_ESCAPE);
}

void TypePinAndClickLogin(Person &person, wxDialog *window) {
    person.Type(window, "4321");
    person.Click(window, "ID_BTN_LOGIN");
}

// Signs with the key (on a worker or on this thread) while the person
// answers the PIN window that the signature needs; the signature must
// verify with OpenSSL.
void SignAnsweringTheWindow(Person &person, Ksp &k, NCRYPT_KEY_HANDLE key, bool onAWorker) {
    std::thread personAtWork([&] {
        if (wxDialog *window = person.AwaitWindow(); window != nullptr)
            TypePinAndPressEnter(person, window);
    });
    const Bytes hash = Digest("SHA256", "shipped");
    Bytes signature;
    SECURITY_STATUS signed_ = -1;
    const auto sign = [&] { signed_ = k.Sign(key, hash, signature); };
    if (onAWorker)
        std::thread(sign).join();
    else
        sign();
    personAtWork.join();
    ASSERT_EQ(signed_, 0);
    EXPECT_TRUE(VerifiesWithDigest(PublicKeyOfBlob(k.Export(key)).get(), "SHA256", hash, signature));
}

// Threads of this process whose name is `name`.
int ThreadsNamed(const std::string &name) {
    int count = 0;
    DIR *tasks = opendir("/proc/self/task");
    while (dirent *task = readdir(tasks)) {
        std::ifstream comm(std::string("/proc/self/task/") + task->d_name + "/comm");
        std::string seen;
        count += std::getline(comm, seen) && seen == name ? 1 : 0;
    }
    closedir(tasks);
    return count;
}

// A forked child still holds its copy of what the parent's other threads
// kept through their own stacks and thread-local storage (the window
// thread's toolkit state, OpenSSL's state for each thread), which nothing in
// the child can reach any more: the sanitizers' leak check at its exit would
// count all of it. The check is left out in such a child, and only there
// (__lsan_is_turned_off, below).
bool inForkedChild = false;

// Runs `body` in a forked child that then ends as a program does, through
// exit() and its exit handlers, and waits for it a generous while; expects
// it to end on its own without a failure. One that does not end in time is
// killed.
void ExpectForkedChildEnds(const std::function<void()> &body) {
    const int partsBefore = TestPartCount();
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        inForkedChild = true;
        body();
        std::fflush(nullptr);
        std::exit(FailedSince(partsBefore) ? 1 : 0);
    }
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    pollfd wait{ended, POLLIN, 0};
    const bool inTime = ended >= 0 && poll(&wait, 1, guitest::Stretched(20000)) == 1;
    if (!inTime)
        kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (ended >= 0)
        close(ended);
    ASSERT_TRUE(inTime) << "the child did not end";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "failures in the child are listed above";
}

class UiThreadTest : public LoginWindowTest {
protected:
    // A login on a thread of its own (or on this one) while the person
    // answers the window it shows; answers the login's result.
    SECURITY_STATUS LoginAnswered(ksp::KspProvider *provider, Person &person, const Answer &answer,
                                  bool onAWorker) {
        std::thread personAtWork([&] {
            wxDialog *window = person.AwaitWindow();
            if (window == nullptr)
                return;
            EXPECT_EQ(person.Caption(window), "Tarvello KSP v1.0");
            answer(person, window);
        });
        SECURITY_STATUS result = -1;
        if (onAWorker)
            std::thread([&] { result = ksp::Login(provider, 0); }).join();
        else
            result = ksp::Login(provider, 0);
        personAtWork.join();
        EXPECT_EQ(ksp::Process().pinManager.dialogActive, 0u);
        return result;
    }
};

} // namespace

#if defined(TOVRIK_SANITIZED_BUILD)
extern "C" int __lsan_is_turned_off() { return inForkedChild ? 1 : 0; }
#endif

TEST_F(UiThreadTest, TheFirstWindowOnAWorkerThenTheMainThreadThenAnotherWorkerEachShowAndAnswer) {
    Person person;
    ksp::KspProvider *provider = OpenOnToken();
    CK_TOKEN_INFO token{};
    ASSERT_EQ(ksp::Process().library.Standard()->C_GetTokenInfo(provider->dwSlotId, &token), CKR_OK);

    EXPECT_EQ(LoginAnswered(provider, person, TypePinAndPressEnter, true), 0);
    EXPECT_EQ(ksp::Process().pinManager.EntryCount(), 1u);
    // The cache would spare the next logins their window: the PIN goes, as
    // one the token refused would, and the token logs out.
    ASSERT_TRUE(ksp::Process().pinManager.RemovePin(token.serialNumber));
    ASSERT_EQ(ksp::Process().library.Standard()->C_Logout(provider->hSession), CKR_OK);

    EXPECT_EQ(LoginAnswered(provider, person, PressEscape, false), SCARD_W_CANCELLED_BY_USER);
    EXPECT_EQ(ksp::Process().pinManager.EntryCount(), 0u);

    EXPECT_EQ(LoginAnswered(provider, person, TypePinAndClickLogin, true), 0);
    EXPECT_EQ(ksp::Process().pinManager.EntryCount(), 1u);
    EXPECT_TRUE(person.AwaitClosed(3));
    const auto logins = JournalLines("C_TVL_Login");
    ASSERT_EQ(logins.size(), 2u) << "the cancelled window does not reach the token";
    for (const std::string &line : logins)
        EXPECT_NE(line.find("rv=0x00000000"), std::string::npos) << line;
    Close(provider);
}

TEST_F(UiThreadTest, EscapeCancelsTheWindowOfALockedPin) {
    Token({"lock-pin", "Reader A", "user"});
    Person person;
    ksp::KspProvider *provider = OpenOnToken();
    const Answer lockedThenEscape = [](Person &p, wxDialog *window) {
        TypePinAndPressEnter(p, window);
        wxWindow *login = nullptr, *message = nullptr;
        p.OnUiThread([&] {
            login = wxWindow::FindWindowByName("ID_BTN_LOGIN", window);
            message = wxWindow::FindWindowByName("ID_LBL_MESSAGE", window);
        });
        ASSERT_TRUE(login != nullptr && message != nullptr);
        ASSERT_TRUE(p.Until([&] { return message->GetLabel() == "Pin is locked" && !login->IsEnabled(); }));
        PressEscape(p, window);
        if (!p.AwaitClosed(1)) {
            ADD_FAILURE() << "Escape left the window of the locked PIN open";
            p.Click(window, "ID_BTN_CANCEL");
        }
    };
    EXPECT_EQ(LoginAnswered(provider, person, lockedThenEscape, true), SCARD_W_CANCELLED_BY_USER);
    EXPECT_TRUE(person.AwaitClosed(1));
    EXPECT_EQ(ksp::Process().pinManager.EntryCount(), 0u);
    Close(provider);
}

// A process may end while a window is open and a worker waits for it: the
// window closes as its close box would close it, and the exit neither hangs
// nor leaves a leak.
TEST_F(UiThreadTest, TheProcessEndsWhileAWindowIsOpen) {
    RunInChild([] {
        Person person;
        ksp::KspProvider *provider = OpenOnToken();
        std::thread([provider] { ksp::Login(provider, 0); }).detach();
        ASSERT_NE(person.AwaitWindow(), nullptr);
        std::exit(0);
    });
}

// The same from a separate program (ExitingHost.cpp), at any moment of the
// window thread's life: a worker asks for the process's first PIN window,
// which starts the toolkit on the provider's thread, and the main thread
// calls exit(0) at moments spread over that start-up, the window's layout
// and the window shown. Every exit ends the process with its own status
// and its buffered output, within a bound and without a sanitizer report.
// The spread covers 0.4 s, or longer where the first window takes longer
// to come (as it does here, in this process, on a slow machine).
TEST_F(UiThreadTest, AHostThatExitsWhileItsFirstPinWindowComesEndsWithItsStatusAndItsOutput) {
    Pkcs11Tool("Reader A", {"--login", "--pin", "4321", "--keypairgen", "--key-type", "rsa:1024", "--id",
                            "4B657931"}); // Key1
    int windowMs = 0;
    {
        Person person;
        ksp::KspProvider *provider = OpenOnToken();
        const auto asked = std::chrono::steady_clock::now();
        std::thread login([provider] { ksp::Login(provider, 0); });
        wxDialog *window = person.AwaitWindow();
        windowMs = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count());
        if (window != nullptr)
            PressEscape(person, window);
        login.join();
        Close(provider);
    }
    const int spreadMs = std::max(400, windowMs * 3 / 2);

    const std::string bound = std::to_string(guitest::Stretched(15000) / 1000);
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        const std::string delayUs = std::to_string(round * spreadMs * 1000 / kRounds);
        const ProgramResult host = RunProgram(
            {"timeout", "-s", "KILL", bound, KSP_EXITING_HOST, Provider::ShippedPath(), "first-window", delayUs});
        EXPECT_EQ(host.exitCode, 0) << "exit " << delayUs << " us after the request (the window came after "
                                    << windowMs << " ms here):\n" << host.output;
        EXPECT_NE(host.output.find("ending with the provider at work"), std::string::npos)
            << "exit " << delayUs << " us after the request: the buffered line was lost:\n" << host.output;
    }
}

// Two threads of a separate program are about to ask for the process's
// first PIN window (no login, no cached PIN, no one to answer it) as its
// main thread exits. No window opens once the exit has begun: a signature
// that asks then, or that waits for a window not yet started, is answered
// at once as the window's Cancel would answer it (SCARD_W_CANCELLED_BY_USER),
// never as a window that could not be shown (NTE_NOT_FOUND); one that comes
// after the exit has begun is refused (NTE_PROVIDER_DLL_FAIL), and one whose
// token was by then no longer open to it fails (NTE_INTERNAL_ERROR). Each
// answers at once, so the exit's wait for the entries under way is short
// and the program ends far inside the 30 seconds that wait may take at most.
TEST_F(UiThreadTest, AHostThatExitsWhileTwoThreadsAreAboutToAskForTheFirstPinWindowEndsAtOnce) {
    Pkcs11Tool("Reader A", {"--login", "--pin", "4321", "--keypairgen", "--key-type", "rsa:1024", "--id",
                            "4B657931"}); // Key1
    const std::vector<std::string> answers = {"0x8010006e", "0x8009001d", "0x8009002d"};
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        const std::string delayUs = std::to_string(round * 100);
        const ProgramResult host =
            RunProgram({"timeout", "-s", "KILL", "20", KSP_EXITING_HOST, Provider::ShippedPath(), "asking", delayUs});
        const std::string exit = "exit " + delayUs + " us after both were about to ask";
        EXPECT_EQ(host.exitCode, 0) << exit << ":\n" << host.output;
        EXPECT_NE(host.output.find("ending with the provider at work"), std::string::npos)
            << exit << ": the buffered line was lost:\n" << host.output;
        for (const std::string signer : {"signer 0: ", "signer 1: "}) {
            const std::size_t at = host.output.find(signer);
            const std::string answer = at == std::string::npos ? "" : host.output.substr(at + signer.size(), 10);
            EXPECT_NE(std::find(answers.begin(), answers.end(), answer), answers.end())
                << exit << ": " << signer << "answered \"" << answer << "\":\n" << host.output;
        }
    }
}

TEST_F(UiThreadTest, WithoutADisplayNoThreadGetsAWindow) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    ksp::KspProvider *provider = OpenOnToken();
    SECURITY_STATUS onWorker = 0;
    std::thread([&] { onWorker = ksp::Login(provider, 0); }).join();
    EXPECT_EQ(onWorker, NTE_NOT_FOUND);
    EXPECT_EQ(ksp::Login(provider, 0), NTE_NOT_FOUND);
    EXPECT_EQ(ksp::Process().pinManager.dialogActive, 0u);
    EXPECT_EQ(ThreadsNamed("tovrik-ui"), 0) << "no user-interface thread without a display";
    EXPECT_TRUE(JournalLines("C_TVL_Login").empty());
    Close(provider);
}

// The library that ships shows its windows on a thread of its own as well;
// unloaded, it ends that thread and cleans the toolkit up, and loaded again
// it starts both anew. (In a child: the provider's process-wide objects are
// never destroyed, as entries may still run while a process exits, so the
// exit-time leak check would count them once the library is gone.)
TEST_F(UiThreadTest, TheShippedLibraryEndsItsWindowThreadWhenUnloadedAndStartsAnotherWhenLoadedAgain) {
    Pkcs11Tool("Reader A", {"--login", "--pin", "4321", "--keypairgen", "--key-type", "rsa:1024", "--id", "4B31"});
    RunInChild([] {
        Person person;
        int windows = 0;
        for (const bool onAWorker : {true, false}) {
            SCOPED_TRACE(onAWorker ? "signed on a worker" : "signed on the main thread");
            void *library = nullptr;
            {
                Ksp k(Provider::ShippedPath());
                library = k.provider->Handle();
                NCRYPT_KEY_HANDLE key = 0;
                ASSERT_EQ(k.t.OpenKey(k.h, &key, u"K1", AT_SIGNATURE, 0), 0);
                SignAnsweringTheWindow(person, k, key, onAWorker);
                EXPECT_TRUE(person.AwaitClosed(++windows));
                EXPECT_EQ(ThreadsNamed("tovrik-ui"), 1);
                EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
            } // the provider freed: its session was the process's last, so the login goes
            ASSERT_EQ(dlclose(library), 0);
            EXPECT_EQ(dlopen(Provider::ShippedPath().c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
                << "the library stayed loaded";
            EXPECT_EQ(ThreadsNamed("tovrik-ui"), 0) << "the window thread outlived its library";
        }
    });
}

// A host that forks after the provider's window thread has shown a PIN
// window: the child has neither that thread nor anyone who waited for it,
// and the toolkit it copied is the parent's (one display connection, which
// the parent goes on using). It ends through exit(); it opens the provider
// on its own and lists the keys; the parent's handle is not its own; a PIN
// it needs is answered at once as not found (no window, no PIN of the
// parent's), not waited for. The parent goes on signing meanwhile.
TEST_F(UiThreadTest, AChildForkedAfterAPinWindowEndsAndUsesTheProviderOnItsOwn) {
    Pkcs11Tool("Reader A", {"--login", "--pin", "4321", "--keypairgen", "--key-type", "rsa:1024", "--id", "4B31"});
    RunInChild([] {
        Person person;
        Ksp k(Provider::ShippedPath());
        NCRYPT_KEY_HANDLE key = 0;
        ASSERT_EQ(k.t.OpenKey(k.h, &key, u"K1", AT_SIGNATURE, 0), 0);
        SignAnsweringTheWindow(person, k, key, true);
        ASSERT_TRUE(person.AwaitClosed(1));
        ASSERT_EQ(ThreadsNamed("tovrik-ui"), 1);

        ExpectForkedChildEnds([&] {
            void *state = nullptr;
            NCryptKeyName *name = nullptr;
            EXPECT_EQ(k.t.EnumKeys(k.h, nullptr, &name, &state, 0), NTE_INVALID_HANDLE) << "the parent's handle";
            Ksp own(Provider::ShippedPath());
            EXPECT_EQ(own.Enumerate(), std::vector<std::u16string>{u"K1"});
            NCRYPT_KEY_HANDLE ownKey = 0;
            ASSERT_EQ(own.t.OpenKey(own.h, &ownKey, u"K1", AT_SIGNATURE, 0), 0);
            Bytes signature;
            EXPECT_EQ(own.Sign(ownKey, Digest("SHA256", "child"), signature), NTE_NOT_FOUND);
            EXPECT_EQ(ThreadsNamed("tovrik-ui"), 0) << "a window thread in the child";
            EXPECT_EQ(own.t.FreeKey(own.h, ownKey), 0);
        });

        // The parent signs on, with the PIN it cached.
        const Bytes hash = Digest("SHA256", "parent");
        Bytes signature;
        EXPECT_EQ(k.Sign(key, hash, signature), 0);
        EXPECT_TRUE(VerifiesWithDigest(PublicKeyOfBlob(k.Export(key)).get(), "SHA256", hash, signature));
        EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
    });
}
