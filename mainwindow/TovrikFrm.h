#ifndef TOVRIK_MAINWINDOW_TOVRIKFRM_H
#define TOVRIK_MAINWINDOW_TOVRIKFRM_H

#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/generic/stattextg.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/statusbr.h>
#include <wx/treectrl.h>

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "ActionButtons.h"
#include "AppServices.h"
#include "ButtonPiece.h"
#include "MainPollingThread.h"
#include "MenuRules.h"
#include "PollingControl.h"
#include "SlotRecords.h"

class InitializeWorkerLink;
class TovrikCryptoki;
class TovrikSettings;
class MySystemTrayIcon;
struct ManagerContext;
// The texts of one token administration operation, and its hold on the
// polling gate (TovrikFrmTokenAdmin.cpp).
struct AdminTexts;
class AdminPause;

// The utility's main window: the slot tree, the token information list,
// the six composite action buttons, the menus and the status bar. It follows
// readers and tokens through its polling worker; everything that touches a
// control runs on the user-interface thread.
class TovrikFrm : public wxFrame, public PollSink {
public:
    // Window identifiers; each window's name is its identifier's name.
    static const long ID_PNL_MAIN;
    static const long ID_TREE_SLOT_LIST;
    static const long ID_LIST_SLOT_TOKEN_INFO;
    static const long ID_SBAR_MAIN;
    // Menu identifiers.
    static const long ID_MNU_SAVE_DETAILS;
    static const long ID_MNU_EXIT;
    static const long ID_MNU_CERTIFICATE_MANAGER;
    static const long ID_MNU_DATA_OBJECT_MANAGER;
    static const long ID_MNU_SECRET_KEY_MANAGER;
    static const long ID_MNU_SETTINGS;
    static const long ID_MNU_LANGUAGE;
    static const long ID_MNU_ENGLISH;
    static const long ID_MNU_PORTUGUESE;
    static const long ID_MNU_BULGARIAN;
    static const long ID_MNU_SPANISH;
    static const long ID_MNU_ABOUT;
    static const long ID_MNU_HELP_TOPICS;
    // Identifiers of the action buttons' pieces (index into kPieceSuffixes)
    // and labels.
    static long ActionPieceId(ActionKey key, size_t piece);
    static long ActionLabelId(ActionKey key);

    // The window's caption in every language; the single-instance check of
    // a second start looks for it.
    static const wxString kCaption;

    TovrikFrm(wxWindow* parent, AppServices* app, TovrikSettings* settings,
              TovrikCryptoki* cryptoki, int extraButtonWidth);
    ~TovrikFrm() override;

    // --- action buttons and control states
    void EnableInitializeTokenButton(bool enable) { EnableActionButton(ActionKey::InitializeToken, enable); }
    void EnableLogInButton(bool enable) { EnableActionButton(ActionKey::LogIn, enable); }
    void EnableChangePINButton(bool enable) { EnableActionButton(ActionKey::ChangePIN, enable); }
    void EnableRenameTokenButton(bool enable) { EnableActionButton(ActionKey::RenameToken, enable); }
    void EnableChangeSOPINButton(bool enable) { EnableActionButton(ActionKey::ChangeSOPIN, enable); }
    void EnableUnlockPINButton(bool enable) { EnableActionButton(ActionKey::UnlockPIN, enable); }
    void EnableActionButton(ActionKey key, bool enable);
    // The row is a copy: a rebuild that runs later does not change it.
    void UpdateControls(bool enable, SlotRecord row);
    // Sets the controls for the row the slot tree shows, as an operation's
    // end does: its own row may have gone in a rebuild meanwhile.
    void UpdateControlsForShownRow();
    void ShowStatus(const wxString& text);

    // --- slot records
    void ResetSlotRecords();
    void ResetTokenInfo();
    static wxString ScramblePIN(const wxString& pin) { return ::ScramblePIN(pin); }

    // --- polling
    void StartPolling();
    // Stops the worker and waits, bounded, until it has ended. False when it
    // did not end in time; it then makes no further library call once its
    // current one returns, and is left to the end of the process.
    bool StopPolling();
    void PausePolling();
    void ResumePolling();
    PollingControl& Polling() { return polling; }
    bool HasPollingWorker() const { return pollThread != nullptr; }
    void RebuildSlotTree(int count);
    int GetSelectedSlotIndex() const;
    void CloseOpenDialogs();

    // --- token information
    void ShowTokenInformation(int row);
    void FillTokenInfoList(TokenInfo info, const wxString& valueOverride);
    void FillSlotInfoRows(int row, const wxString& valueOverride);
    void AutoSizeInfoColumns();
    wxString GetInfoItemText(long row, int column) const;
    wxString GetSlotListText() const;

    // --- language menu (TovrikFrmMenus.cpp)
    void CheckLanguageMenu(const wxString& language);
    // itemId's entry was clicked; nowChecked is its mark after the click.
    void SwitchLanguage(long itemId, const wxString& language, bool nowChecked);

    // --- menu commands (TovrikFrmMenus.cpp)
    // Runs showDialog (the settings dialog) and then signals and restarts
    // the certificate propagation program as the certificate settings'
    // change asks.
    void RunSettings(const std::function<void()>& showDialog);
    // Starts the certificate propagation program from the program folder.
    void RunCertProp();
    // Opens the help file of the current language, or says it is missing.
    void ShowHelpTopics();
    // Writes the information list to path; the reason on failure.
    bool SaveDetailsTo(const wxString& path, wxString& reason) const;

    // --- object managers (TovrikFrmManagerLaunch.cpp)
    enum class Manager { Certificate, DataObject, SecretKey };
    // Opens the manager that create builds for the selected row, shows it
    // modally and puts the window back afterwards; polling is resumed after
    // every manager, so a pause it left behind cannot keep Exit disabled.
    using ManagerFactory = std::function<wxDialog*(int row)>;
    void RunManager(Manager manager, const ManagerFactory& create);

    // --- leaving the program (TovrikFrmExit.cpp)
    // File > Exit and the icon's Exit: nothing while busy, then the
    // question when the settings ask for it, then the exit sequence.
    void RequestExit(ExitRoad road);
    // Logs out of and closes every session of the window, forgets the slot
    // list and removes the notification-area icon.
    void CleanUp();
    // Shows why and returns true while an initialization or an object
    // manager's operation holds the token: ending now could leave it half
    // written.
    bool RefuseWhileOperating();
    // Shows the window and brings it out of the minimized state, keeping a
    // maximized window maximized, at the first request.
    void ShowRestored();
    // Remembers whether a window being hidden was maximized.
    bool Show(bool show = true) override;
    // Whether the desktop has a notification area that shows our icon.
    bool HasNotificationArea() const;

    // The token flows attach to the six buttons here; a button without a
    // flow does nothing when clicked.
    using ActionHandler = std::function<void()>;
    void SetActionHandler(ActionKey key, ActionHandler handler);

    // --- login and logout (TovrikFrmLogin.cpp)
    void OnLogIn(wxCommandEvent& event);
    void LogInUser(int row);
    void LogOutUser(int row);
    // Logs the user in again with the cached PIN; the caller has paused
    // polling. Returns the library's result, a failure included.
    CK_RV ReLogin(int row);
    CK_RV OpenSessionForRow(int row);

    // --- object managers (TovrikFrmManagers.cpp)
    void OnCertificateManager(wxCommandEvent& event);
    void OnDataObjectManager(wxCommandEvent& event);
    void OnSecretKeyManager(wxCommandEvent& event);
    // What a manager borrows of the window for the slot row.
    ManagerContext ManagerContextFor(int row);

    // --- PIN changes, unlock and rename (TovrikFrmTokenAdmin.cpp)
    void OnChangeUserPIN(wxCommandEvent& event);
    void OnChangeSOPIN(wxCommandEvent& event);
    void OnUnlockUserPIN(wxCommandEvent& event);
    void OnRenameToken(wxCommandEvent& event);

    // --- token initialization (TovrikFrmInitialize.cpp)
    void OnInitializeToken(wxCommandEvent& event);
    void InitializeToken(int row);
    void ReinitializeToken(int row);
    // True from the start of the initialization worker until its outcome has
    // been handled. Ending the program or restarting it for another language
    // meanwhile could leave a half-initialized token: those roads ask
    // RefuseWhileInitializing first.
    bool IsInitializingToken() const { return initializingToken; }
    // Shows why and returns true while an initialization runs.
    bool RefuseWhileInitializing();
    // How long a close that cannot be refused waits for a running
    // initialization before the window goes anyway (tests shorten it).
    std::chrono::milliseconds closeWaitLimit{std::chrono::seconds(60)};
    // Set when that wait ran out with the worker still inside the library.
    std::atomic<bool> initializeWaitRanOut{false};

    // Menu helpers that tolerate an entry removed from the menus.
    void SafeEnableMenuItem(long id, bool enable);
    void SafeCheckMenuItem(long id, bool check);
    bool SafeIsMenuItemChecked(long id) const;

    // --- state shared with the token flows and the object managers
    AppServices* app;
    TovrikSettings* settings;
    TovrikCryptoki* cryptoki;
    std::atomic<bool> isBusy{false};
    std::atomic<int> slotCount{-1};
    std::atomic<int> tokenSlotCount{-1};
    std::vector<CK_SLOT_ID> slotIds;  // empty: no slot list read
    std::array<CK_SESSION_HANDLE, kMaxSlotRows> sessions{};
    SlotRows slots;
    TokenInfo tokenInfo;
    MySystemTrayIcon* trayIcon = nullptr;
    // Whether this window started the certificate propagation program.
    struct {
        bool started = false;
        pid_t pid = -1;
    } certPropInfo;

    bool isInitializeDlgOpen = false;
    bool isReinitializeDlgOpen = false;
    bool isLoginDlgOpen = false;
    bool isSOLoginDlgOpen = false;
    bool isChangeSOPINDlgOpen = false;
    bool isChangeUserPINDlgOpen = false;
    bool isDefaultPINDlgOpen = false;
    bool isRenameTokenDlgOpen = false;
    bool isUnlockPINDlgOpen = false;
    bool isCertificateManagerOpen = false;
    bool isDataObjectManagerOpen = false;
    bool isSecretKeyManagerOpen = false;

    wxTreeCtrl* slotTree;
    wxListCtrl* infoList;
    wxStatusBar* statusBar;
    wxMenuBar* menuBar;
    wxMenu* fileMenu;
    wxMenu* actionsMenu;
    wxMenu* optionsMenu;
    wxMenu* languageMenu;
    wxMenu* helpMenu;
    wxTreeItemId rootItem;

private:
    struct ActionButton {
        std::array<ButtonPiece*, kPieceCount> pieces{};
        wxGenericStaticText* label = nullptr;
    };

    // construction
    wxSizer* BuildActionButton(wxWindow* parent, ActionKey key, int extraButtonWidth);
    void BuildMenus();
    void ConnectEvents();
    void RemoveUnavailableLanguages();

    // handlers
    void OnActionButton(ActionKey key);
    void OnActionLabelDown(ActionKey key, wxMouseEvent& event);
    void OnTreeSelChanged(wxTreeEvent& event);
    void OnListDeleteAllItems(wxListEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnIconize(wxIconizeEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnExit(wxCommandEvent& event);
    void OnSaveDetails(wxCommandEvent& event);
    void OnSettings(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnHelpTopics(wxCommandEvent& event);
    void ConnectMenuCommands();

    // keyboard focus (TovrikFrmFocus.cpp)
    // The slot tree takes the keyboard focus now when this window is the
    // active one, else when it next becomes active: a background change
    // must not bring the window above a dialog or another program.
    void FocusSlotTree();
    void OnActivate(wxActivateEvent& event);
    // Whether one of the program's dialogs runs modally.
    static bool AnyModalDialogShown();
    bool slotTreeFocusPending = false;

    // Whether the window was maximized when it was last hidden
    // (TovrikFrmTray.cpp).
    bool maximizedWhenHidden = false;

    // exit sequence
    bool ConfirmExit();
    void RunExitSequence(ExitRoad road);
    // Waits, bounded, for an initialization or a manager's operation.
    void WaitForTokenWork();
    void WriteRegistryBatch();

    // polling, on the UI thread
    int KnownSlotCount() const override { return slotCount; }
    int KnownTokenSlotCount() const override { return tokenSlotCount; }
    void DeliverPollResult(const PollResult& result) override;
    void HandlePollResult(const PollResult& result);
    void ShowNoReader();
    void RebuildSlotList(CK_ULONG slotTotal, CK_ULONG tokenTotal);
    bool AnyDialogMarkSet() const;

    void ClearInfoList();
    void DisableAllActionButtons();
    void SelectFirstSlotRow();

    std::array<ActionButton, kActionCount> buttons;
    std::array<ActionHandler, kActionCount> actionHandlers;
    PollingControl polling;
    MainPollingThread* pollThread = nullptr;
    std::atomic<bool> pollResultPending{false};

    // token flows
    struct FlowFailure {
        wxString message;
    };
    void ConnectTokenFlows();
    // Logs the row's session in as userType with the typed pin. The results
    // the flows answer by themselves (a new session, a logout of the login in
    // force) are answered a bounded number of times. A wrong PIN calls
    // askAgain with the result; it updates pin and returns false when the
    // user cancels, which fails with cancelled. Other failures fail with
    // their text under failedPrefix.
    void LogInWithTypedPIN(int row, CK_USER_TYPE userType, const wxString& pin,
                           const wxString& failedPrefix, const wxString& cancelled,
                           const std::function<bool(CK_RV)>& askAgain);

    // PIN changes, unlock and rename
    void ConnectTokenAdminFlows();
    void RunAdminOperation(wxCommandEvent& event, const AdminTexts& texts,
                           void (TovrikFrm::*steps)(int, const AdminTexts&, AdminPause&));
    void OpenSessionIfNone(int row, const wxString& failedPrefix);
    // Asks for the current and the new PIN of userType, verifies the current
    // one by logging in with it (asking again after a wrong one) and sets
    // the new one, which newPIN receives.
    void ChangeTypedPIN(int row, CK_USER_TYPE userType, int minLength, int maxLength,
                        bool& openMark, const AdminTexts& texts, AdminPause& pause,
                        wxString& newPIN);
    void ChangeUserPIN(int row, const AdminTexts& texts, AdminPause& pause);
    void ChangeSOPIN(int row, const AdminTexts& texts, AdminPause& pause);
    void UnlockUserPIN(int row, const AdminTexts& texts, AdminPause& pause);
    void RenameToken(int row, const AdminTexts& texts, AdminPause& pause);
    void ReadSOPINRange(int row, const AdminTexts& texts, CK_TOKEN_INFO& range);
    void ChangeDefaultPIN(int row, const wxString& pin, bool& paused);
    void CheckSOPIN(int row, bool& paused);
    bool AskInitialization(const wxString& title, int row, bool& openMark, wxString& userPIN,
                           wxString& soPIN, bool& clearCard);
    void HandOverToInitializeWorker(int row, bool reinitialize, const wxString& userPIN,
                                    const wxString& soPIN, bool clearCard, bool& paused);
    void StartInitializeWorker(int row, const wxString& userPIN, const wxString& soPIN,
                               bool clearCard, bool reinitialize);
    void OnTokenInitializationDone(wxThreadEvent& event);
    // A close that cannot be refused lets a running initialization finish.
    void WaitForInitializeWorker();
    std::atomic<bool> initializingToken{false};
    // The running worker's link; the window detaches it when it goes.
    std::shared_ptr<InitializeWorkerLink> initializeLink;
};

#endif
