/*
 * EntryFrame.h - the convention every entry point follows in the log: the
 * framing lines, the entry line, one aligned line per parameter, messages
 * and the exit line, all through the entry log.
 */
#ifndef KSP_ENTRY_FRAME_H
#define KSP_ENTRY_FRAME_H

#include <initializer_list>
#include <new>
#include <string>

#include "DebugClass.h"
#include "EntryGate.h"
#include "cng.h"

#define KSP_EXPORT extern "C" __attribute__((visibility("default")))

namespace ksp {

// One parameter line: its label (the name and the blanks that line the
// colons up, as the entry writes them) and its value, a number or pointer
// written in hex, or a wide string written as text.
struct Param {
    Param(const char *l, uint64_t v) : label(l), value(v) {}
    template <class T> Param(const char *l, T *p) : label(l), value(reinterpret_cast<uintptr_t>(p)) {}
    Param(const char *l, const char16_t *t) : label(l), text(t), isText(true) {}
    const char *label;
    uint64_t value = 0;
    const char16_t *text = nullptr;
    bool isText = false;
};

class EntryFrame {
public:
    // Writes the opening framing line, "<name> - Entry" and one line per
    // parameter, in the order given: each entry names its parameters once.
    EntryFrame(const char *exportName, std::initializer_list<Param> params);
    // Writes the opening framing line and "<name> - Entry".
    explicit EntryFrame(const char *exportName);
    // Only the opening framing line (entries with their own first line).
    EntryFrame(const char *exportName, bool writeEntryLine);

    void Hex(const char *label, uint64_t value);
    template <class T> void Ptr(const char *label, T *p) { Hex(label, reinterpret_cast<uintptr_t>(p)); }
    void Text(const char *label, const char16_t *text);
    void Line(const char *text);
    // Writes the message and answers the status, for one-line refusals.
    SECURITY_STATUS Fail(const char *message, SECURITY_STATUS status);

    // "<name> - Exit: 0x%08X" and the closing framing line.
    SECURITY_STATUS Exit(SECURITY_STATUS status);
    // "<name> - Exit" directly followed by the value, for the entries whose
    // exit line has no colon.
    SECURITY_STATUS ExitWithoutColon(SECURITY_STATUS status);
    // Only the closing framing line.
    SECURITY_STATUS Close(SECURITY_STATUS status);

private:
    EntryGate::InFlight inFlight_; // first: an entry refused at exit writes nothing
    std::string name_;
};

// Every exported entry ends in `catch (...) { return StatusOfCurrentException(); }`:
// an exception must never cross into the router, which is C. Call it only
// inside a catch block.
SECURITY_STATUS StatusOfCurrentException() noexcept;

inline constexpr const char *kFramingLine =
    "==================================================================";

} // namespace ksp

#endif
