// Following readers and tokens: the polling worker's results, rebuilt into
// slot rows and the slot tree on the user-interface thread.
#include "DialogSupport.h"
#include "ErrorTexts.h"
#include "FieldText.h"
#include "TovrikCryptoki.h"
#include "TovrikFrm.h"
#include "TovrikSettings.h"

#include <wx/intl.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// How long stopping the worker waits for a library call it is inside.
constexpr auto kStopPollingLimit = std::chrono::seconds(2);

// Tree images: index into the slot tree's image list.
constexpr int kImageNoCard = 0;
constexpr int kImageCardPresent = 1;
constexpr int kImageUnknownDevice = 2;

// A failed step of the slot-list rebuild: the status text names it.
struct RebuildFailure {
    wxString message;
};

}  // namespace

void TovrikFrm::StartPolling()
{
    if (settings != nullptr && settings->GetIsInstallCertificate())
        RunCertProp();
    ShowStatus(_("Retrieving available slots . . ."));
    if (pollThread != nullptr || cryptoki == nullptr)
        return;
    auto* worker = new MainPollingThread(*cryptoki, polling, *this);
    const wxThreadError created = worker->Create();
    if (created != wxTHREAD_NO_ERROR) {
        delete worker;
        ShowStatus(GetThreadErrorText(created, _("Failed to create polling thread.")));
        return;
    }
    const wxThreadError ran = worker->Run();
    if (ran != wxTHREAD_NO_ERROR) {
        delete worker;
        ShowStatus(GetThreadErrorText(ran, _("Failed to run polling thread.")));
        return;
    }
    pollThread = worker;
}

bool TovrikFrm::StopPolling()
{
    if (pollThread == nullptr)
        return true;
    // Once shut down the gate lets no new library call start, and a worker
    // waiting at it or sleeping between polls wakes at once; only a call
    // already inside the library can hold the worker up.
    polling.Shutdown();
    const auto deadline = std::chrono::steady_clock::now() + kStopPollingLimit;
    while (pollThread->IsAlive() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (pollThread->IsAlive()) {
        // Left running: deleting a running thread object would pull the
        // rug from under it.
        pollThread = nullptr;
        return false;
    }
    pollThread->Wait();
    delete pollThread;
    pollThread = nullptr;
    return true;
}

void TovrikFrm::PausePolling()
{
    polling.Pause();
    isBusy = true;
}

void TovrikFrm::ResumePolling()
{
    isBusy = false;
    polling.Resume();
}

void TovrikFrm::DeliverPollResult(const PollResult& result)
{
    // One result at a time: the worker finds the same difference again on
    // its next poll if this one is dropped.
    if (pollResultPending.exchange(true))
        return;
    CallAfter([this, result] { HandlePollResult(result); });
}

void TovrikFrm::HandlePollResult(const PollResult& result)
{
    pollResultPending = false;
    // A token flow or an object manager holds the library; the counts are
    // unchanged, so the worker reports again once the pause ends.
    if (polling.IsPaused())
        return;

    switch (result.kind) {
    case PollResult::Kind::Unchanged:
        break;
    case PollResult::Kind::CountFailed: {
        const wxString prefix = result.tokenCountFailed ? _("Failed to get total number of tokens.")
                                                        : _("Failed to get total number of slots.");
        // Controls frozen behind an open dialog stay frozen.
        if (!AnyDialogMarkSet())
            UpdateControls(true, slots[0]);
        ShowStatus(GetCryptokiErrorText(result.rv, prefix));
        break;
    }
    case PollResult::Kind::NoReader:
        if (slotCount != 0)
            ShowNoReader();
        break;
    case PollResult::Kind::Changed:
        // The worker compares with the counts it saw, which may be from
        // before a rebuild that has run since: a result that matches what
        // the window shows now is stale, and rebuilding for it would close
        // the dialog of a flow the user has just started.
        if (static_cast<long long>(result.slots) == slotCount &&
            static_cast<long long>(result.tokens) == tokenSlotCount)
            break;
        RebuildSlotList(result.slots, result.tokens);
        break;
    }
}

void TovrikFrm::ShowNoReader()
{
    CloseOpenDialogs();
    sessions.fill(0);
    slotCount = 0;
    tokenSlotCount = 0;
    slotIds.clear();
    ClearInfoList();
    infoList->Enable();
    slotTree->DeleteChildren(rootItem);
    slotTree->Enable();
    UpdateControls(false, slots[0]);
    ShowStatus(_("No smart card reader has been detected. Please plug in the device properly."));
    // The rows keep their contents, so a token that comes back finds its
    // login state again by its serial number.
}

void TovrikFrm::RebuildSlotList(CK_ULONG slotTotal, CK_ULONG tokenTotal)
{
    PollingPause hold(polling);
    try {
        UpdateControls(false, slots[0]);
        ShowStatus(_("Updating slot list . . ."));
        isBusy = true;
        CloseOpenDialogs();
        ClearInfoList();
        slotCount = static_cast<int>(slotTotal);
        tokenSlotCount = static_cast<int>(tokenTotal);

        // The buffer always has room for what the library is told; a
        // library with more slots than rows is asked again with room for all.
        std::vector<CK_SLOT_ID> ids(std::max<CK_ULONG>(slotTotal, 1));
        CK_ULONG listed = ids.size();
        CK_RV rv = cryptoki->GetSlotList(CK_FALSE, ids.data(), &listed);
        if (rv == CKR_BUFFER_TOO_SMALL && listed > ids.size()) {
            ids.resize(listed);
            rv = cryptoki->GetSlotList(CK_FALSE, ids.data(), &listed);
        }
        if (rv != CKR_OK)
            throw RebuildFailure{GetCryptokiErrorText(rv, _("Failed to update slot list."))};
        // The counts came from before every reader went: rows built from an
        // empty list would forget the login state a returning token needs.
        if (listed == 0) {
            isBusy = false;
            ShowNoReader();
            return;
        }
        ids.resize(std::min<CK_ULONG>(std::min<CK_ULONG>(listed, ids.size()), kMaxSlotRows));
        slotIds = ids;
        sessions.fill(0);

        std::vector<ListedSlot> found;
        for (CK_SLOT_ID id : slotIds) {
            // One spare zero byte: the text ends inside the buffer whatever
            // the library writes into its 32 bytes.
            char serial[TVL_SERIAL_BUFFER_SIZE + 1] = {};
            rv = cryptoki->GetTokenSerial(id, serial);
            if (rv == CKR_OK)
                found.push_back({id, wxString::FromAscii(serial, strnlen(serial, TVL_SERIAL_BUFFER_SIZE))});
            else if (rv == CKR_DEVICE_ERROR)
                found.push_back({id, wxString()});
            else
                throw RebuildFailure{
                    GetCryptokiErrorText(rv, _("Failed to get token serial number."))};
        }
        slots = BuildSlotRows(slots, found);
        RebuildSlotTree(static_cast<int>(found.size()));
        SelectFirstSlotRow();
        isBusy = false;
    } catch (const RebuildFailure& failure) {
        isBusy = false;
        UpdateControls(true, slots[0]);
        ShowStatus(failure.message);
    }
}

void TovrikFrm::RebuildSlotTree(int count)
{
    PollingPause hold(polling);
    ShowStatus(_("Updating slot list . . ."));
    UpdateControls(false, slots[0]);
    slotTree->DeleteChildren(rootItem);
    ClearInfoList();
    for (int i = 0; i < std::min(count, kMaxSlotRows); ++i) {
        SlotRecord& row = slots[i];
        CK_SLOT_INFO info{};
        const CK_RV rv = cryptoki->GetSlotInfo(row.slotId, &info);
        if (rv != CKR_OK) {
            row.cardPresent = false;
            row.description.clear();
            row.manufacturer.clear();
            row.flags.clear();
            row.hardwareVersion.clear();
            row.firmwareVersion.clear();
            slotTree->AppendItem(rootItem, _("Unknown Device") + " " + FormatErrorCode(rv, ""),
                                 kImageUnknownDevice, kImageUnknownDevice);
            continue;
        }
        row.description = FixedFieldText(reinterpret_cast<const char*>(info.slotDescription),
                                         sizeof info.slotDescription);
        row.manufacturer = FixedFieldText(reinterpret_cast<const char*>(info.manufacturerID),
                                          sizeof info.manufacturerID);
        row.flags = SlotFlagsText(info.flags);
        row.hardwareVersion = VersionText(info.hardwareVersion);
        row.firmwareVersion = VersionText(info.firmwareVersion);
        row.cardPresent = (info.flags & CKF_TOKEN_PRESENT) != 0;
        const int image = row.cardPresent ? kImageCardPresent : kImageNoCard;
        slotTree->AppendItem(rootItem,
                             row.description + " " +
                                 (row.cardPresent ? _("[Card Present]") : _("[No Card Present]")),
                             image, image);
    }
}

void TovrikFrm::SelectFirstSlotRow()
{
    // The first child, not the first visible item: a row scrolled out of
    // the small tree is not "visible" but is still the first row.
    wxTreeItemIdValue cookie;
    const wxTreeItemId first = slotTree->GetFirstChild(rootItem, cookie);
    if (first.IsOk())
        slotTree->SelectItem(first);
}

int TovrikFrm::GetSelectedSlotIndex() const
{
    const wxTreeItemId selected = slotTree->GetSelection();
    if (!selected.IsOk())
        return -1;
    wxTreeItemIdValue cookie;
    int index = 0;
    for (wxTreeItemId child = slotTree->GetFirstChild(rootItem, cookie); child.IsOk();
         child = slotTree->GetNextChild(rootItem, cookie), ++index) {
        if (child == selected)
            return index;
    }
    return -1;
}

void TovrikFrm::OnTreeSelChanged(wxTreeEvent&)
{
    const int row = GetSelectedSlotIndex();
    if (row < 0 || row >= kMaxSlotRows)
        return;
    ShowTokenInformation(row);
    UpdateControls(true, slots[row]);
}

bool TovrikFrm::AnyDialogMarkSet() const
{
    return isInitializeDlgOpen || isReinitializeDlgOpen || isLoginDlgOpen || isSOLoginDlgOpen ||
           isChangeSOPINDlgOpen || isChangeUserPINDlgOpen || isDefaultPINDlgOpen ||
           isRenameTokenDlgOpen || isUnlockPINDlgOpen || isCertificateManagerOpen ||
           isDataObjectManagerOpen || isSecretKeyManagerOpen;
}

void TovrikFrm::CloseOpenDialogs()
{
    struct OpenDialog {
        bool TovrikFrm::*mark;
        const char* title;  // English; "%s" takes the token label
    };
    static const OpenDialog kDialogs[] = {
        {&TovrikFrm::isInitializeDlgOpen, wxTRANSLATE("Initialize Token")},
        {&TovrikFrm::isReinitializeDlgOpen, wxTRANSLATE("Re-initialize \"%s\"")},
        {&TovrikFrm::isLoginDlgOpen, wxTRANSLATE("Login")},
        {&TovrikFrm::isSOLoginDlgOpen, wxTRANSLATE("Re-initialize \"%s\"")},
        {&TovrikFrm::isChangeUserPINDlgOpen, wxTRANSLATE("Change User PIN for \"%s\"")},
        {&TovrikFrm::isChangeSOPINDlgOpen, wxTRANSLATE("Change SO PIN for \"%s\"")},
        {&TovrikFrm::isDefaultPINDlgOpen, wxTRANSLATE("Change User PIN for \"%s\"")},
        {&TovrikFrm::isRenameTokenDlgOpen, wxTRANSLATE("Rename Token")},
        {&TovrikFrm::isUnlockPINDlgOpen, wxTRANSLATE("Unlock User PIN for \"%s\"")},
        {&TovrikFrm::isCertificateManagerOpen, wxTRANSLATE("Certificate Manager")},
        {&TovrikFrm::isDataObjectManagerOpen, wxTRANSLATE("Data Object Manager")},
        {&TovrikFrm::isSecretKeyManagerOpen, wxTRANSLATE("Secret Key Manager")},
    };
    for (const OpenDialog& dialog : kDialogs) {
        if (!(this->*dialog.mark))
            continue;
        wxString title = wxGetTranslation(dialog.title);
        if (title.Contains("%s"))
            title.Replace("%s", tokenInfo.label);
        CloseWindowByTitle(title);
        this->*dialog.mark = false;
    }
    // A dialog closed here leaves the window enabled again; one that is not
    // ours to close (the settings) still holds it.
    if (!IsEnabled() && !AnyModalDialogShown())
        Enable();
}
