// The wrapper's diagnostic trace: tab-separated lines appended to
// "tovriktestlog.txt" in the utility's private settings folder.
//
// Tracing is off in a normal build and nothing can turn it on at run time;
// configuring with -DTOVRIK_TRACE=ON compiles it in. Lines from several
// threads never mix: each line is written whole under one lock.
#ifndef TOVRIK_TRACE_LOG_H
#define TOVRIK_TRACE_LOG_H

#include <wx/string.h>

#include <mutex>
#include <string>

class TraceLog {
public:
    TraceLog();

    // text, a tab, value and, when newLine, a line end.
    void WriteEntry(const char* text, const char* value, bool newLine);
    // WriteEntry with a single blank as the value.
    void Write(const char* text, bool newLine);
    // WriteEntry with value in UTF-8.
    void WriteString(const char* text, const wxString& value, bool newLine);
    // WriteEntry with value formatted by format ("%d" or "%08X").
    void WriteNumber(const char* text, int value, const char* format, bool newLine);

    // Where the lines go: the settings folder (TOVRIK_CONFIG_DIR, else
    // "tovrik" under $XDG_CONFIG_HOME or ~/.config) and the file name.
    // Empty when no home folder can be found.
    static std::string FilePath();

private:
    void AppendLine(const std::string& line);

    bool enabled;
    std::mutex writeLock;
};

extern TraceLog traceLog;

#endif
