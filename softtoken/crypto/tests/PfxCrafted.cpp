// Parts of PKCS#12 files written out by hand: certificates whose decoding
// costs what the file chooses, entries of kinds the token does not read, and
// files in the BER forms some platforms export. None of them passes through
// a decoder of OpenSSL's here, which would pay what they cost.

#include "DerBuilding.h"
#include "PfxFiles.h"

#include <openssl/bn.h>

#include <algorithm>
#include <stdexcept>

namespace softtoken::pfx_files {

namespace {

void require(bool condition, const char* what)
{
    if (!condition)
        throw std::runtime_error(std::string("making a test PFX part: ") + what);
}

// A number's bytes, `length` of them.
Bytes padded(const BIGNUM* number, int length)
{
    Bytes out(static_cast<std::size_t>(length));
    require(BN_bn2binpad(number, out.data(), length) == length, "a number too long");
    return out;
}

// A positive INTEGER.
Bytes integer(const BIGNUM* number)
{
    Bytes value = padded(number, BN_num_bytes(number) + 1);
    if (!(value[1] & 0x80))
        value.erase(value.begin());
    return tagged(0x02, value);
}

const Bytes kEmptySet = tagged(0x31, {});

} // namespace

Bytes explicitPrimeCertificate()
{
    // y^2 = x^3 + 80 over p = 23 * 2^649 + 1 (prime, 654 bits: OpenSSL takes
    // fields up to 661), its generator and public key both the point (1, 9),
    // compressed: each is decompressed with a square root of 81 modulo p,
    // which OpenSSL's Tonelli-Shanks takes about a quarter of a second
    // over (p - 1 has 649 factors of two).
    BIGNUM* p = BN_new();
    BIGNUM* b = BN_new();
    require(p && b && BN_set_word(p, 23) && BN_lshift(p, p, 649) && BN_add_word(p, 1) && BN_set_word(b, 80),
            "no prime");
    const int length = BN_num_bytes(p);
    Bytes x(static_cast<std::size_t>(length), 0);
    x.back() = 1;
    const Bytes point = joined({{0x03}, x}); // 9 is odd
    const Bytes parameters = sequence({
        tagged(0x02, {1}),
        sequence({oid(NID_X9_62_prime_field), integer(p)}),
        sequence({tagged(0x04, Bytes(static_cast<std::size_t>(length), 0)), tagged(0x04, padded(b, length))}),
        tagged(0x04, point),
        integer(p), // the order: a number the size of the field passes OpenSSL's checks
        tagged(0x02, {1}),
    });
    BN_free(b);
    BN_free(p);
    const Bytes publicKey = sequence({sequence({oid(NID_X9_62_id_ecPublicKey), parameters}),
                                      tagged(0x03, joined({{0x00}, point}))});
    const Bytes signature = sequence({oid(NID_ecdsa_with_SHA256)});
    const Bytes name = sequence({tagged(0x31, sequence({oid(NID_commonName), tagged(0x0C, {'E', 'C'})}))});
    const Bytes when = tagged(0x17, {'2', '5', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'});
    const Bytes toBeSigned = sequence({tagged(0xA0, tagged(0x02, {2})), tagged(0x02, {1}), signature, name,
                                       sequence({when, when}), name, publicKey});
    // Decoding never checks the signature.
    return sequence({toBeSigned, signature, tagged(0x03, {0x00, 0x30, 0x00})});
}

Bytes certificateBag(const Bytes& certificate)
{
    return sequence({oid(NID_certBag),
                     tagged(0xA0, sequence({oid(NID_x509Certificate), tagged(0xA0, tagged(0x04, certificate))}))});
}

Bytes secretBag(int attributes, int values)
{
    const Bytes value = sequence({oid(NID_pkcs7_data), tagged(0xA0, tagged(0x04, {}))});
    Bytes empties;
    for (int i = 0; i < values; ++i)
        empties.insert(empties.end(), {0x04, 0x00});
    std::vector<Bytes> each(static_cast<std::size_t>(attributes),
                            sequence({oid(NID_localKeyID), tagged(0x31, empties)}));
    Bytes bag = joined({oid(NID_secretBag), tagged(0xA0, value)});
    if (attributes > 0)
        bag = joined({bag, tagged(0x31, joined(each))});
    return tagged(0x30, bag);
}

Bytes bagOfBags(int nesting)
{
    Bytes bag = secretBag(0, 0);
    for (int i = 0; i < nesting; ++i)
        bag = sequence({oid(NID_safeContentsBag), tagged(0xA0, tagged(0x30, bag))});
    return bag;
}

Bytes signedDataEntry(const std::vector<Bytes>& certificates, const Bytes& content)
{
    Bytes encapsulated = oid(NID_pkcs7_data);
    if (!content.empty())
        encapsulated = joined({encapsulated, tagged(0xA0, tagged(0x04, content))});
    const Bytes signedData = sequence({tagged(0x02, {1}), kEmptySet, tagged(0x30, encapsulated),
                                       tagged(0xA0, joined(certificates)), kEmptySet});
    return sequence({oid(NID_pkcs7_signed), tagged(0xA0, signedData)});
}

Bytes envelopedDataEntry()
{
    const Bytes encrypted = sequence({oid(NID_pkcs7_data), sequence({oid(NID_aes_256_cbc), tagged(0x04, Bytes(16))}),
                                      tagged(0x80, Bytes(32, 0x5A))});
    return sequence({oid(NID_pkcs7_enveloped), tagged(0xA0, sequence({tagged(0x02, {0}), kEmptySet, encrypted}))});
}

namespace {

struct Element {
    unsigned char tag;
    Bytes content;
};

// The DER element at `at`, which moves past it.
Element next(const Bytes& der, std::size_t& at)
{
    require(at + 2 <= der.size(), "an element past the end");
    Element element{der[at], {}};
    std::size_t length = der[at + 1];
    at += 2;
    if (length & 0x80) {
        const std::size_t bytes = length & 0x7F;
        length = 0;
        for (std::size_t i = 0; i < bytes; ++i)
            length = (length << 8) | der.at(at++);
    }
    require(at + length <= der.size(), "content past the end");
    element.content.assign(der.begin() + static_cast<std::ptrdiff_t>(at),
                           der.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    return element;
}

std::vector<Element> elementsOf(const Bytes& content)
{
    std::vector<Element> elements;
    for (std::size_t at = 0; at < content.size();)
        elements.push_back(next(content, at));
    return elements;
}

const Bytes kEndOfContents = {0x00, 0x00};

struct BerForm {
    std::size_t part;
    bool within;

    // A string of more than `part` bytes in parts, with an indefinite length.
    Bytes inParts(unsigned char tag, const Bytes& content) const
    {
        if (content.size() <= part)
            return tagged(tag, content);
        Bytes out = {static_cast<unsigned char>(tag | 0x20), 0x80};
        for (std::size_t at = 0; at < content.size(); at += part) {
            const auto from = content.begin() + static_cast<std::ptrdiff_t>(at);
            const auto to = from + static_cast<std::ptrdiff_t>(std::min(part, content.size() - at));
            const Bytes piece = tagged(0x04, Bytes(from, to));
            out.insert(out.end(), piece.begin(), piece.end());
        }
        return joined({out, kEndOfContents});
    }

    Bytes of(const Element& element, bool dataContent = false) const
    {
        if (element.tag == 0x04 || element.tag == 0x80) {
            // The content of data is the DER of the AuthenticatedSafe or of
            // a SafeContents (a secret bag's empty data aside).
            const bool der = within && dataContent && !element.content.empty();
            return inParts(element.tag, der ? of(elementsOf(element.content).at(0)) : element.content);
        }
        if (!(element.tag & 0x20))
            return tagged(element.tag, element.content);
        const std::vector<Element> children = elementsOf(element.content);
        // ContentInfo ::= SEQUENCE { contentType, content [0] EXPLICIT }
        const bool data = element.tag == 0x30 && children.size() == 2 && children[0].tag == 0x06 &&
                          tagged(0x06, children[0].content) == oid(NID_pkcs7_data);
        Bytes out = {element.tag, 0x80};
        for (const Element& child : children) {
            const Bytes inner = child.tag == 0xA0 && data
                                    ? joined({{0xA0, 0x80}, of(elementsOf(child.content).at(0), true), kEndOfContents})
                                    : of(child);
            out.insert(out.end(), inner.begin(), inner.end());
        }
        return joined({out, kEndOfContents});
    }
};

} // namespace

Bytes berForm(const Bytes& der, std::size_t part, bool within)
{
    std::size_t at = 0;
    return BerForm{part, within}.of(next(der, at));
}

} // namespace softtoken::pfx_files
