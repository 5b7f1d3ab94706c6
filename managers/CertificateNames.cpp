/*
 * Turns a DER-encoded X.509 name into one line of text and picks a short display name out of that
 * line. CertNameToStr decodes the name with OpenSSL and joins key and value of each entry;
 * GetNameText calls it and cuts one part out of the result by searching the text, not the decoded
 * name. Input that cannot be decoded ends as an empty string.
 */
#include "CertificateNames.h"

#include <wx/intl.h>

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <memory>

namespace {

// The platform's names for the attributes it knows by name.
const char* PlatformKey(int nid)
{
    // Some keys differ from OpenSSL's short names, such as S for ST. SERIALNUMBER is an attribute
    // of the name, not the certificate's serial number.
    static const struct {
        int nid;
        const char* key;
    } kKeys[] = {
        {NID_commonName, "CN"},
        {NID_localityName, "L"},
        {NID_organizationName, "O"},
        {NID_organizationalUnitName, "OU"},
        {NID_pkcs9_emailAddress, "E"},
        {NID_countryName, "C"},
        {NID_stateOrProvinceName, "S"},
        {NID_streetAddress, "STREET"},
        {NID_title, "T"},
        {NID_givenName, "G"},
        {NID_initials, "I"},
        {NID_surname, "SN"},
        {NID_domainComponent, "DC"},
        {NID_serialNumber, "SERIALNUMBER"},
    };
    for (const auto& entry : kKeys)
        if (entry.nid == nid)
            return entry.key;
    return nullptr;
}

std::string KeyOf(const ASN1_OBJECT* object)
{
    if (const char* key = PlatformKey(OBJ_obj2nid(object)))
        return key;
    char dotted[128];
    // The final 1 asks for the numeric form even if OpenSSL knows a name: postalCode becomes
    // OID.2.5.4.17.
    OBJ_obj2txt(dotted, sizeof dotted, object, 1);
    return std::string("OID.") + dotted;
}

std::string ValueOf(const ASN1_STRING* data)
{
    unsigned char* utf8 = nullptr;
    // Converts from whichever ASN.1 string type the entry has and allocates the result, hence
    // OPENSSL_free below. A negative length means failure and nothing to free.
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0)
        return std::string();
    std::string value(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    return value;
}

std::string Quoted(const std::string& value)
{
    // Inner quotes are doubled: a,b becomes "a,b", and a"b becomes "a""b". An empty value becomes
    // a pair of quotes.
    const bool quote = value.empty() || value.front() == ' ' || value.back() == ' ' ||
                       value.find_first_of(",+=\"\n<>#;") != std::string::npos;
    if (!quote)
        return value;
    std::string text = "\"";
    for (const char c : value) {
        text += c;
        if (c == '"')
            text += '"';
    }
    return text + "\"";
}

// The text after the first "<key>=", cut before the next element when
// another "=" follows (a comma inside the value stays).
wxString ValueAfter(const wxString& text, const wxString& key)
{
    // The key must occur in the text; GetNameText checks that first. For CN="a, b", O=c the rest
    // is cut at the next equals sign to "a, b", O and then at its last comma, leaving "a, b" with
    // its quotes.
    wxString rest = text.Mid(text.Find(key) + key.length());
    const int nextEquals = rest.Find('=');
    if (nextEquals == wxNOT_FOUND)
        return rest;
    rest = rest.Left(nextEquals);
    const int lastComma = rest.Find(',', true);
    return lastComma == wxNOT_FOUND ? rest : rest.Left(lastComma);
}

}  // namespace

std::string CertNameToStr(const unsigned char* der, size_t length)
{
    // d2i_X509_NAME advances the pointer it is given, so it gets a copy.
    const unsigned char* cursor = der;
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(
        der != nullptr ? d2i_X509_NAME(nullptr, &cursor, static_cast<long>(length)) : nullptr,
        &X509_NAME_free);
    if (!name)
        return std::string();

    // Entries of one multi-valued element share a set number; elements are
    // written last first.
    const int count = X509_NAME_entry_count(name.get());
    std::string text;
    int i = count - 1;
    while (i >= 0) {
        const int set = X509_NAME_ENTRY_set(X509_NAME_get_entry(name.get(), i));
        // Walks back to the first entry of the set. With sets 0, 1, 2, 2 the loop starts at i = 3,
        // finds first = 2, writes entries 2 and 3 joined by a plus sign, then goes on with entry
        // 1.
        int first = i;
        while (first > 0 && X509_NAME_ENTRY_set(X509_NAME_get_entry(name.get(), first - 1)) == set)
            --first;
        if (!text.empty())
            text += ", ";
        for (int j = first; j <= i; ++j) {
            const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name.get(), j);
            if (j > first)
                text += " + ";
            text += KeyOf(X509_NAME_ENTRY_get_object(entry)) + "=" +
                    Quoted(ValueOf(X509_NAME_ENTRY_get_data(entry)));
        }
        i = first - 1;
    }
    return text;
}

// Prefers the common name, then the organization. Failing both, several elements give the first
// one with its key (OU=a, C=b gives OU=a), while a single OU=a gives just a. The text "Error"
// stands for missing input only.
wxString GetNameText(const unsigned char* der, size_t length)
{
    if (der == nullptr || length == 0)
        return _("Error");
    const wxString text = wxString::FromUTF8(CertNameToStr(der, length));
    if (text.Contains("CN="))
        return ValueAfter(text, "CN=");
    if (text.Contains("O="))
        return ValueAfter(text, "O=");
    if (text.Contains(","))
        return text.BeforeFirst(',');
    return text.AfterFirst('=');
}
