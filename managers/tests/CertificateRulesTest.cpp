// The certificate manager's pure rules: pairing, tree rows, count
// sentences, buttons, names and file names.
#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <memory>

#include "CertificateNames.h"
#include "CertificateRecords.h"
#include "PropagationSignal.h"
#include "SlotRecords.h"
#include "TokenInfoRows.h"

namespace {

// The second number is the key's own index, the third the index of its other half: Key({9}, 2, 5)
// is key 2 whose partner is key 5. Fields not set here keep the defaults of KeyRecord.
KeyRecord Key(Bytes id, std::uint8_t keyIndex, std::uint8_t pairIndex)
{
    KeyRecord key;
    key.id = std::move(id);
    key.keyIndex = keyIndex;
    key.pairIndex = pairIndex;
    return key;
}

// The issuer is fixed, so tree rows read "Alice [Issuer]". The pairing fields stay at their
// defaults, because PairKeys is what fills them.
CertificateRecord Certificate(Bytes id, const char* subject = "Alice", std::uint8_t isDefault = 0)
{
    CertificateRecord certificate;
    certificate.id = std::move(id);
    certificate.subjectText = subject;
    certificate.issuerText = "Issuer";
    certificate.isLogonDefault = isDefault;
    return certificate;
}

// The expected links of one certificate. An index of 255 goes with a false flag and means that
// half is missing.
struct Pairing {
    bool hasPrivate, hasPublic;
    int privateIndex, publicIndex;
};

// Certificates are served in order, and a key can belong to only one of them. The pair index helps
// only when exactly one half was found by ID, so the table covers ID matches first, then the
// fallback and the conditions that stop it.
TEST(PairKeys, PairsByIdThenThroughTheOtherHalfsIndex)
{
    struct Case {
        const char* name;
        std::vector<CertificateRecord> certificates;
        std::vector<KeyRecord> privateKeys, publicKeys;
        std::vector<Pairing> expected;
    };
    // Fallback traced: certificate {9} finds private Key({9}, 2, 5) by ID but no public key with
    // that ID, so pair index 5 leads to public key 5 although its ID is {8}. A pair index of 0 or
    // 255 leads nowhere, leaving the public index at 255. In the case with certificates {9} and
    // {4}, the first takes public key 5 this way before the second looks for ID {4}, so each
    // certificate must be finished before the next one starts.
    const Case cases[] = {
        {"both halves by ID", {Certificate({1, 2})}, {Key({1, 2}, 3, 3)}, {Key({1, 2}, 3, 3)},
         {{true, true, 3, 3}}},
        {"empty IDs are equal", {Certificate({})}, {Key({}, 4, 4)}, {Key({}, 4, 4)},
         {{true, true, 4, 4}}},
        {"the first of two certificates with one ID takes both keys",
         {Certificate({7}), Certificate({7})}, {Key({7}, 1, 1)}, {Key({7}, 1, 1)},
         {{true, true, 1, 1}, {false, false, 255, 255}}},
        {"private by ID, public through the pair index", {Certificate({9})}, {Key({9}, 2, 5)},
         {Key({8}, 5, 2)}, {{true, true, 2, 5}}},
        {"public by ID, private through the pair index", {Certificate({9})}, {Key({8}, 6, 2)},
         {Key({9}, 2, 6)}, {{true, true, 6, 2}}},
        {"no fallback when the pair index says none", {Certificate({9})}, {Key({9}, 2, 0)},
         {Key({8}, 5, 2)}, {{true, false, 2, 255}}},
        {"no fallback when the pair was not found once", {Certificate({9})}, {Key({9}, 2, 255)},
         {Key({8}, 255, 2)}, {{true, false, 2, 255}}},
        {"no fallback when both halves were found by ID", {Certificate({9})},
         {Key({9}, 2, 5)}, {Key({9}, 3, 2), Key({8}, 5, 2)}, {{true, true, 2, 3}}},
        {"a key taken through the pair index is not taken again by ID",
         {Certificate({9}), Certificate({4})}, {Key({9}, 2, 5)}, {Key({4}, 5, 2)},
         {{true, true, 2, 5}, {false, false, 255, 255}}},
        {"nothing matches", {Certificate({1})}, {Key({2}, 1, 1)}, {Key({3}, 1, 1)},
         {{false, false, 255, 255}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets fresh records, since PairKeys writes its result into the object it is
        // given and the table is const.
        CertificateRecords records;
        records.certificates = c.certificates;
        records.privateKeys = c.privateKeys;
        records.publicKeys = c.publicKeys;
        PairKeys(records);
        // This must stop the test on a mismatch, because the loop below indexes both vectors with
        // the same counter.
        ASSERT_EQ(records.certificates.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const CertificateRecord& got = records.certificates[i];
            EXPECT_EQ(got.hasPrivateKey, c.expected[i].hasPrivate) << "certificate " << i;
            EXPECT_EQ(got.hasPublicKey, c.expected[i].hasPublic) << "certificate " << i;
            EXPECT_EQ(got.privateKeyIndex, c.expected[i].privateIndex) << "certificate " << i;
            EXPECT_EQ(got.publicKeyIndex, c.expected[i].publicIndex) << "certificate " << i;
        }
    }
}

// Flattens the tree into strings, with two leading blanks for a row under a certificate, so one
// comparison checks order, nesting and text together.
std::vector<wxString> RowTexts(const CertificateRecords& records)
{
    std::vector<wxString> texts;
    for (const TreeRow& row : BuildTreeRows(records))
        texts.push_back(wxString(row.topLevel ? "" : "  ") + row.text);
    return texts;
}

// Under a certificate the public key comes before the private key. The keys no certificate took
// follow at top level, taking turns private then public; when one kind runs out, the rest of the
// other follows, as "Public Key [00]" does here.
TEST(TreeRows, ShowCertificatesWithTheirKeysThenLooseKeysAlternating)
{
    CertificateRecords records;
    records.certificates = {Certificate({1}, "Alice", 1), Certificate({2}, "Bob"),
                            Certificate({3}, "Carol")};
    // The ID {1, 2, 0} loses its trailing zero and shows as [0102]. Key {3} goes to Carol and so
    // must not appear again among the loose keys.
    records.privateKeys = {Key({1}, 1, 1), Key({1, 2, 0}, 2, 0), Key({3}, 4, 0)};
    // An empty ID falls back to the key index, giving (03), while an ID of zeros only still counts
    // as an ID and shows as [00].
    records.publicKeys = {Key({1}, 1, 1), Key({}, 3, 0), Key({0, 0}, 5, 0)};
    // Pairing has to come before the rows are built: RowTexts takes the records as const, so the
    // links must already be in them.
    PairKeys(records);
    // Carol took her private key by ID; Bob has no key.
    const std::vector<wxString> expected = {
        "Alice [Issuer] - Default", "  Public Key", "  Private Key", "Bob [Issuer]",
        "Carol [Issuer]",           "  Private Key", "Private Key [0102]", "Public Key (03)",
        "Public Key [00]",
    };
    EXPECT_EQ(RowTexts(records), expected);

    const std::vector<TreeRow> rows = BuildTreeRows(records);
    EXPECT_EQ(rows[0].Image(), 0);
    EXPECT_EQ(rows[1].Image(), 1);
    // recordIndex counts within the vector of the row's own kind, not within the tree: row 6 is
    // privateKeys[1] and row 7 is publicKeys[1].
    EXPECT_EQ(rows[6].recordIndex, 1);  // the second private key
    EXPECT_EQ(rows[7].recordIndex, 1);  // the second public key
    EXPECT_TRUE(BuildTreeRows(CertificateRecords{}).empty());
}

TEST(TreeRows, CertificateWithOneHalfShowsOnlyThatHalf)
{
    CertificateRecords records;
    records.certificates = {Certificate({5})};
    // Pair index 0 means no other half, so only the public key hangs under the certificate.
    records.publicKeys = {Key({5}, 1, 0)};
    PairKeys(records);
    EXPECT_EQ(RowTexts(records), (std::vector<wxString>{"Alice [Issuer]", "  Public Key"}));
}

// Keys are mentioned only when there are no certificates: 1 certificate with 7 keys gives the same
// sentence as 1 certificate alone. A count of one has its own singular wording.
TEST(CountSentence, FollowsTheCounts)
{
    const struct {
        size_t certificates, keys;
        const char* text;
    } cases[] = {
        {0, 0, "There is no certificate found in the token."},
        {0, 1, "There is only 1 key found in the token."},
        {0, 5, "There are 5 keys found in the token."},
        {1, 0, "There is only 1 certificate found in the token."},
        {1, 7, "There is only 1 certificate found in the token."},
        {3, 6, "There are 3 certificates found in the token."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CountSentence(c.certificates, c.keys), c.text)
            << c.certificates << " certificates, " << c.keys << " keys";
}

// Only trailing zeros are dropped, so the inner zero of AB 00 CD stays. An ID of zeros keeps one
// "00", which tells it apart from the empty ID with its empty text.
TEST(IdText, StopsAtTheLastNonZeroByte)
{
    EXPECT_EQ(GetIdText({0x01, 0x02, 0x00}), "0102");
    EXPECT_EQ(GetIdText({0xAB, 0x00, 0xCD}), "AB00CD");
    EXPECT_EQ(GetIdText({0x00, 0x00}), "00");
    EXPECT_EQ(GetIdText({}), "");
    EXPECT_EQ(KeyIdentifierText(Key({}, 3, 0)), "(03)");
    EXPECT_EQ(KeyIdentifierText(Key({0x0A}, 3, 0)), "[0A]");
}

// Two functions are checked: ButtonsForEnable works from the on/off switch, the selection and the
// records, ButtonsForSelection from a clicked row and the current state. They differ for a loose
// key: delete is off after enabling but on after a click.
TEST(Buttons, FollowTheSelectionAndTheRecords)
{
    using Kind = TreeRow::Kind;
    // These three record sets are named variables because the case table holds references to them,
    // so they must outlive it.
    CertificateRecords some;
    some.certificates = {Certificate({1})};
    CertificateRecords keysOnly;
    keysOnly.publicKeys = {Key({1}, 1, 0)};
    const CertificateRecords none;

    // Sets any to true, so the case without a selection uses a plain SelectedRow{} instead. Both
    // keys present and not yet default is the one combination that turns on the set default
    // button.
    auto row = [](Kind kind, bool topLevel, bool both = false, bool isDefault = false) {
        SelectedRow selected;
        selected.any = true;
        selected.kind = kind;
        selected.topLevel = topLevel;
        selected.hasBothKeys = both;
        selected.isDefault = isDefault;
        return selected;
    };
    // tree, view, export, import, delete, delete all, set default
    auto state = [](bool t, bool v, bool e, bool i, bool d, bool a, bool s) {
        ButtonState b;
        b.tree = t, b.view = v, b.exportCert = e, b.import = i, b.remove = d, b.removeAll = a,
        b.setDefault = s;
        return b;
    };
    const struct {
        const char* name;
        bool enable;
        SelectedRow selected;
        const CertificateRecords& records;
        // True in the cases where view, export and delete are expected on. Delete all follows the
        // records instead: it is on for keysOnly and off for none.
        bool certificateSelected;
        ButtonState expected;
    } enableCases[] = {
        {"certificate with both keys", true, row(Kind::Certificate, true, true), some, true,
         state(1, 1, 1, 1, 1, 1, 1)},
        {"the default certificate", true, row(Kind::Certificate, true, true, true), some, true,
         state(1, 1, 1, 1, 1, 1, 0)},
        {"certificate with one key", true, row(Kind::Certificate, true, false), some, true,
         state(1, 1, 1, 1, 1, 1, 0)},
        {"key under a certificate", true, row(Kind::PublicKey, false), some, false,
         state(1, 0, 0, 1, 0, 1, 0)},
        {"loose key, no certificate", true, row(Kind::PrivateKey, true), keysOnly, false,
         state(1, 0, 0, 1, 0, 1, 0)},
        {"no objects", true, SelectedRow{}, none, false, state(1, 0, 0, 1, 0, 0, 0)},
        {"switched off", false, row(Kind::Certificate, true, true), some, true,
         state(0, 0, 0, 0, 0, 0, 0)},
    };
    for (const auto& c : enableCases)
        EXPECT_EQ(ButtonsForEnable(c.enable, c.selected, c.records, c.certificateSelected),
                  c.expected)
            << c.name;

    // Starting with everything on makes each button that ends up off the work of the selection
    // alone. Tree, import and delete all stay on in each click case.
    const ButtonState allOn = state(1, 1, 1, 1, 1, 1, 1);
    const struct {
        const char* name;
        SelectedRow selected;
        ButtonState expected;
    } clickCases[] = {
        {"certificate with both keys", row(Kind::Certificate, true, true),
         state(1, 1, 1, 1, 1, 1, 1)},
        {"certificate with one key", row(Kind::Certificate, true), state(1, 1, 1, 1, 1, 1, 0)},
        {"default certificate", row(Kind::Certificate, true, true, true),
         state(1, 1, 1, 1, 1, 1, 0)},
        {"key under a certificate", row(Kind::PublicKey, false), state(1, 0, 0, 1, 0, 1, 0)},
        {"loose key", row(Kind::PrivateKey, true), state(1, 0, 0, 1, 1, 1, 0)},
    };
    for (const auto& c : clickCases)
        EXPECT_EQ(ButtonsForSelection(c.selected, allOn), c.expected) << c.name;
}

TEST(FileNames, ExportNameAndLoaderPath)
{
    EXPECT_EQ(GetExportFileName("a\"b/c:d*e\\f<g>h?i|j", ".cer"), "a b c d e f g h i j.cer");
    EXPECT_EQ(GetExportFileName("Error", ".cer"), "Error.cer");
    EXPECT_EQ(GetExportFileName("Alice", "cer"), "Alice.cer");
    EXPECT_EQ(DoubleBackslashes("/home/a/b.pfx"), "/home/a/b.pfx");
    EXPECT_EQ(DoubleBackslashes("C:\\certs\\a.pfx"), "C:\\\\certs\\\\a.pfx");
    EXPECT_EQ(DoubleBackslashes("dir\\"), "dir\\\\");
}

// A DER name built from (key, value, new element) triples.
Bytes NameDer(const std::vector<std::tuple<const char*, const char*, bool>>& parts)
{
    std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(X509_NAME_new(), &X509_NAME_free);
    for (const auto& [key, value, newElement] : parts)
        X509_NAME_add_entry_by_txt(name.get(), key, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value), -1, -1,
                                   newElement ? 0 : -1);
    // With a null output the encoder only returns the length, which sizes the buffer for the
    // second call.
    const int length = i2d_X509_NAME(name.get(), nullptr);
    Bytes der(static_cast<size_t>(length));
    // The encoder moves the pointer it is given past the written bytes, so it gets a separate
    // cursor.
    unsigned char* cursor = der.data();
    i2d_X509_NAME(name.get(), &cursor);
    return der;
}

// The platform text lists elements last to first and quotes values with a comma or outer blanks.
// The short name prefers CN, then O even when OU is present. With only C and L it is the first
// element together with its key, "L=Recife".
TEST(CertificateNames, PlatformTextAndShortName)
{
    const struct {
        std::vector<std::tuple<const char*, const char*, bool>> parts;
        const char* platformText;
        const char* shortName;
    } cases[] = {
        {{{"C", "BR", true}, {"O", "Tovrik", true}, {"CN", "Doe, John", true}},
         "CN=\"Doe, John\", O=Tovrik, C=BR", "\"Doe, John\""},
        {{{"C", "BR", true}, {"O", "Tovrik Ltd", true}, {"OU", "Lab", true}},
         "OU=Lab, O=Tovrik Ltd, C=BR", "Tovrik Ltd"},
        {{{"O", "Tovrik", true}, {"C", "BR", true}}, "C=BR, O=Tovrik", "Tovrik"},
        {{{"C", "BR", true}, {"L", "Recife", true}}, "L=Recife, C=BR", "L=Recife"},
        {{{"emailAddress", "a@b.c", true}}, "E=a@b.c", "a@b.c"},
        {{{"ST", "PE", true}, {"CN", " padded ", true}}, "CN=\" padded \", S=PE", "\" padded \""},
        {{{"CN", "José", true}, {"OU", "A", true}, {"OU", "B", false}},
         "OU=A + OU=B, CN=José", "José"},
        {{{"1.2.3.4", "x", true}}, "OID.1.2.3.4=x", "x"},
    };
    for (const auto& c : cases) {
        const Bytes der = NameDer(c.parts);
        EXPECT_EQ(CertNameToStr(der.data(), der.size()), c.platformText);
        EXPECT_EQ(GetNameText(der.data(), der.size()), wxString::FromUTF8(c.shortName))
            << c.platformText;
    }
    EXPECT_EQ(GetNameText(nullptr, 0), "Error");
    // 0x01 is not the tag of a DER sequence, so this cannot be read as a name and the text is
    // empty.
    const Bytes garbage = {0x01, 0x02};
    EXPECT_EQ(CertNameToStr(garbage.data(), garbage.size()), "");
}

// The record and the fresh read disagree on free public space, 65536 against 5000000000, so row 11
// shows which one was used. The unavailable marker has all bits set and is shown as -1.
TEST(TokenInfoRows, FreeSpaceFromTheFreshReadTotalsFromTheRecords)
{
    SlotRecord slot;
    slot.description = "Reader A";
    TokenInfo token;
    token.label = "T1";
    token.totalPublicMemory = "65536";
    token.freePublicMemory = "65536";
    CK_TOKEN_INFO fresh{};
    fresh.ulFreePublicMemory = 5000000000UL;  // beyond 32 bits
    fresh.ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
    const auto rows = TokenInfoRows(slot, token, fresh);
    // Stops the test on a wrong count, since the checks below index up to row 14.
    ASSERT_EQ(rows.size(), 15u);
    EXPECT_EQ(rows[0], std::make_pair(wxString("Slot Description"), wxString("Reader A")));
    EXPECT_EQ(rows[3], std::make_pair(wxString("Token Label"), wxString("T1")));
    EXPECT_EQ(rows[10], std::make_pair(wxString("Total Public Space"), wxString("65536")));
    EXPECT_EQ(rows[11], std::make_pair(wxString("Free Public Space"), wxString("5000000000")));
    EXPECT_EQ(rows[13], std::make_pair(wxString("Free Private Space"), wxString("-1")));
    EXPECT_EQ(rows[14].first, "Token Hardware Version");
}

TEST(PropagationSignal, WritesOnlyChangesAndKeepsStateOnAFailedWrite)
{
    std::vector<std::uint32_t> written;
    // The writer captures this by reference, so changing it later decides how the next write ends:
    // 0 is success, 2 a failure.
    std::uint32_t answer = 0;
    PropagationSignal signal(true, [&](std::uint32_t flag) {
        written.push_back(flag);
        return answer;
    });
    signal.Signal(false);  // first hold: nothing was resumed yet
    signal.Signal(true);
    signal.Signal(true);
    signal.Signal(false);
    // Four calls make two writes: the first hold matches the starting state and the second resume
    // repeats the first.
    EXPECT_EQ(written, (std::vector<std::uint32_t>{PropagationSignal::kResume,
                                                   PropagationSignal::kHold}));
    answer = 2;
    signal.Signal(true);  // fails: still held
    EXPECT_FALSE(signal.Resumed());
    answer = 0;
    // The failed write left the state at held, so this same request counts as a change and is
    // written again.
    signal.Signal(true);
    EXPECT_TRUE(signal.Resumed());
    answer = 2;
    signal.Signal(false);  // fails: still resumed
    EXPECT_TRUE(signal.Resumed());

    std::vector<std::uint32_t> none;
    // With false as first argument the signal is switched off and the writer is not called, even
    // for a real change.
    PropagationSignal off(false, [&](std::uint32_t flag) {
        none.push_back(flag);
        return 0u;
    });
    off.Signal(true);
    off.Signal(false);
    EXPECT_TRUE(none.empty());
}

}  // namespace
