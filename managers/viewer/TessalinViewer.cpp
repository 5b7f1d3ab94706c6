// The certificate viewer library: shows a certificate's details in a modal
// window of the calling program. Loaded by the certificate manager from the
// program folder for each View.
#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <openssl/bio.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "ViewerInterface.h"

namespace {

// The certificate as text: version, serial, issuer, validity, subject, key
// and extensions. Empty when the bytes are no certificate.
std::string DescribeCertificate(const unsigned char* der, uint32_t length)
{
    const unsigned char* cursor = der;
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        d2i_X509(nullptr, &cursor, static_cast<long>(length)), &X509_free);
    if (!certificate)
        return std::string();
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), &BIO_free);
    if (!out || X509_print_ex(out.get(), certificate.get(), XN_FLAG_ONELINE, 0) != 1)
        return std::string();
    char* text = nullptr;
    const long size = BIO_get_mem_data(out.get(), &text);
    return std::string(text, static_cast<size_t>(size));
}

int Initialise()
{
    return wxTheApp != nullptr ? 0 : 1;
}

uint32_t ShowCertificate(int, const unsigned char* der, uint32_t length)
{
    if (der == nullptr || length == 0)
        return VIEWER_RESULT_INVALID_DATA;
    const std::string text = DescribeCertificate(der, length);
    if (text.empty())
        return VIEWER_RESULT_INVALID_DATA;

    wxDialog dialog(nullptr, wxID_ANY, wxString::Format("Tovrik - %s", _("Certificate Details")),
                    wxDefaultPosition, wxSize(640, 480),
                    wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER, "ID_DLG_VIEWER");
    auto* details = new wxTextCtrl(&dialog, wxID_ANY, wxString::FromUTF8(text), wxDefaultPosition,
                                   wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY | wxTE_DONTWRAP,
                                   wxDefaultValidator, "ID_TXT_DETAILS");
    details->SetFont(wxFont(wxFontInfo(9).Family(wxFONTFAMILY_TELETYPE)));
    auto* close = new wxButton(&dialog, wxID_OK, _("Close"), wxDefaultPosition, wxDefaultSize, 0,
                               wxDefaultValidator, "ID_BTN_CLOSE");
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(details, 1, wxEXPAND | wxALL, 8);
    column->Add(close, 0, wxALIGN_RIGHT | wxRIGHT | wxBOTTOM, 8);
    dialog.SetSizer(column);
    dialog.SetEscapeId(wxID_CANCEL);
    // Open at the top: version, serial number and names come first.
    details->SetInsertionPoint(0);
    details->ShowPosition(0);
    dialog.Centre();
    // Close answers 0; the close box (wxID_CANCEL) answers "cancelled".
    return dialog.ShowModal() == wxID_OK ? 0 : VIEWER_RESULT_CANCELLED;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int GetFunctionList(ViewerFunctionList* list)
{
    if (list == nullptr)
        return 1;
    list->unused = nullptr;
    list->initialise = &Initialise;
    list->showCertificate = &ShowCertificate;
    return 0;
}
