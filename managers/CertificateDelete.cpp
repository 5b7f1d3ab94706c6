// Delete one certificate (with its keys) or one loose key, Delete All, and
// Set as Default. The handlers confirm; workers change the token.
#include "CertificateManagerDlg.h"
#include "ErrorTexts.h"
#include "TovrikCryptoki.h"

namespace {

// What a handler shows before and around its worker.
struct CaseTexts {
    // The title and the warning go to ConfirmWarning as they stand here, untranslated, while the
    // other three texts pass through Tr before they are shown.
    const char* title;
    const char* warning;
    const char* preparing;
    const char* cancelled;
    const char* failed;  // prefix of a worker that cannot start
};

// These sets are built at program start. wxTRANSLATE only marks a literal for the catalog and
// leaves it in the source language, so the lookup happens when the text is shown, in the language
// then in force.
const CaseTexts kDeleteCertificate = {
    wxTRANSLATE("Delete Certificate"),
    wxTRANSLATE("This action will permanently remove the selected certificate and its associated "
                "keys from the token."),
    wxTRANSLATE("Preparing to delete the certificate . . ."),
    wxTRANSLATE("Certificate has not been deleted because the operation was cancelled."),
    wxTRANSLATE("Failed to delete the certificate.")};
const CaseTexts kDeletePublicKey = {
    wxTRANSLATE("Delete Public Key"),
    wxTRANSLATE("This action will permanently remove the selected public key from the token."),
    wxTRANSLATE("Preparing to delete the public key . . ."),
    wxTRANSLATE("Public key has not been deleted because the operation was cancelled."),
    wxTRANSLATE("Failed to delete the public key.")};
const CaseTexts kDeletePrivateKey = {
    wxTRANSLATE("Delete Private Key"),
    wxTRANSLATE("This action will permanently remove the selected private key from the token."),
    wxTRANSLATE("Preparing to delete the private key . . ."),
    wxTRANSLATE("Private key has not been deleted because the operation was cancelled."),
    wxTRANSLATE("Failed to delete the private key.")};
const CaseTexts kDeleteAllMany = {
    wxTRANSLATE("Delete All Certificates"),
    wxTRANSLATE("This action will permanently remove all certificates and their associated keys "
                "from the token."),
    wxTRANSLATE("Preparing to delete all certificates . . ."),
    wxTRANSLATE("No certificate has been deleted because the operation was cancelled."),
    wxTRANSLATE("Failed to delete all certificates.")};
// Used when the token holds one certificate or none. It takes the single wording except for the
// cancelled sentence, which it shares with the plural case. It copies from the sets above, so it
// must stay below them: constants in one source file are initialized from top to bottom.
const CaseTexts kDeleteAllOne = {
    kDeleteCertificate.title, kDeleteCertificate.warning, kDeleteCertificate.preparing,
    kDeleteAllMany.cancelled, kDeleteCertificate.failed};
const CaseTexts kSetDefault = {
    wxTRANSLATE("Set Window Logon Default Certificate"),
    wxTRANSLATE("This action will change the Windows logon default certificate."),
    wxTRANSLATE("Preparing to set Windows logon default certificate . . ."),
    wxTRANSLATE("Certificate has not been set as Windows logon default certificate because the "
                "operation was cancelled."),
    wxTRANSLATE("Failed to set Windows logon default certificate.")};

// Picks the texts that match the kind of the selected row. The result refers to a constant of this
// file, so the handler can hold it by reference.
const CaseTexts& DeleteCase(TreeRow::Kind kind)
{
    switch (kind) {
    case TreeRow::Kind::Certificate:
        return kDeleteCertificate;
    case TreeRow::Kind::PublicKey:
        return kDeletePublicKey;
    case TreeRow::Kind::PrivateKey:
        // The private key leaves the switch and takes the return below it, so the function has a
        // value to return on every path without a default label.
        break;
    }
    return kDeletePrivateKey;
}

wxString Tr(const char* text)
{
    return wxGetTranslation(text);
}

// Shows the case's preparing text and asks; a refusal raises its
// cancelled sentence.
void ConfirmOrRaise(CertificateManagerDlg* manager, const CaseTexts& texts)
{
    // The preparing text is shown before the question, so it stands in the window while the user
    // decides. A refusal leaves by exception, and the lines after the call in a handler run only
    // with consent.
    manager->ShowMessage(Tr(texts.preparing));
    if (!ConfirmWarning(manager, texts.title, texts.warning))
        throw ManagerFailure{JoinMessages(Tr(texts.cancelled), "")};
}

}  // namespace

void CertificateManagerDlg::OnDelete(wxCommandEvent&)
{
    RunHandler([this] {
        // A placeholder: -1 is the index of no record. The row is used only after SelectedTreeRow
        // has reported a selection.
        TreeRow row{TreeRow::Kind::Certificate, false, -1, wxString()};
        if (!SelectedTreeRow(row))
            throw ManagerFailure{
                JoinMessages(_("Please select a certificate or a key to be deleted."), "")};
        const CaseTexts& texts = DeleteCase(row.kind);
        ConfirmOrRaise(this, texts);
        // The worker gets its own copy of the row, because the handler's local may be gone when
        // the worker runs. The failed text given here covers a worker that does not start; errors
        // during the deletion are reported by RunWorkerBody.
        StartOrRaise([this, row] { DeleteEntry(row); }, Tr(texts.failed));
    });
}

void CertificateManagerDlg::OnDeleteAll(wxCommandEvent&)
{
    RunHandler([this] {
        // Only certificates are counted: 0 or 1 selects the single wording, 2 or more the plural
        // one. No selection is needed, since the worker goes through the whole lists.
        const bool multiple = records.certificates.size() > 1;
        const CaseTexts& texts = multiple ? kDeleteAllMany : kDeleteAllOne;
        ConfirmOrRaise(this, texts);
        // The choice of wording travels with the worker. It cannot be taken from the records at
        // the end, because DeleteAllEntry has cleared them before it builds its success text.
        StartOrRaise([this, multiple] { DeleteAllEntry(multiple); }, Tr(texts.failed));
    });
}

void CertificateManagerDlg::OnSetAsDefault(wxCommandEvent&)
{
    RunHandler([this] {
        TreeRow row{TreeRow::Kind::PublicKey, false, -1, wxString()};
        // A selected key is refused just like no selection, since the mark is an attribute set on
        // certificate objects.
        if (!SelectedTreeRow(row) || row.kind != TreeRow::Kind::Certificate)
            throw ManagerFailure{JoinMessages(
                _("Please select a certificate to be set as Windows logon default certificate."),
                "")};
        ConfirmOrRaise(this, kSetDefault);
        ShowMessage(_("Setting Windows logon default certificate . . ."));
        // The worker needs only the position of the certificate in the record lists, so the number
        // is copied instead of the row.
        const int index = row.recordIndex;
        StartOrRaise([this, index] { SetDefaultEntry(index); }, Tr(kSetDefault.failed));
    });
}

// The frame shared by the three workers. The body returns its success text or throws
// ManagerFailure, and both end as the one outcome shown. Other exception types are not caught
// here, so a body must report its failures as ManagerFailure for the closing steps to run.
void CertificateManagerDlg::RunWorkerBody(const std::function<wxString()>& body)
{
    // Polling stays paused and propagation stays signalled off while the body changes the token.
    // The steps after the body undo this in both outcomes, with polling resumed last, after the
    // outcome is shown.
    PausePolling();
    propagation.Signal(false);
    wxString outcome;
    try {
        outcome = body();
    } catch (const ManagerFailure& failure) {
        outcome = failure.message;
    }
    propagation.Signal(true);
    EnableButtons(true);
    ShowMessage(outcome);
    ResumePolling();
}

void CertificateManagerDlg::DeleteEntry(TreeRow row)
{
    // Capturing by reference works because RunWorkerBody calls the body before it returns, while
    // the row parameter still exists.
    RunWorkerBody([&] {
        return row.kind == TreeRow::Kind::Certificate ? DeleteCertificate(row.recordIndex)
                                                      : DeleteKey(row);
    });
}

// Destroys the certificate first, then its private key, then its public key, and stops at the
// first failure. It runs inside RunWorkerBody, which shows the returned text or the message of the
// exception.
wxString CertificateManagerDlg::DeleteCertificate(int certificateIndex)
{
    TovrikCryptoki& cryptoki = *context.cryptoki;
    // The certificate list and its handle list run in parallel, so the same index gives the record
    // here and the object handle below.
    const CertificateRecord certificate = records.certificates.at(certificateIndex);
    ShowMessage(_("Deleting the certificate . . ."));
    CK_RV rv = cryptoki.DestroyObject(session, records.certificateHandles.at(certificateIndex));
    if (rv != CKR_OK)
        throw ManagerFailure{GetCryptokiErrorText(rv, _("Failed to delete the certificate."))};

    // Each key is the one the pairing gave this certificate, found by its
    // key index among the keys a certificate took.
    struct Half {
        bool present;
        std::uint8_t keyIndex;
        // References into the records, not copies. They hold through the loop because the lists
        // are reloaded only after it.
        const std::vector<KeyRecord>& keys;
        const std::vector<CK_OBJECT_HANDLE>& handles;
        const char* progress;
        // Used both when no matching key is found and when destroying it fails.
        const char* failed;
    };
    const Half halves[] = {
        {certificate.hasPrivateKey, certificate.privateKeyIndex, records.privateKeys,
         records.privateKeyHandles, wxTRANSLATE("Deleting its associated private key . . ."),
         wxTRANSLATE("Failed to get the associated private key.")},
        {certificate.hasPublicKey, certificate.publicKeyIndex, records.publicKeys,
         records.publicKeyHandles, wxTRANSLATE("Deleting its associated public key . . ."),
         wxTRANSLATE("Failed to get the associated public key.")},
    };
    for (const Half& half : halves) {
        // A missing half is not an error: a certificate with neither key still ends in the success
        // text.
        if (!half.present)
            continue;
        ShowMessage(Tr(half.progress));
        const KeyRecord* match = nullptr;
        for (const KeyRecord& key : half.keys)
            if (key.paired && key.keyIndex == half.keyIndex) {
                match = &key;
                break;
            }
        if (match == nullptr)
            throw ManagerFailure{JoinMessages(Tr(half.failed), "")};
        // The handle comes from the record's own listIndex, the link between a key record and its
        // object on the token.
        rv = cryptoki.DestroyObject(session, half.handles.at(match->listIndex));
        if (rv != CKR_OK)
            throw ManagerFailure{GetCryptokiErrorText(rv, Tr(half.failed))};
    }

    // The lists still name the destroyed objects, so they are read again before the success text
    // is returned.
    ReloadTreeOrRaise(true);
    RefreshTokenInfoOrRaise();
    return _("Certificate has been deleted successfully.");
}

wxString CertificateManagerDlg::DeleteKey(const TreeRow& row)
{
    const bool isPublic = row.kind == TreeRow::Kind::PublicKey;
    // The key list and the handle list are chosen by the same flag, because a listIndex has a
    // meaning only in the handle list of its own class.
    const std::vector<KeyRecord>& keys = isPublic ? records.publicKeys : records.privateKeys;
    const std::vector<CK_OBJECT_HANDLE>& handles =
        isPublic ? records.publicKeyHandles : records.privateKeyHandles;
    ShowMessage(isPublic ? _("Deleting the public key . . .") : _("Deleting the private key . . ."));

    // The row names the key by its identifier; the first loose key of the
    // class with that identifier is the one.
    const wxString identifier = KeyIdentifierText(keys.at(row.recordIndex));
    const KeyRecord* match = nullptr;
    for (const KeyRecord& key : keys)
        if (!key.paired && KeyIdentifierText(key) == identifier) {
            match = &key;
            break;
        }
    const wxString failed =
        isPublic ? _("Failed to delete the public key.") : _("Failed to delete the private key.");
    if (match == nullptr)
        throw ManagerFailure{JoinMessages(failed, "")};
    const CK_RV rv = context.cryptoki->DestroyObject(session, handles.at(match->listIndex));
    if (rv != CKR_OK)
        throw ManagerFailure{GetCryptokiErrorText(rv, failed)};

    ReloadTreeOrRaise(true);
    RefreshTokenInfoOrRaise();
    return isPublic ? _("Public key has been deleted successfully.")
                    : _("Private key has been deleted successfully.");
}

void CertificateManagerDlg::DeleteAllEntry(bool multiple)
{
    RunWorkerBody([&] {
        const wxString failed = multiple ? _("Failed to delete all certificates.")
                                         : _("Failed to delete the certificate.");
        ShowMessage(multiple ? _("Deleting all certificates . . .")
                             : _("Deleting the certificate . . ."));
        try {
            // Walks the handle lists directly, so loose keys go as well as paired ones. With 2
            // certificates, 2 public keys and 1 private key it makes 5 calls, certificates first,
            // and the first error ends both loops.
            for (const auto* handles :
                 {&records.certificateHandles, &records.publicKeyHandles, &records.privateKeyHandles})
                for (const CK_OBJECT_HANDLE handle : *handles) {
                    const CK_RV rv = context.cryptoki->DestroyObject(session, handle);
                    if (rv != CKR_OK)
                        throw ManagerFailure{GetCryptokiErrorText(rv, failed)};
                }
            ShowMessage(_("Refreshing certificate list . . ."));
            // Every listed object is gone at this point, so the tree is rebuilt from emptied
            // records without reading the token's objects again. Clearing and rebuilding go
            // through RunOnUi as one step because the tree is part of the window.
            RunOnUi([this] {
                records.Clear();
                BuildTree();
            });
            RefreshTokenInfoOrRaise();
        } catch (const ManagerFailure&) {
            // Show what is left on the token.
            LoadCertificateTree();
            // Passes the first failure on to RunWorkerBody, so the user reads why the deletion
            // stopped and not only sees the reloaded tree.
            throw;
        }
        return multiple ? _("All certificates have been deleted successfully.")
                        : _("Certificate has been deleted successfully.");
    });
}

// Writes the mark on every certificate, not just the chosen one, so that a complete run leaves no
// earlier default marked.
void CertificateManagerDlg::SetDefaultEntry(int certificateIndex)
{
    RunWorkerBody([&] {
        ShowMessage(_("Setting Windows logon default certificate . . ."));
        for (size_t i = 0; i < records.certificateHandles.size(); ++i) {
            // With three certificates and index 1, the values written are 0, 1, 0. The attribute
            // points at this local byte, so the byte must live until the call returns.
            CK_BYTE mark = static_cast<int>(i) == certificateIndex ? 1 : 0;
            CK_ATTRIBUTE attribute = {TVL_CKA_LOGON_DEFAULT, &mark, 1};
            const CK_RV rv = context.cryptoki->SetAttributeValue(
                session, records.certificateHandles[i], &attribute, 1);
            // The first refused write ends the loop, and certificates after it keep the mark they
            // had.
            if (rv != CKR_OK)
                throw ManagerFailure{
                    GetCryptokiErrorText(rv, _("Failed to set Windows logon default certificate."))};
        }
        // No object was created or destroyed, so the tree is read again to show the new mark but
        // the token information is not refreshed.
        ReloadTreeOrRaise(false);
        return _("Windows logon default certificate has been set successfully.");
    });
}
