#include "PfxCertificates.h"

#include "DerReader.h"

#include <algorithm>
#include <atomic>
#include <iterator>

namespace softtoken::crypto::detail {

namespace {

std::atomic<std::uint64_t> certificatesDecoded{0};

// Certificate ::= SEQUENCE { tbsCertificate, ... }, and in the
// TBSCertificate: [0] version OPTIONAL, serialNumber, signature, issuer,
// validity, subject, then SubjectPublicKeyInfo ::= SEQUENCE { algorithm
// AlgorithmIdentifier, subjectPublicKey }. Leaves `in` after the
// algorithm's identifier, before its parameters.
bool readKeyAlgorithm(DerReader& in, DerOid& algorithm)
{
    using namespace der;
    if (!in.enter(kSequence) || !in.enter(kSequence) || (in.at(kContext0) && !in.skip()))
        return false;
    for (const unsigned char field : {kInteger, kSequence, kSequence, kSequence, kSequence})
        if (!in.skip(field))
            return false;
    return in.enter(kSequence) && in.enter(kSequence) && in.readOid(algorithm);
}

} // namespace

const CertificateKey* certificateKeyOf(const unsigned char* der, std::size_t size)
{
    DerReader in(der, size);
    DerOid algorithm;
    if (!readKeyAlgorithm(in, algorithm))
        return nullptr;
    const auto key = std::find_if(std::begin(kCertificateKeys), std::end(kCertificateKeys),
                                  [&algorithm](const CertificateKey& k) { return algorithm.is(k.algorithm); });
    if (key == std::end(kCertificateKeys))
        return nullptr;
    // ECParameters ::= CHOICE { namedCurve OBJECT IDENTIFIER, ... }: nothing
    // but the curve's name may follow the algorithm.
    DerOid curve;
    if (key->namedCurve && (!in.readOid(curve) || in.more()))
        return nullptr;
    return key;
}

bool isCertificate(const PKCS12_SAFEBAG* bag)
{
    return PKCS12_SAFEBAG_get_nid(bag) == NID_certBag && PKCS12_SAFEBAG_get_bag_nid(bag) == NID_x509Certificate;
}

X509* decodePfxCertificate(const PKCS12_SAFEBAG* bag)
{
    ++certificatesDecoded;
    return PKCS12_SAFEBAG_get1_cert(bag);
}

std::uint64_t pfxCertificatesDecoded() { return certificatesDecoded.load(); }

} // namespace softtoken::crypto::detail
