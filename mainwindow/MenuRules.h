// The decisions behind the main window's menu commands and exit roads, kept
// free of windows so that each can be checked as a table.
#ifndef TOVRIK_MAINWINDOW_MENURULES_H
#define TOVRIK_MAINWINDOW_MENURULES_H

#include <wx/string.h>

#include <ctime>
#include <string>
#include <utility>
#include <vector>

// --- the three exit roads

enum class ExitRoad { CloseWindow, FileExit, TrayExit };

struct ExitRoadRules {
    bool doesNothingWhileBusy;       // File > Exit and the icon's Exit
    bool showsWindowBeforeAsking;    // the close road brings a hidden window back
    bool reportsWorkerStopFailure;   // not on File > Exit
};
ExitRoadRules RulesOf(ExitRoad road);

// --- Options > Settings and the certificate propagation program

struct CertPropSettings {
    bool install;
    bool remove;
};

struct CertPropAction {
    bool sendFlag;  // write 0x11000000 into the shared flag
    bool start;     // start the propagation program again
    bool operator==(const CertPropAction&) const = default;
};

// What to do after the settings dialog closed, from the two certificate
// settings before and after it and whether this window started the program.
CertPropAction DecideCertProp(CertPropSettings before, CertPropSettings after, bool started);

// The value the propagation program is told to stop with.
inline constexpr unsigned kCertPropStopFlag = 0x11000000u;
// The program's file name in the program folder.
extern const char* const kCertPropProgram;
// Its arguments: "NREMOVE" unless certificates are removed with the card.
std::vector<std::string> CertPropArguments(bool removeCertificate);

// --- Help > Help Topics

// "Tovrik(BR).chm" for exactly "Portuguese", else "Tovrik(EN).chm".
wxString HelpFileName(const wxString& language);

// --- File > Save Details

// The file name the save dialog proposes; the dialog filters text files.
extern const char* const kDetailsFileName;

// The tabs between a label and its value, by the label's length in
// characters.
wxString DetailsTabs(size_t labelLength);

// The C library's ctime text of a moment, without its line end.
wxString CtimeText(std::time_t when);

// The whole file, UTF-8 without a byte-order mark, CR LF line ends: the
// header with createdAt (a CtimeText) and one line per (label, value) row.
std::string FormatDetails(const std::vector<std::pair<wxString, wxString>>& rows,
                          const wxString& createdAt);

#endif
