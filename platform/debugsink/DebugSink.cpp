#include "DebugSink.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <pthread.h>

#include "ForkChild.h"
#include "KeptThroughExit.h"
#include "u16.h"

namespace {

struct Sink {
    std::mutex lock;
    bool capturing = false;
    std::vector<std::string> captured;
};

// Read on every line, so a switch set after start-up (or in a forked child)
// takes effect at once.
bool StderrWanted() {
    const char *mode = std::getenv("TOVRIK_DEBUG_OUTPUT");
    return mode != nullptr && std::strcmp(mode, "stderr") == 0;
}

// Lives through the process's exit: other threads may still write lines
// while it ends (see KeptThroughExit.h).
Sink &TheSink() {
    static lifetime::KeptThroughExit<Sink> sink;
    return sink.Get();
}

// In a forked child, a line that a thread of the parent was writing holds
// the lock for ever: the child takes a fresh one, and a fresh capture, since
// the old one may be half changed.
void ForgetTheParentsLine() {
    Sink &sink = TheSink();
    if (!LockWasFreeAtFork(sink.lock))
        new (&sink.captured) std::vector<std::string>;
}

// Made and registered as the library loads, before any thread of the host
// can write or fork: made by a first line instead, a fork during it would
// leave the child the sink's guard held by a thread it does not have.
[[maybe_unused]] const Sink &sinkMadeAtLoad = TheSink();
[[maybe_unused]] const int forkHandlerRegistered = pthread_atfork(nullptr, nullptr, &ForgetTheParentsLine);

} // namespace

void OutputDebugStringA(const char *text) {
    if (text == nullptr)
        return;
    Sink &sink = TheSink();
    std::lock_guard<std::mutex> guard(sink.lock);
    if (sink.capturing)
        sink.captured.emplace_back(text);
    if (StderrWanted()) {
        std::fputs(text, stderr);
        std::fputc('\n', stderr);
    }
}

void OutputDebugStringW(const char16_t *text) {
    if (text != nullptr)
        OutputDebugStringA(u16::ToUtf8(text).c_str());
}

namespace debugsink {

void StartCapture() {
    Sink &sink = TheSink();
    std::lock_guard<std::mutex> guard(sink.lock);
    sink.captured.clear();
    sink.capturing = true;
}

void StopCapture() {
    Sink &sink = TheSink();
    std::lock_guard<std::mutex> guard(sink.lock);
    sink.capturing = false;
}

std::vector<std::string> TakeCaptured() {
    Sink &sink = TheSink();
    std::lock_guard<std::mutex> guard(sink.lock);
    std::vector<std::string> out;
    out.swap(sink.captured);
    return out;
}

} // namespace debugsink
