/*
 * DebugClass.h - the provider's line writer.
 *
 * Every line goes to the debugger output (the debug sink). When the maker's
 * SDK key switches logging on (KSPLOG, KSPDIR), the line is also appended
 * to the log file, which is opened and closed for each line so that the log
 * survives an abrupt end of the process. The switch is read once, when the
 * writer is built. The writers of a process take turns, line by line.
 */
#ifndef KSP_DEBUG_CLASS_H
#define KSP_DEBUG_CLASS_H

#include <string>

#include "cng.h"

namespace ksp {

class DebugClass {
public:
    explicit DebugClass(bool banner);
    DebugClass(const DebugClass &) = delete;
    DebugClass &operator=(const DebugClass &) = delete;

    bool Enabled() const { return enabled_ != 0; }
    const std::string &LogPath() const { return logPath_; }

    void WriteLogLine(const char *text);
    void LogHexValue(const char *text, uint64_t value);
    void LogBytes(const char *text, const uint8_t *bytes, uint32_t length);
    void LogWideString(const char *text, const char16_t *s);
    void LogText(const char *text, const char *value);

    // In the child of a fork: a thread of the parent's that was writing a
    // line held the writers' turn, which nothing in the child would pass on.
    static void ForgetParent();

private:
    void AppendToFile(const std::string &text, bool addLineBreak);

    uint32_t enabled_ = 0;
    std::string logPath_; // UTF-8 form of the KSPDIR path
};

// Most bytes a hex dump shows, and most bytes of a converted wide string.
inline constexpr uint32_t kMaxDumpBytes = 500;
inline constexpr std::size_t kMaxWideTextBytes = 511;

// The value text of LogWideString: Latin-1 conversion cut to 511 bytes,
// empty when a character cannot be converted.
std::string WideLogText(const char16_t *s);

// The process-wide writers (built in order at load; see ProcessObjects).
DebugClass &EntryLog();
DebugClass &InternalLog();
DebugClass &DialogLog();
void LogHexValueToEntryLog(const char *text, uint64_t value);
void LogDecimalToInternalLog(const char *text, int value);

} // namespace ksp

#endif
