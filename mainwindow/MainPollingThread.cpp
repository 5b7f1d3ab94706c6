/*
 * Polls the library for slot and token counts and reports differences from what the window knows.
 * Entry() repeats PollOnce() and a wait until the thread is told to stop or the gate shuts down.
 * The gate is entered separately for each library call, so others can get in between the two.
 */
#include "MainPollingThread.h"

#include "TovrikCryptoki.h"

PollResult PollOnce(TovrikCryptoki& cryptoki, PollingControl& gate, const PollSink& sink)
{
    PollResult result;

    CK_ULONG slots = 0;
    // A refused entry returns the default Unchanged, so a stopped poll delivers nothing.
    if (!gate.WorkerEnter())
        return result;
    result.rv = cryptoki.GetSlotList(CK_FALSE, nullptr, &slots);
    // Left before the result is examined, so no early return below can keep the gate occupied.
    gate.WorkerLeave();
    ++result.libraryCalls;
    if (result.rv != CKR_OK) {
        result.kind = PollResult::Kind::CountFailed;
        return result;
    }
    if (slots == 0) {
        // With no slots there are no tokens to count, and a window already showing none needs no
        // report.
        if (sink.KnownSlotCount() != 0)
            result.kind = PollResult::Kind::NoReader;
        return result;
    }

    CK_ULONG tokens = 0;
    if (!gate.WorkerEnter())
        return result;
    result.rv = cryptoki.GetSlotList(CK_TRUE, nullptr, &tokens);
    gate.WorkerLeave();
    ++result.libraryCalls;
    if (result.rv != CKR_OK) {
        result.kind = PollResult::Kind::CountFailed;
        result.tokenCountFailed = true;
        return result;
    }

    result.slots = slots;
    result.tokens = tokens;
    // Compared as signed 64-bit values, so a negative known count would differ instead of
    // wrapping.
    if (static_cast<long long>(slots) != sink.KnownSlotCount() ||
        static_cast<long long>(tokens) != sink.KnownTokenSlotCount())
        result.kind = PollResult::Kind::Changed;
    return result;
}

MainPollingThread::MainPollingThread(TovrikCryptoki& cryptoki, PollingControl& gate,
                                     PollSink& sink)
    : wxThread(wxTHREAD_JOINABLE), cryptoki(cryptoki), gate(gate), sink(sink)
{
}

wxThread::ExitCode MainPollingThread::Entry()
{
    while (!TestDestroy() && !gate.IsShutdown()) {
        const PollResult result = PollOnce(cryptoki, gate, sink);
        if (result.kind != PollResult::Kind::Unchanged)
            sink.DeliverPollResult(result);
        // A false result ends the loop without another poll.
        if (!gate.WaitInterval())
            break;
    }
    return nullptr;
}
