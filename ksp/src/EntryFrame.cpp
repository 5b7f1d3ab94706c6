/*
 * Writes one entry's block of lines to the entry log: a constructor opens it, the entry adds its
 * messages, and Exit, ExitWithoutColon or Close ends it and hands back the status. No destructor
 * writes the closing line, so a return path has to go through one of the three. An exception skips
 * it, leaving StatusOfCurrentException to give the answer.
 */
#include "EntryFrame.h"

namespace ksp {

EntryFrame::EntryFrame(const char *exportName) : EntryFrame(exportName, true) {}

EntryFrame::EntryFrame(const char *exportName, bool writeEntryLine) : name_(exportName) {
    EntryLog().WriteLogLine(kFramingLine);
    if (writeEntryLine)
        EntryLog().WriteLogLine((name_ + " - Entry").c_str());
}

EntryFrame::EntryFrame(const char *exportName, std::initializer_list<Param> params) : EntryFrame(exportName, true) {
    for (const Param &p : params) {
        if (p.isText)
            Text(p.label, p.text);
        else
            Hex(p.label, p.value);
    }
}

void EntryFrame::Hex(const char *label, uint64_t value) { EntryLog().LogHexValue(label, value); }

void EntryFrame::Text(const char *label, const char16_t *text) { EntryLog().LogWideString(label, text); }

void EntryFrame::Line(const char *text) { EntryLog().WriteLogLine(text); }

SECURITY_STATUS EntryFrame::Fail(const char *message, SECURITY_STATUS status) {
    Line(message);
    return status;
}

SECURITY_STATUS EntryFrame::Exit(SECURITY_STATUS status) {
    // The cast to 32 bits comes before the widening to 64, so a failure such as NTE_BAD_FLAGS is
    // passed on as 0x80090009, without leading Fs.
    EntryLog().LogHexValue((name_ + " - Exit: ").c_str(), static_cast<uint32_t>(status));
    return Close(status);
}

SECURITY_STATUS EntryFrame::ExitWithoutColon(SECURITY_STATUS status) {
    EntryLog().LogHexValue((name_ + " - Exit").c_str(), static_cast<uint32_t>(status));
    return Close(status);
}

SECURITY_STATUS EntryFrame::Close(SECURITY_STATUS status) {
    EntryLog().WriteLogLine((std::string(kFramingLine) + "\n\n").c_str());
    return status;
}

SECURITY_STATUS StatusOfCurrentException() noexcept {
    try {
        // Outside a catch block this would end the process through std::terminate.
        throw;
    } catch (const std::bad_alloc &) {
        return NTE_NO_MEMORY;
    } catch (const EntryGate::Refused &) {
        return NTE_PROVIDER_DLL_FAIL; // the process is ending: see EntryGate.h
    } catch (...) {
        return NTE_INTERNAL_ERROR;
    }
}

} // namespace ksp
