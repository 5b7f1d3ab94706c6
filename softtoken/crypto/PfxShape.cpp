#include "PfxShape.h"

#include "DerReader.h"
#include "PfxCertificates.h"

#include <openssl/obj_mac.h>

namespace softtoken::crypto::detail {

namespace {

using namespace der;

// One walk, in the order of the file: false as soon as the bytes are not
// what the decoders read, or a part is refused, which refused_ tells apart.
// Each structure below is the one OpenSSL's decoder reads there.
class PfxWalk {
public:
    explicit PfxWalk(PartBudget& parts) : parts_(parts) {}

    PfxShape outcome(bool sound) const
    {
        return sound ? PfxShape::Sound : refused_ ? PfxShape::Refused : PfxShape::Malformed;
    }

    // PFX ::= SEQUENCE { version INTEGER, authSafe ContentInfo, macData
    // MacData OPTIONAL }. The MAC's fields hold nothing that repeats.
    bool pfx(DerReader& in)
    {
        DerOctets authenticatedSafe;
        if (!in.enter(kSequence) || !in.skip(kInteger) || !authSafe(in, authenticatedSafe))
            return false;
        if (in.more() && !in.skip(kSequence))
            return false;
        return in.leave() && safes(authenticatedSafe);
    }

    bool safeContents(DerReader& in) { return bags(in, 0); }

    // PrivateKeyInfo ::= SEQUENCE { version, privateKeyAlgorithm, privateKey
    // OCTET STRING, attributes [0] IMPLICIT SET OF Attribute OPTIONAL }
    bool privateKeyInfo(DerReader& in)
    {
        return in.enter(kSequence) && in.skip(kInteger) && in.skip(kSequence) && in.skip(kOctetString) &&
               (!in.more() || attributes(in, kContext0)) && in.leave();
    }

private:
    bool refuse()
    {
        refused_ = true;
        return false;
    }
    bool admit(bool within) { return within || refuse(); }

    // ContentInfo ::= SEQUENCE { contentType, content [0] EXPLICIT }: the
    // authSafe is data, as for password integrity, which the token reads.
    bool authSafe(DerReader& in, DerOctets& content)
    {
        DerOid type;
        if (!in.enter(kSequence) || !in.readOid(type))
            return false;
        return admit(type.is(NID_pkcs7_data)) && dataContent(in, content) && in.leave();
    }

    static bool dataContent(DerReader& in, DerOctets& content)
    {
        return in.enter(kContext0) && in.readOctets(kOctetString, content) && in.leave();
    }

    // AuthenticatedSafe ::= SEQUENCE OF ContentInfo
    bool safes(const DerOctets& bytes)
    {
        DerReader in(bytes);
        if (!in.enter(kSequence))
            return false;
        while (in.more())
            if (!admit(parts_.addSafe()) || !safe(in))
                return false;
        return in.leave();
    }

    // Data, or encryptedData; the token cannot use what another holds.
    bool safe(DerReader& in)
    {
        DerOid type;
        if (!in.enter(kSequence) || !in.readOid(type))
            return false;
        switch (type.among({NID_pkcs7_data, NID_pkcs7_encrypted})) {
        case NID_pkcs7_data: {
            DerOctets content;
            if (!dataContent(in, content) || !in.leave())
                return false;
            DerReader bagsIn(content);
            return safeContents(bagsIn);
        }
        case NID_pkcs7_encrypted:
            return in.enter(kContext0) && encryptedData(in) && in.leave() && in.leave();
        default:
            return refuse();
        }
    }

    // EncryptedData ::= SEQUENCE { version, encryptedContentInfo SEQUENCE {
    // contentType, contentEncryptionAlgorithm, encryptedContent [0]
    // IMPLICIT OCTET STRING } }; without its content there is nothing to
    // decrypt.
    static bool encryptedData(DerReader& in)
    {
        return in.enter(kSequence) && in.skip(kInteger) && in.enter(kSequence) && in.skip(kOid) &&
               in.skip(kSequence) && in.skip(kContext0Primitive) && in.leave() && in.leave();
    }

    // SafeContents ::= SEQUENCE OF SafeBag
    bool bags(DerReader& in, int nesting)
    {
        if (!in.enter(kSequence))
            return false;
        while (in.more())
            if (!bag(in, nesting))
                return false;
        return in.leave();
    }

    // SafeBag ::= SEQUENCE { bagId, bagValue [0] EXPLICIT, bagAttributes SET
    // OF Attribute OPTIONAL }
    bool bag(DerReader& in, int nesting)
    {
        DerOid type;
        if (!admit(parts_.addBag()) || !in.enter(kSequence) || !in.readOid(type) || !in.enter(kContext0) ||
            !bagValue(in, type, nesting) || !in.leave())
            return false;
        return (!in.more() || attributes(in, kSet)) && in.leave();
    }

    bool bagValue(DerReader& in, const DerOid& type, int nesting)
    {
        switch (type.among({NID_keyBag, NID_pkcs8ShroudedKeyBag, NID_certBag, NID_crlBag, NID_secretBag,
                            NID_safeContentsBag})) {
        case NID_keyBag:
            return privateKeyInfo(in);
        case NID_pkcs8ShroudedKeyBag:
            return in.skip(kSequence); // EncryptedPrivateKeyInfo: an algorithm and the encrypted key
        case NID_certBag:
            return typedValue(in, true);
        case NID_crlBag:
        case NID_secretBag:
            return typedValue(in, false);
        case NID_safeContentsBag:
            return admit(nesting < kMaxPfxBagNesting) && bags(in, nesting + 1);
        default:
            return in.skip(); // kept as it is, never decoded
        }
    }

    // CertBag, CRLBag, SecretBag ::= SEQUENCE { type, value [0] EXPLICIT }.
    // A certificate bag's X.509 certificate is an OCTET STRING of its DER.
    bool typedValue(DerReader& in, bool certificates)
    {
        DerOid type;
        if (!in.enter(kSequence) || !in.readOid(type) || !in.enter(kContext0))
            return false;
        const bool value = certificates && type.is(NID_x509Certificate) ? certificate(in) : in.skip();
        return value && in.leave() && in.leave();
    }

    bool certificate(DerReader& in)
    {
        DerOctets der;
        if (!in.readOctets(kOctetString, der))
            return false;
        const CertificateKey* key = certificateKeyOf(der.data(), der.size());
        return admit(key != nullptr && parts_.addCertificate(key->weight, der.size()));
    }

    // SET OF Attribute, Attribute ::= SEQUENCE { type, values SET OF ANY }
    bool attributes(DerReader& in, unsigned char tag)
    {
        if (!in.enter(tag))
            return false;
        for (int count = 0; in.more();) {
            if (!admit(++count <= kMaxPfxAttributes) || !in.enter(kSequence) || !in.skip(kOid) || !in.enter(kSet))
                return false;
            for (int values = 0; in.more();)
                if (!admit(++values <= kMaxPfxAttributeValues) || !in.skip())
                    return false;
            if (!in.leave() || !in.leave())
                return false;
        }
        return in.leave();
    }

    PartBudget& parts_;
    bool refused_ = false;
};

} // namespace

PfxShape walkPfx(const Bytes& file, PartBudget& parts)
{
    PfxWalk walk(parts);
    DerReader in(file.data(), file.size());
    return walk.outcome(walk.pfx(in));
}

PfxShape walkSafeContents(const unsigned char* der, std::size_t size, PartBudget& parts)
{
    PfxWalk walk(parts);
    DerReader in(der, size);
    return walk.outcome(walk.safeContents(in));
}

PfxShape walkPrivateKeyInfo(const unsigned char* der, std::size_t size)
{
    // A key holds no bags or certificates to count; its bytes were weighed
    // as they were decrypted.
    PartBudget none;
    PfxWalk walk(none);
    DerReader in(der, size);
    return walk.outcome(walk.privateKeyInfo(in));
}

} // namespace softtoken::crypto::detail
