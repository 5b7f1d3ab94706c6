/*
 * Works out what the menu commands and exit roads should do, and builds the text of the saved
 * details file. The functions keep no state: callers pass in settings, labels or times and carry
 * out the answer themselves.
 */
#include "MenuRules.h"

ExitRoadRules RulesOf(ExitRoad road)
{
    switch (road) {
    case ExitRoad::CloseWindow:
        return {false, true, true};
    case ExitRoad::FileExit:
        return {true, false, false};
    case ExitRoad::TrayExit:
        // Leaves the switch for the final return, which also answers any value outside the
        // enumeration.
        break;
    }
    return {true, false, true};
}

CertPropAction DecideCertProp(CertPropSettings before, CertPropSettings after, bool started)
{
    // With installing on and the program started, a changed removal rule gives {true, true}.
    // Switching installing on alone gives {false, true}, and switching it off gives {started,
    // false}.
    const bool removalChanged = before.remove != after.remove;
    if (before.install == after.install && !removalChanged)
        return {false, false};
    // A running program is told to stop before it is started again with the
    // new removal rule; while installing stays on it only needs telling when
    // that rule changed.
    if (after.install)
        return {removalChanged && started, true};
    return {started, false};
}

const char* const kCertPropProgram = "Vexo5 CertProp Svc";
const char* const kDetailsFileName = "Tovrik Details.txt";

std::vector<std::string> CertPropArguments(bool removeCertificate)
{
    if (removeCertificate)
        return {};
    return {"NREMOVE"};
}

wxString HelpFileName(const wxString& language)
{
    return language == "Portuguese" ? "Tovrik(BR).chm" : "Tovrik(EN).chm";
}

wxString DetailsTabs(size_t labelLength)
{
    // Lengths up to 8 get three tabs, 9 to 15 two, and 16 or more one, so that values line up in a
    // column.
    if (labelLength <= 8)
        return "\t\t\t";
    if (labelLength >= 16)
        return "\t";
    return "\t\t";
}

wxString CtimeText(std::time_t when)
{
    char buffer[64] = {};
    std::tm local{};
    // The _r variants write into local buffers, not shared static storage; a failed conversion
    // gives an empty text.
    if (localtime_r(&when, &local) == nullptr || asctime_r(&local, buffer) == nullptr)
        return wxEmptyString;
    wxString text = wxString::FromAscii(buffer);
    text.Trim();
    return text;
}

std::string FormatDetails(const std::vector<std::pair<wxString, wxString>>& rows,
                          const wxString& createdAt)
{
    const wxString rule(wxUniChar('='), 56);
    wxString text = rule + "\r\n" + "Tovrik" + " Log created at " + createdAt + "\r\n" + rule +
                    "\r\n\r\n";
    for (const auto& [label, value] : rows)
        text += label + DetailsTabs(label.length()) + value + "\r\n";
    return text.utf8_string();
}
