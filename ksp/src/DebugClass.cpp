#include "DebugClass.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "DebugSink.h"
#include "ForkChild.h"
#include "RegistryAccess.h"
#include "u16.h"

namespace ksp {

namespace {
constexpr DWORD kSwitchBytes = 32;   // KSPLOG: at most 15 characters
constexpr DWORD kPathBytes = 4096;   // KSPDIR
// Constant-initialized: the writers are built while the library loads,
// possibly before other files' dynamic initializers have run.
constexpr const char *kBannerStars =
    "******************************************************************";

// Constant-initialized as well. One for all writers: they share the
// debugger output and the log file.
std::mutex lineTurn;
} // namespace

DebugClass::DebugClass(bool banner) {
    OutputDebugStringW(u"DebugClass ctor - Enter");
    char16_t logSwitch[kSwitchBytes / 2] = {};
    DWORD size = kSwitchBytes;
    if (ReadRegistryValue(kSdkKey, u"KSPLOG", kRegSz, logSwitch, &size) == ERROR_SUCCESS &&
        u16::Compare(logSwitch, u"00000000") != 0) {
        std::u16string path(kPathBytes / 2, u'\0');
        size = kPathBytes;
        if (ReadRegistryValue(kSdkKey, u"KSPDIR", kRegSz, path.data(), &size) == ERROR_SUCCESS) {
            logPath_ = u16::ToUtf8(path.c_str());
            enabled_ = 1;
            if (banner) {
                const std::time_t now = std::time(nullptr);
                char timeText[64] = {};
                ctime_r(&now, timeText); // ends with its own line break
                AppendToFile(std::string("\n\n") + kBannerStars + " LOG START - " + timeText + "\n", false);
            }
        }
    }
    OutputDebugStringW(u"DebugClass ctor - Exit");
}

void DebugClass::AppendToFile(const std::string &text, bool addLineBreak) {
    // Append mode: lines of several writers (and processes) never overlap.
    std::FILE *file = std::fopen(logPath_.c_str(), "a+");
    if (file == nullptr)
        return; // logging never fails an operation
    std::string line = text;
    if (addLineBreak)
        line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), file);
    std::fflush(file);
    std::fclose(file);
}

void DebugClass::WriteLogLine(const char *text) {
    std::lock_guard<std::mutex> guard(lineTurn);
    OutputDebugStringA(text);
    if (enabled_ != 0)
        AppendToFile(text, true);
}

void DebugClass::ForgetParent() { LockWasFreeAtFork(lineTurn); }

void DebugClass::LogHexValue(const char *text, uint64_t value) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<uint32_t>(value));
    WriteLogLine((std::string(text) + hex).c_str());
}

void DebugClass::LogBytes(const char *text, const uint8_t *bytes, uint32_t length) {
    std::string line(text);
    if (bytes == nullptr || length == 0) {
        line += "NULL";
    } else {
        // Every signature passes through here: no formatting call per byte.
        static const char digits[] = "0123456789ABCDEF";
        const uint32_t shown = length < kMaxDumpBytes ? length : kMaxDumpBytes;
        line.reserve(line.size() + 3 * shown);
        for (uint32_t i = 0; i < shown; ++i) {
            line.push_back(digits[bytes[i] >> 4]);
            line.push_back(digits[bytes[i] & 0x0F]);
            line.push_back(' ');
        }
    }
    WriteLogLine(line.c_str());
}

std::string WideLogText(const char16_t *s) {
    std::string text;
    if (!u16::ToLatin1(s, text))
        return std::string();
    if (text.size() > kMaxWideTextBytes)
        text.resize(kMaxWideTextBytes);
    return text;
}

void DebugClass::LogWideString(const char *text, const char16_t *s) {
    WriteLogLine((std::string(text) + (s == nullptr ? std::string("NULL") : WideLogText(s))).c_str());
}

void DebugClass::LogText(const char *text, const char *value) {
    WriteLogLine((std::string(text) + value).c_str());
}

void LogHexValueToEntryLog(const char *text, uint64_t value) { EntryLog().LogHexValue(text, value); }

void LogDecimalToInternalLog(const char *text, int value) {
    InternalLog().WriteLogLine((std::string(text) + std::to_string(value)).c_str());
}

} // namespace ksp
