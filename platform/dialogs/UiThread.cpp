#include "UiThread.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <dlfcn.h>
#include <mutex>
#include <new>
#include <optional>
#include <pthread.h>
#include <thread>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/gdicmn.h>
#include <wx/init.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "ForkChild.h"
#include "KeptThroughExit.h"
#include "ProcessExit.h"
#include "StartUpHold.h"

namespace dlg::wxview {

namespace {

bool DisplayNamed() { return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr; }

// Once started, the toolkit stays in the process: its types stay registered
// with GLib and its display connection with the main context, so unloading
// it with this library would leave both pointing at unmapped code.
void KeepToolkitLoaded() {
    Dl_info info{};
    void *inToolkit = reinterpret_cast<void *>(static_cast<wxSize (*)()>(&wxGetDisplaySize));
    if (dladdr(inToolkit, &info) != 0 && info.dli_fname != nullptr)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

bool StartToolkit() {
    wxApp::SetInstance(new wxApp);
    int argc = 0;
    char *argv[] = {nullptr};
    if (!wxEntryStart(argc, argv))
        return false; // it has deleted the application again
    if (!wxTheApp->CallOnInit()) {
        wxEntryCleanup();
        return false;
    }
    KeepToolkitLoaded();
    return true;
}

void StopToolkit() {
    wxTheApp->OnExit();
    wxEntryCleanup();
}

// Ends the modal windows as their close box does.
void CloseModalWindows() {
    for (wxWindow *window : wxTopLevelWindows)
        if (auto *dialog = dynamic_cast<wxDialog *>(window); dialog != nullptr && dialog->IsModal())
            dialog->Close();
}

// One piece of work handed over; answered once it has run, or once it is
// clear that it never will.
struct Request {
    const std::function<void()> *work;
    std::optional<UiWork> outcome; // none until answered
};

class UiThread {
public:
    // Destroyed when the library that holds it is unloaded (the thread must
    // not outlive its code), but not at exit, where callers may still wait
    // in Run: the stops registered with atexit end the thread then.
    static UiThread &Instance() {
        static lifetime::KeptThroughExit<UiThread> thread;
        return thread.Get();
    }
    ~UiThread() { Stop(); }

    UiWork Run(const std::function<void()> &work);
    bool Started() {
        std::lock_guard<std::mutex> guard(lock_);
        return state_ != State::Idle;
    }
    // Closes a window still open, ends the thread with the toolkit cleaned
    // up, and waits for both: at an unload until the thread has ended (its
    // code goes), at the process's exit until the exit's deadline (a
    // start-up under way finishes first, on a slow machine too; only a
    // thread stuck in the toolkit makes the exit wait that long, and the
    // process then ends without it).
    void Stop();
    // In the child of a fork: see ForgetTheParentsThread.
    void ForgetParent();

private:
    enum class State { Idle, Starting, Running, Unavailable };
    void Main();

    std::mutex lock_;
    std::condition_variable changed_;
    State state_ = State::Idle;
    bool stopping_ = false;
    bool busy_ = false;  // a piece of work runs
    bool ended_ = false; // Main has returned
    int callers_ = 0;    // threads waiting in Run
    std::deque<Request *> queue_;
    std::thread thread_;
    std::thread::id id_; // the user-interface thread's
};

void StopUiThread();

UiWork UiThread::Run(const std::function<void()> &work) {
    std::unique_lock<std::mutex> guard(lock_);
    if (lifetime::ExitHasBegun())
        return UiWork::ProcessEnding;
    if (std::this_thread::get_id() == id_) {
        // A window of this thread hands work over: it runs at once, nested.
        guard.unlock();
        work();
        return UiWork::Done;
    }
    HoldThisThreadsEndDuringStartUp();
    if (state_ == State::Idle) {
        state_ = DisplayNamed() ? State::Starting : State::Unavailable;
        if (state_ == State::Starting) {
            // Before the thread exists: an exit that comes before the
            // toolkit has registered anything finds this stop first. It
            // waits for a start-up under way to finish.
            std::atexit(&StopUiThread);
            thread_ = std::thread(&UiThread::Main, this);
            id_ = thread_.get_id();
        }
    }
    if (stopping_)
        return UiWork::ProcessEnding;
    if (state_ == State::Unavailable)
        return UiWork::NoWindows;
    Request request{&work, std::nullopt};
    queue_.push_back(&request);
    ++callers_;
    changed_.notify_all();
    changed_.wait(guard, [&] { return request.outcome.has_value(); });
    --callers_;
    changed_.notify_all(); // Stop may be waiting for the last caller to leave
    return *request.outcome;
}

// At exit, the handlers registered with atexit (static objects among them)
// run in the reverse order of their registration. The toolkit makes objects
// of its own as it starts (thread-local keys among them), and the libraries
// it draws with (the GL driver, text shaping, fonts) register handlers that
// free their caches at their first use, which may come while a window is
// being laid out. This thread must end before any of those run, so the stop
// that the exit or the library's unload runs is registered after them: once
// the toolkit has started and a window has been measured (which starts the
// text libraries), while the start-up still holds the exit of the threads
// that use the provider (StartUpHold.h), and once more after the first piece
// of window work, for a library that starts only as a window appears.
// Stopping more than once is harmless. At exit, whichever of the library's
// exit handlers runs first begins the exit (ProcessExit.h); this one often
// does.
void StopUiThread() {
    lifetime::BeginExit();
    UiThread::Instance().Stop();
}

void StopBeforeTheToolkitGoes() { std::atexit(&StopUiThread); }

// Lays out, without showing it, a window with the kinds of controls and
// text the provider's windows have.
void MeasureAWindow() {
    wxDialog window(nullptr, wxID_ANY, wxString::FromUTF8("Código PIN"));
    auto *column = new wxBoxSizer(wxVERTICAL);
    column->Add(new wxStaticText(&window, wxID_ANY, wxString::FromUTF8("Digite o código PIN: ÁÇÕ")));
    column->Add(new wxTextCtrl(&window, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PASSWORD));
    column->Add(new wxComboBox(&window, wxID_ANY, "Reader", wxDefaultPosition, wxDefaultSize, 0, nullptr,
                               wxCB_READONLY));
    column->Add(new wxButton(&window, wxID_OK));
    window.SetSizerAndFit(column);
}

void UiThread::Main() {
    pthread_setname_np(pthread_self(), "tovrik-ui"); // as debuggers and `top -H` show it
    bool started = false;
    // No start-up begins once a stop has come or the exit has begun, nor
    // while an exiting thread bars start-ups (StartUpHold.h).
    if (TakeStartUpHold([this] {
            std::lock_guard<std::mutex> guard(lock_);
            return stopping_ || lifetime::ExitHasBegun();
        })) {
        started = StartToolkit();
        if (started) {
            MeasureAWindow();
            StopBeforeTheToolkitGoes();
        }
        ReleaseStartUpHold();
    }
    bool stopRegisteredAfterWork = false;
    std::unique_lock<std::mutex> guard(lock_);
    state_ = started ? State::Running : State::Unavailable;
    while (started && !stopping_) {
        if (queue_.empty()) {
            changed_.wait(guard);
            continue;
        }
        Request *request = queue_.front();
        queue_.pop_front();
        if (lifetime::ExitHasBegun()) {
            // Handed over before the exit began, but no window opens now.
            request->outcome = UiWork::ProcessEnding;
            changed_.notify_all();
            continue;
        }
        busy_ = true;
        guard.unlock();
        (*request->work)();
        if (!stopRegisteredAfterWork) {
            StopBeforeTheToolkitGoes();
            stopRegisteredAfterWork = true;
        }
        guard.lock();
        busy_ = false;
        request->outcome = UiWork::Done;
        changed_.notify_all();
    }
    // Never to run: the thread is stopping as the process ends, or the
    // toolkit could not start here.
    const UiWork never = stopping_ || lifetime::ExitHasBegun() ? UiWork::ProcessEnding : UiWork::NoWindows;
    for (Request *request : queue_)
        request->outcome = never;
    queue_.clear();
    changed_.notify_all();
    guard.unlock();
    if (started)
        StopToolkit();
    guard.lock();
    ended_ = true;
    changed_.notify_all();
}

void UiThread::Stop() {
    std::unique_lock<std::mutex> guard(lock_);
    if (!thread_.joinable())
        return;
    if (std::this_thread::get_id() == id_) {
        // The process ends from a window's own handler: no one can wait for
        // this thread to finish.
        thread_.detach();
        return;
    }
    stopping_ = true;
    if (busy_ && state_ == State::Running)
        wxTheApp->CallAfter(&CloseModalWindows); // the work ends, answered as the person closing it
    changed_.notify_all();
    if (!lifetime::BeingUnloaded() &&
        !changed_.wait_until(guard, lifetime::ExitDeadline(), [this] { return ended_; })) {
        // Stuck in the toolkit: waiting longer would hang the exit.
        thread_.detach();
        return;
    }
    guard.unlock();
    thread_.join();
    guard.lock();
    changed_.wait(guard, [this] { return callers_ == 0; });
}

// A forked child has none of its parent's threads: not this one, nor the
// callers that were waiting for it, nor whoever held the lock. Waiting for
// any of them (to join the thread at exit, or for the condition variable's
// old waiters as it is destroyed) would never end, so the child starts from
// a fresh condition variable, an empty queue and a free lock; what the old
// ones held is left as it is.
//
// The toolkit cannot follow. Its state in the child is a copy of the
// parent's: the same connection to the display, which the parent goes on
// using, the same main loop and windows, and GTK starts only once in a
// process. Drawing from the child would mix its requests into the parent's
// stream on that connection, and cleaning the toolkit up would close the
// connection under the parent. So a child forked once the toolkit had
// started (by this thread or by a host's own wx application) never shows a
// window and never cleans up the copy: every window it asks for counts as
// not shown. A child forked before the toolkit started starts its own as
// any process would.
void UiThread::ForgetParent() {
    const bool toolkitCopied = state_ != State::Idle || wxTheApp != nullptr;
    if (LockWasFreeAtFork(lock_))
        queue_.clear();
    else
        new (&queue_) std::deque<Request *>; // perhaps half changed
    new (&changed_) std::condition_variable;
    new (&thread_) std::thread;
    id_ = std::thread::id();
    state_ = toolkitCopied ? State::Unavailable : State::Idle;
    stopping_ = false;
    busy_ = false;
    ended_ = false;
    callers_ = 0;
    ForgetTheParentsHold();
}

void ForgetTheParentsThread() { UiThread::Instance().ForgetParent(); }

// Made and registered as the library loads, before any thread of the host
// can ask for a window or fork: made by a first request instead, a fork
// during it would leave the child (whose fork handler reaches the thread's
// object) waiting on the guard of its making.
[[maybe_unused]] const UiThread &threadMadeAtLoad = UiThread::Instance();
// The thread that loads the library, usually the one that ends the process.
[[maybe_unused]] const bool loaderHeld = (HoldThisThreadsEndDuringStartUp(), true);
[[maybe_unused]] const int forkHandlerRegistered = pthread_atfork(nullptr, nullptr, &ForgetTheParentsThread);

} // namespace

UiWork RunOnUiThread(const std::function<void()> &work) { return UiThread::Instance().Run(work); }

bool UiThreadStarted() { return UiThread::Instance().Started(); }

} // namespace dlg::wxview
