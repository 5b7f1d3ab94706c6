/*
 * Builds the manager's window and keeps three things in step: the records read from the token, the
 * tree rows made from them and the state of the buttons. OnInit opens the session and does the
 * first load with polling paused and propagation held; later reloads use LoadCertificateTree too,
 * which reads the token on the calling thread and touches records and tree inside RunOnUi. A row
 * leads back to its certificate by index, so records and tree are replaced together. Failures
 * travel as ManagerFailure to the code that shows their text.
 */
#include "CertificateManagerDlg.h"

#include <wx/imaglist.h>
#include <wx/statusbr.h>

#include "CertificateSearch.h"
#include "ErrorTexts.h"
#include "ImageResources.h"
#include "ModulePath.h"
#include "SharedMemoryFlag.h"
#include "SlotRecords.h"
#include "TovrikCryptoki.h"
#include "TovrikSettings.h"

namespace {

// The buttons, left to right.
struct ButtonInfo {
    // Window name handed to wxButton, not the visible text.
    const char* name;
    // Only marked for translation here; wxGetTranslation looks it up when the button is built.
    const char* label;
};
// The constructor pairs these entries by position with its array of button members, so a change of
// order or number here needs the same change there.
const ButtonInfo kButtons[] = {
    {"ID_BTN_VIEW", wxTRANSLATE("View")},
    {"ID_BTN_EXPORT", wxTRANSLATE("Export")},
    {"ID_BTN_IMPORT", wxTRANSLATE("Import")},
    {"ID_BTN_DELETE", wxTRANSLATE("Delete")},
    {"ID_BTN_DELETE_ALL", wxTRANSLATE("Delete All")},
    {"ID_BTN_SET_AS_DEFAULT", wxTRANSLATE("Set as Default")},
};

// The tree row an item stands for.
class RowData : public wxTreeItemData {
public:
    // Takes a copy, because the rows BuildTree loops over are gone once it returns. The tree owns
    // the object and deletes it with the item.
    explicit RowData(TreeRow row) : row(std::move(row)) {}
    // Its recordIndex counts into the records the tree was built from and means nothing once they
    // are replaced.
    TreeRow row;
};

// A context without settings counts as the setting being off.
bool ReadInstallSetting(const ManagerContext& context)
{
    return context.settings != nullptr && context.settings->GetIsInstallCertificate();
}

}  // namespace

// Only builds and binds the controls; the token is first touched in OnInit. A null flagWriter is
// replaced by SetSharedMemoryFlag.
CertificateManagerDlg::CertificateManagerDlg(const ManagerContext& context,
                                             PropagationSignal::Writer flagWriter)
    : ManagerBase(context, wxTRANSLATE("Certificate Manager")),
      propagation(ReadInstallSetting(context),
                  flagWriter ? flagWriter : PropagationSignal::Writer(&SetSharedMemoryFlag)),
      viewerLibraryPath(wxString::FromUTF8(ProgramFolder() + "/libtessalin.so"))
{
    BuildCommonControls();
    tree = new wxTreeCtrl(ItemsParent(), wxID_ANY, wxDefaultPosition, wxDefaultSize,
                          wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT | wxTR_HIDE_ROOT,
                          wxDefaultValidator, "ID_TREE_ITEMS");
    // Same order as kButtons: entry 0 fills viewButton, entry 5 setDefaultButton.
    wxButton** buttonSlots[] = {&viewButton,   &exportButton,    &importButton,
                                &deleteButton, &deleteAllButton, &setDefaultButton};
    std::vector<wxButton*> buttons;
    for (size_t i = 0; i < std::size(kButtons); ++i) {
        *buttonSlots[i] = new wxButton(this, wxID_ANY, wxGetTranslation(kButtons[i].label),
                                       wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                       kButtons[i].name);
        buttons.push_back(*buttonSlots[i]);
    }
    LayOut(tree, wxSize(498, 186), buttons, 526);

    auto* images = new wxImageList(16, 16, true);
    // The order of the two Add calls fixes the indexes, 0 and then 1, that TreeRow::Image() has to
    // return.
    images->Add(LoadBitmapResource("Image4"));
    images->Add(LoadBitmapResource("Image5"));
    // AssignImageList passes ownership to the tree, so the list is not deleted here.
    tree->AssignImageList(images);
    // Hidden by wxTR_HIDE_ROOT: what the user sees as top-level rows are the children of this
    // item.
    treeRoot = tree->AddRoot(wxEmptyString);

    Bind(wxEVT_INIT_DIALOG, &CertificateManagerDlg::OnInit, this);
    tree->Bind(wxEVT_TREE_SEL_CHANGED, &CertificateManagerDlg::OnTreeSelChanged, this);
    slotChoice->Bind(wxEVT_CHOICE, &CertificateManagerDlg::OnSlotSelected, this);
    viewButton->Bind(wxEVT_BUTTON, &CertificateManagerDlg::OnView, this);
    exportButton->Bind(wxEVT_BUTTON, &CertificateManagerDlg::OnExport, this);
    importButton->Bind(wxEVT_BUTTON, &CertificateManagerDlg::OnImport, this);
    deleteButton->Bind(wxEVT_BUTTON, &CertificateManagerDlg::OnDelete, this);
    deleteAllButton->Bind(wxEVT_BUTTON, &CertificateManagerDlg::OnDeleteAll, this);
    setDefaultButton->Bind(wxEVT_BUTTON, &CertificateManagerDlg::OnSetAsDefault, this);
}

CertificateManagerDlg::~CertificateManagerDlg() = default;

std::vector<const char*> CertificateManagerDlg::ChildDialogTitles() const
{
    return {wxTRANSLATE("P12/PFX Password Required"),
            wxTRANSLATE("Export Certificate"),
            wxTRANSLATE("Delete Public Key"),
            wxTRANSLATE("Delete Private Key"),
            wxTRANSLATE("Delete Certificate"),
            wxTRANSLATE("Delete All Certificates"),
            wxTRANSLATE("Set Window Logon Default Certificate")};
}

void CertificateManagerDlg::OnClosing()
{
    // Releases propagation, so that a window closed during a hold does not leave it held.
    propagation.Signal(true);
}

void CertificateManagerDlg::OnWorkerFault()
{
    propagation.Signal(true);
}

// Returns a copy, which a later reload does not change.
CertificateRecords CertificateManagerDlg::Records() const
{
    return records;
}

// The check for a card comes before propagation is held and polling paused, so that its failure
// has neither to undo. From there on each way out, good or bad, has to signal true and resume
// polling.
void CertificateManagerDlg::OnInit(wxInitDialogEvent&)
{
    EnableButtons(false);
    // Tells the catch block whether PausePolling has run, so that ResumePolling is called only to
    // match it.
    bool paused = false;
    try {
        if (SelectedSlotHasNoCard())
            throw ManagerFailure{JoinMessages(_("There is no token present in the slot."), "")};
        ShowMessage(_("Searching for certificates . . ."));
        propagation.Signal(false);
        PausePolling();
        paused = true;

        TovrikCryptoki& cryptoki = *context.cryptoki;
        // Each step runs only while rv is CKR_OK, so the first failure is the one reported.
        CK_RV rv = cryptoki.RefreshTokenFlag(context.slotId);
        if (rv == CKR_OK)
            rv = cryptoki.OpenSession(context.slotId, &session);
        if (rv == CKR_OK)
            rv = LoadCertificateTree();
        // Propagation and buttons are restored before the throw, because the catch block only
        // shows the text and resumes polling.
        if (rv != CKR_OK) {
            propagation.Signal(true);
            EnableButtons(true);
            throw ManagerFailure{GetCryptokiErrorText(rv, _("Failed to load certificates."))};
        }
        wxTreeItemIdValue cookie;
        const wxTreeItemId first = tree->GetFirstChild(treeRoot, cookie);
        if (first.IsOk())
            tree->SelectItem(first);
        // Must follow SelectItem: the selection event reaches OnTreeSelChanged, which empties the
        // message line.
        ShowMessage(CountSentence(records.certificates.size(), records.KeyCount()));
        propagation.Signal(true);
        EnableButtons(true);
        if (context.statusBar != nullptr)
            context.statusBar->SetStatusText(_("Certificate Manager is currently active . . ."), 1);
        ResumePolling();
    } catch (const ManagerFailure& failure) {
        ShowMessage(failure.message);
        if (paused)
            ResumePolling();
    }
}

// Empties records and tree first, so that no row of the old state can be chosen while the token is
// read. The slow reading happens outside RunOnUi, into a local object. Whatever was loaded is then
// shown even when rv reports a failure; the caller has to look at the result.
CK_RV CertificateManagerDlg::LoadCertificateTree()
{
    RunOnUi([this] {
        records.Clear();
        tree->DeleteChildren(treeRoot);
    });
    CertificateRecords loaded;
    CK_RV rv = context.cryptoki->RefreshTokenFlag(context.slotId);
    if (rv == CKR_OK)
        rv = LoadCertificateRecords(*context.cryptoki, session, loaded);
    // The lambda holds a reference to the local object, so RunOnUi must not return before it has
    // run.
    RunOnUi([this, &loaded] {
        records = std::move(loaded);
        BuildTree();
    });
    return rv;
}

// Relies on the order of the rows: one that is not top-level goes under the certificate row
// appended last. Certificate A, key, key, certificate B, key gives A two children and B one, if
// the keys are not top-level.
void CertificateManagerDlg::BuildTree()
{
    tree->DeleteChildren(treeRoot);
    wxTreeItemId lastCertificate;
    for (const TreeRow& row : BuildTreeRows(records)) {
        const wxTreeItemId parent = row.topLevel ? treeRoot : lastCertificate;
        // The image is passed twice, for the normal and the selected state, so the icon stays the
        // same when the row is chosen.
        const wxTreeItemId item =
            tree->AppendItem(parent, row.text, row.Image(), row.Image(), new RowData(row));
        if (row.kind == TreeRow::Kind::Certificate)
            lastCertificate = item;
    }
    tree->ExpandAll();
}

// Writes to row only when it returns true.
bool CertificateManagerDlg::SelectedTreeRow(TreeRow& row) const
{
    // The tree keeps its current item after that item has been unselected
    // (a rebuild selects the last row and then unselects it): only a row
    // that is highlighted counts as chosen.
    const wxTreeItemId item = tree->GetSelection();
    if (!item.IsOk() || item == treeRoot || !tree->IsSelected(item))
        return false;
    const auto* data = dynamic_cast<const RowData*>(tree->GetItemData(item));
    if (data == nullptr)
        return false;
    row = data->row;
    return true;
}

// With no row chosen, returns a default SelectedRow and leaves chosen untouched. The key and
// default marks are filled in for certificate rows only.
SelectedRow CertificateManagerDlg::Selection(TreeRow* chosen) const
{
    SelectedRow selected;
    TreeRow row{TreeRow::Kind::Certificate, false, -1, wxString()};
    if (!SelectedTreeRow(row))
        return selected;
    selected.any = true;
    selected.kind = row.kind;
    selected.topLevel = row.topLevel;
    // LoadCertificateTree clears the records before it deletes the rows, so a row may briefly
    // outlive its record: index 0 against 0 certificates fails the test here instead of reading
    // past the end.
    if (row.kind == TreeRow::Kind::Certificate && row.recordIndex >= 0 &&
        static_cast<size_t>(row.recordIndex) < records.certificates.size()) {
        const CertificateRecord& certificate = records.certificates[row.recordIndex];
        selected.hasBothKeys = certificate.hasPrivateKey && certificate.hasPublicKey;
        selected.isDefault = certificate.isLogonDefault != 0;
    }
    if (chosen != nullptr)
        *chosen = row;
    return selected;
}

// Snapshot of what is enabled now, which OnTreeSelChanged gives to ButtonsForSelection as its
// starting point.
ButtonState CertificateManagerDlg::CurrentButtons() const
{
    ButtonState state;
    state.tree = tree->IsEnabled();
    state.view = viewButton->IsEnabled();
    state.exportCert = exportButton->IsEnabled();
    state.import = importButton->IsEnabled();
    state.remove = deleteButton->IsEnabled();
    state.removeAll = deleteAllButton->IsEnabled();
    state.setDefault = setDefaultButton->IsEnabled();
    return state;
}

void CertificateManagerDlg::ApplyButtons(const ButtonState& state)
{
    tree->Enable(state.tree);
    viewButton->Enable(state.view);
    exportButton->Enable(state.exportCert);
    importButton->Enable(state.import);
    deleteButton->Enable(state.remove);
    deleteAllButton->Enable(state.removeAll);
    setDefaultButton->Enable(state.setDefault);
}

// The selection is read inside the lambda, since workers call this too and the tree belongs to the
// user-interface thread.
void CertificateManagerDlg::EnableButtons(bool enable)
{
    RunOnUi([this, enable] {
        ApplyButtons(ButtonsForEnable(enable, Selection(), records, certificateSelected));
    });
}

void CertificateManagerDlg::OnTreeSelChanged(wxTreeEvent& event)
{
    // A tree left with nothing selected selects its hidden root by itself
    // when it is next idle, at a moment of the toolkit's choosing: after a
    // worker emptied the tree, that can be after the worker's last sentence.
    // It is no row the person chose, so the message line keeps its text.
    if (event.GetItem() != treeRoot)
        ShowMessage(wxEmptyString);
    const SelectedRow selected = Selection();
    // Set before the early return below, so that EnableButtons finds the current value when a
    // worker ends.
    certificateSelected = selected.any && selected.kind == TreeRow::Kind::Certificate;
    // While a worker runs the buttons stay off; its end sets them.
    if (IsWorking() || !tree->IsEnabled())
        return;
    ApplyButtons(ButtonsForSelection(selected, CurrentButtons()));
}

void CertificateManagerDlg::OnSlotSelected(wxCommandEvent&)
{
    ReloadWhenIdle([this] { LoadCertificateTree(); });
}

void CertificateManagerDlg::EndHandler(const wxString& text)
{
    EnableButtons(true);
    ShowMessage(text);
}

// Without logOutFirst a plain login is tried first; CKR_USER_ALREADY_LOGGED_IN leads on to a
// logout and a fresh login, any other error is thrown. A normal return does not prove a login:
// with no cached PIN, a token that is gone or a refused logout it returns as well.
void CertificateManagerDlg::ReLogIn(bool logOutFirst, bool releaseOnTokenGone,
                                    const wxString& failurePrefix)
{
    SlotRecord& slot = *context.slot;
    // Nobody was logged in through the main window: there is nothing to
    // restore, and a login attempt would only cost a PIN try.
    if (slot.cachedPIN.empty())
        return;
    TovrikCryptoki& cryptoki = *context.cryptoki;
    // The cached text is not in the form LogIn takes; ScramblePIN yields that form.
    const wxString pin = ScramblePIN(slot.cachedPIN);
    if (!logOutFirst) {
        const CK_RV rv = cryptoki.LogIn(CKU_USER, session, pin);
        if (rv == CKR_OK)
            return;
        if (rv != CKR_USER_ALREADY_LOGGED_IN)
            throw ManagerFailure{GetCryptokiErrorText(rv, failurePrefix)};
    }
    const CK_RV loggedOut = cryptoki.LogOut(session);
    if (loggedOut == CKR_DEVICE_ERROR) {
        // The token is gone: drop the login and let the main window's next
        // poll rebuild its slot list.
        slot.loggedIn = false;
        slot.cachedPIN.clear();
        cryptoki.CloseSession(session);
        // A closed handle can be handed out again to someone else's session:
        // later calls must fail, not reach that one.
        session = 0;
        if (releaseOnTokenGone)
            propagation.Signal(true);
        // No real slot count is -1, so this value can serve as the mark that asks for the rebuild.
        if (context.tokenSlotCount != nullptr)
            *context.tokenSlotCount = -1;
        // No exception here: the caller goes on, and its next call with session 0 reports the
        // failure.
        return;
    }
    if (loggedOut != CKR_OK)
        return;
    const CK_RV rv = cryptoki.LogIn(CKU_USER, session, pin);
    if (rv != CKR_OK)
        throw ManagerFailure{GetCryptokiErrorText(rv, failurePrefix)};
}

void CertificateManagerDlg::ReloadTreeOrRaise(bool thenDeselect)
{
    ShowMessage(_("Refreshing certificate list . . ."));
    const CK_RV rv = LoadCertificateTree();
    // By now the tree shows the outcome of the failed load; the throw only skips the selection.
    if (rv != CKR_OK)
        throw ManagerFailure{GetCryptokiErrorText(rv, _("Failed to refresh certificate list."))};
    SelectLastTopLevelRow(thenDeselect);
}

void CertificateManagerDlg::SelectLastTopLevelRow(bool thenDeselect)
{
    // An empty tree has no last child and is left alone. With thenDeselect the row stays the
    // tree's current item but loses its highlight, which SelectedTreeRow counts as nothing chosen.
    RunOnUi([this, thenDeselect] {
        const wxTreeItemId last = tree->GetLastChild(treeRoot);
        if (!last.IsOk())
            return;
        tree->SelectItem(last);
        if (thenDeselect)
            tree->SelectItem(last, false);
    });
}
