// SettingsLoggingPnl.h - the log pages of the maker's middleware: for the
// CSP, the KSP and the PKCS#11 library, a switch and a log file for 32-bit
// and for 64-bit applications. The three pages share one class; each
// subclass only names its words, files and settings keys.
//
// A row that is switched off is saved with its default log file (the
// store's default log folder and the row's file name), whatever its field
// shows; a location changes only through Browse.
#ifndef TOVRIK_SETTINGSDIALOG_SETTINGSLOGGINGPNL_H
#define TOVRIK_SETTINGSDIALOG_SETTINGSLOGGINGPNL_H

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/panel.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

class TovrikSettings;

class SettingsLoggingPnl : public wxPanel {
public:
    static const long ID_GBX_LOG_FILE_PREF;
    static const long ID_CHK_32BIT_APPS;
    static const long ID_CHK_64BIT_APPS;
    static const long ID_TXT_32BIT_DIRECTORY;
    static const long ID_TXT_64BIT_DIRECTORY;
    static const long ID_BTN_BROWSE_32BIT_DIRECTORY;
    static const long ID_BTN_BROWSE_64BIT_DIRECTORY;
    static const long ID_GBX_NOTE;
    static const long ID_LBE_NOTE;

    using FlagGetter = bool (TovrikSettings::*)() const;
    using FlagSetter = void (TovrikSettings::*)(bool);
    using TextGetter = wxString (TovrikSettings::*)() const;
    using TextSetter = void (TovrikSettings::*)(wxString);

    // One row's file name and keys.
    struct RowKeys {
        const char* fileName;
        FlagGetter isEnabled;
        FlagSetter setEnabled;
        TextGetter location;
        TextSetter setLocation;
    };
    // What makes one page of the three.
    struct Component {
        long headingId;
        const char* headingName;
        const char* heading;          // translated
        const char* dialogCaption;    // translated
        RowKeys x86;
        RowKeys x64;
    };

    // Writes both rows' switches and locations into the store.
    void SaveSettings();

protected:
    // is64BitPlatform false hides the 64-bit row and saves it switched off.
    SettingsLoggingPnl(wxWindow* parent, TovrikSettings* settings, const Component& component,
                       bool is64BitPlatform);

private:
    struct Row {
        const RowKeys* keys;
        wxCheckBox* box;
        wxTextCtrl* field;
        wxButton* browse;
    };

    void On32BitAppsClick(wxCommandEvent& event);
    void On64BitAppsClick(wxCommandEvent& event);
    void OnBrowse32BitDirectoryClick(wxCommandEvent& event);
    void OnBrowse64BitDirectoryClick(wxCommandEvent& event);

    void LoadRow(const Row& row);
    void EnableRow(const Row& row);
    void SaveRow(const Row& row);
    void Browse(const Row& row);
    wxString DefaultLogFile(const RowKeys& keys) const;

    TovrikSettings* settings;
    const Component& component;
    wxTextCtrl* txt32BitDirectory;
    wxCheckBox* chk32BitApps;
    wxTextCtrl* txt64BitDirectory;
    wxButton* btnBrowse32BitDirectory;
    wxCheckBox* chk64BitApps;
    wxButton* btnBrowse64BitDirectory;
    Row row32;
    Row row64;
};

class SettingsLoggingCSPPnl : public SettingsLoggingPnl {
public:
    static const long ID_LBE_ENABLE_CSP_LOG;
    SettingsLoggingCSPPnl(wxWindow* parent, TovrikSettings* settings,
                          bool is64BitPlatform = wxIsPlatform64Bit());
};

class SettingsLoggingKSPPnl : public SettingsLoggingPnl {
public:
    static const long ID_LBE_ENABLE_KSP_LOG;
    SettingsLoggingKSPPnl(wxWindow* parent, TovrikSettings* settings,
                          bool is64BitPlatform = wxIsPlatform64Bit());
};

class SettingsLoggingPKCS11Pnl : public SettingsLoggingPnl {
public:
    static const long ID_LBE_ENABLE_PKCS_LOG;
    SettingsLoggingPKCS11Pnl(wxWindow* parent, TovrikSettings* settings,
                             bool is64BitPlatform = wxIsPlatform64Bit());
};

#endif
