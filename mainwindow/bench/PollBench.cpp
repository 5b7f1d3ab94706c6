// Figures for the main window's polling: the cost of a poll that finds no
// change (library calls and time), and, with an X display, the time from a
// card insertion to the rebuilt slot tree at the product's poll interval.
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/utils.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "MainPollingThread.h"
#include "TovrikCryptoki.h"
#include "TovrikFrm.h"
#include "TovrikSettings.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Stands in for the window in PollOnce. Both counts start at -1, which no real count can be, until
// QuietPoll copies in those of its first poll; results are dropped.
class CountsSink : public PollSink {
public:
    int slots = -1;
    int tokens = -1;
    int KnownSlotCount() const override { return slots; }
    int KnownTokenSlotCount() const override { return tokens; }
    void DeliverPollResult(const PollResult&) override {}
};

// Runs the tool to its end and returns its exit code: 127 if it could not be started, -1 if a
// signal ended it. Because it blocks, a card change is complete when it returns.
int RunTool(const std::string& tool, const std::vector<std::string>& args)
{
    // The child must not inherit (and print again) what is still buffered.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // execv takes non-const pointers, hence the casts; they point into tool and args, which
        // live until the call.
        std::vector<char*> argv{const_cast<char*>(tool.c_str())};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        execv(tool.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream flushing that
        // the child copied from the parent.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void QuietPoll(TovrikCryptoki& cryptoki)
{
    PollingControl gate;
    CountsSink sink;
    // This poll is left out of the timing. Its counts go back into the sink, so the timed polls
    // have them as the known state.
    const PollResult first = PollOnce(cryptoki, gate, sink);
    sink.slots = static_cast<int>(first.slots);
    sink.tokens = static_cast<int>(first.tokens);

    constexpr int kPolls = 5000;
    long calls = 0;
    int changes = 0;
    const auto start = Clock::now();
    for (int i = 0; i < kPolls; ++i) {
        const PollResult result = PollOnce(cryptoki, gate, sink);
        calls += result.libraryCalls;
        // The comparison adds 0 or 1, so the printed figure shows whether the run really was
        // quiet.
        changes += result.kind != PollResult::Kind::Unchanged;
    }
    // The whole loop is timed and then divided: 25 ms for 5000 polls would print as 5.0 us.
    const double micros =
        std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kPolls;
    std::printf("quiet poll: %.2f library calls per poll, %.1f us per poll (%d polls, %d changes)\n",
                static_cast<double>(calls) / kPolls, micros, kPolls, changes);
}

class BenchApp : public AppServices {
public:
    bool IsLanguageFileAvailable(const wxString&) const override { return false; }
    void Restart(const wxString&) override {}
    void ReleaseInstance() override {}
};

// Needs a started toolkit, so main calls it between wxEntryStart and wxEntryCleanup.
void InsertionToTree(TovrikCryptoki& cryptoki, const std::string& tool, const fs::path& root)
{
    BenchApp app;
    TovrikSettings settings(wxString::FromUTF8((root / "config").string()), "/tmp/bench");
    auto* frame = new TovrikFrm(nullptr, &app, &settings, &cryptoki, 0);
    frame->Show();
    frame->StartPolling();

    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    // No main loop is running, so this handles events by hand until done() holds or the limit
    // passes. done() is asked once more at the end, so a condition met by the last event still
    // counts. The 1 ms sleep bounds the resolution of the figures.
    auto pumpUntil = [&](auto done, int limitMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
        while (!done() && Clock::now() < deadline) {
            while (loop.Pending())
                loop.Dispatch();
            wxTheApp->ProcessPendingEvents();
            wxMilliSleep(1);
        }
        return done();
    };
    auto presentRows = [&] {
        int present = 0;
        wxTreeItemIdValue cookie;
        for (auto item = frame->slotTree->GetFirstChild(frame->rootItem, cookie); item.IsOk();
             item = frame->slotTree->GetNextChild(frame->rootItem, cookie))
            present += frame->slotTree->GetItemText(item).EndsWith("[Card Present]");
        return present;
    };
    if (!pumpUntil([&] { return frame->slotCount >= 2; }, 10000)) {
        std::printf("insertion to rebuilt tree: the window never listed the readers\n");
        return;
    }
    constexpr int kRounds = 10;
    double total = 0;
    for (int i = 0; i < kRounds; ++i) {
        // A round starts with one card present; the insertion makes it two and the removal one
        // again. Waiting for the removal to show keeps the next round from ending at once on an
        // old tree.
        RunTool(tool, {"insert", "Vexo Virtual Reader 1"});
        // The clock starts after the tool has exited, so its start-up time is not counted.
        const auto start = Clock::now();
        pumpUntil([&] { return presentRows() == 2; }, 10000);
        total += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        RunTool(tool, {"remove", "Vexo Virtual Reader 1"});
        pumpUntil([&] { return presentRows() == 1; }, 10000);
    }
    std::printf("insertion to rebuilt tree: %.1f ms on average (%d insertions, poll interval %lld ms)\n",
                total / kRounds, kRounds,
                static_cast<long long>(frame->Polling().Interval().count()));
    // Destroy only queues the deletion of a frame. Pumping on lets it go while app and settings,
    // locals it was given pointers to, still exist.
    frame->Destroy();
    pumpUntil([] { return wxTopLevelWindows.empty(); }, 2000);
}

}  // namespace

int main(int argc, char** argv)
{
    const char* binDir = std::getenv("TOVRIK_BIN_DIR");
    const std::string bin = binDir != nullptr ? binDir : fs::path(argv[0]).parent_path().string();
    const fs::path root = fs::temp_directory_path() / ("tovrik-poll-bench-" + std::to_string(getpid()));
    fs::create_directories(root / "token");
    fs::create_directories(root / "config");
    // Set before the tool is run and the library loaded, so that both find the same token
    // directory.
    setenv("VEXOTOKEN_DIR", (root / "token").c_str(), 1);
    setenv("TOVRIK_CONFIG_DIR", (root / "config").c_str(), 1);
    const std::string tool = bin + "/vexotoken";
    RunTool(tool, {"status"});  // first use: two readers, one card

    TovrikCryptoki cryptoki(wxString::FromUTF8(bin + "/vexopkcs11.so"));
    if (!cryptoki.CheckCryptokiLibrary() || cryptoki.CheckFunctionList() != CKR_OK ||
        cryptoki.Initialize() != CKR_OK) {
        std::printf("poll bench: cannot load %s/vexopkcs11.so\n", bin.c_str());
        return 1;
    }
    QuietPoll(cryptoki);

    if (std::getenv("DISPLAY") == nullptr) {
        std::printf("insertion to rebuilt tree: skipped (no X display; run under xvfb-run)\n");
    } else {
        wxApp::SetInstance(new wxApp());
        if (wxEntryStart(argc, argv)) {
            wxTheApp->CallOnInit();
            InsertionToTree(cryptoki, tool, root);
            wxEntryCleanup();
        }
    }
    // The library is closed before the directory it was pointed to is removed.
    cryptoki.Finalize();
    fs::remove_all(root);
    return 0;
}
