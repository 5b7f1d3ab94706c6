/*
 * Turns caller templates into attribute maps, completes them for their class, and answers what
 * later calls ask of a stored object: whether it shows, what may be read or changed, and whether
 * it fits a search. parseTemplate comes first and checks sizes, then completeNewObject branches on
 * CKA_CLASS to a helper that rejects the map or completes it. Defaults go in through emplace, so a
 * caller's value wins; facts the caller may not claim are assigned and overwrite it. Values are
 * raw bytes, and readBool and readUlong return the fallback passed to them when an entry is
 * missing or has the wrong size. chooseKeyIndex pairs public and private keys by modulus.
 */
#include "ObjectRules.h"

#include "Crypto.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace softtoken {

namespace {

// Constant tables, made before any call and never destroyed: a process may
// end while other threads are still inside a call that reads them.
constexpr CK_ATTRIBUTE_TYPE kUlongAttributes[] = {CKA_CLASS,        CKA_KEY_TYPE,  CKA_CERTIFICATE_TYPE,
                                                  CKA_MODULUS_BITS, CKA_VALUE_LEN, CKA_KEY_GEN_MECHANISM,
                                                  CKA_CERTIFICATE_CATEGORY};

constexpr CK_ATTRIBUTE_TYPE kBoolAttributes[] = {
    CKA_TOKEN,   CKA_PRIVATE,      CKA_MODIFIABLE,       CKA_SENSITIVE,        CKA_EXTRACTABLE,
    CKA_ENCRYPT, CKA_DECRYPT,      CKA_WRAP,             CKA_UNWRAP,           CKA_SIGN,
    CKA_VERIFY,  CKA_SIGN_RECOVER, CKA_VERIFY_RECOVER,   CKA_DERIVE,           CKA_LOCAL,
    CKA_TRUSTED, CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE, CKA_ALWAYS_AUTHENTICATE,
    CKA_WRAP_WITH_TRUSTED};

// Attributes fixed once an object exists, whatever CKA_MODIFIABLE says.
constexpr CK_ATTRIBUTE_TYPE kFixedAttributes[] = {
    CKA_CLASS,         CKA_KEY_TYPE,     CKA_CERTIFICATE_TYPE, CKA_TOKEN,      CKA_PRIVATE,
    CKA_MODIFIABLE,    CKA_LOCAL,        CKA_ALWAYS_SENSITIVE, CKA_NEVER_EXTRACTABLE,
    CKA_KEY_GEN_MECHANISM, CKA_MODULUS,  CKA_MODULUS_BITS,     CKA_PUBLIC_EXPONENT,
    CKA_PRIVATE_EXPONENT,  CKA_PRIME_1,  CKA_PRIME_2,          CKA_EXPONENT_1, CKA_EXPONENT_2,
    CKA_COEFFICIENT,   CKA_VALUE_LEN,    TVL_CKA_KEY_INDEX};

// isSensitive withholds these for private keys. The modulus and public exponent are absent because
// they are public and stay readable.
constexpr CK_ATTRIBUTE_TYPE kRsaPrivateParts[] = {CKA_PRIVATE_EXPONENT, CKA_PRIME_1,    CKA_PRIME_2,
                                                  CKA_EXPONENT_1,       CKA_EXPONENT_2, CKA_COEFFICIENT};

template <std::size_t N>
bool listed(const CK_ATTRIBUTE_TYPE (&table)[N], CK_ATTRIBUTE_TYPE type) {
    return std::find(std::begin(table), std::end(table), type) != std::end(table);
}

// emplace leaves an existing entry alone, even an empty one: a template with a zero-length
// CKA_LABEL keeps it.
void setDefault(AttributeMap& attributes, CK_ATTRIBUTE_TYPE type, const Bytes& value) {
    attributes.emplace(type, value);
}

void setDefaults(AttributeMap& attributes, std::initializer_list<CK_ATTRIBUTE_TYPE> types, const Bytes& value) {
    for (CK_ATTRIBUTE_TYPE type : types) setDefault(attributes, type, value);
}

// An entry that is present but empty counts as missing, unlike a plain count(), so a required key
// part cannot be met with zero bytes.
bool hasValue(const AttributeMap& attributes, CK_ATTRIBUTE_TYPE type) {
    const auto found = attributes.find(type);
    return found != attributes.end() && !found->second.empty();
}

// Secret key lengths each supported key type accepts (no parity checks).
bool secretKeyLengthFits(CK_KEY_TYPE type, std::size_t length) {
    switch (type) {
    case CKK_DES: return length == 8;
    case CKK_DES2: return length == 16;
    case CKK_DES3: return length == 24;
    case CKK_AES: return length == 16 || length == 24 || length == 32;
    // Also catches the fallback that completeSecretKey reads when the key type is not a proper
    // CK_ULONG.
    default: return false;
    }
}

// Serves both halves of a key pair. The required parts are checked before most defaults go in, but
// CKA_KEY_TYPE may already have been added when an error is returned, so a map that failed is not
// a finished object.
CK_RV completeRsaKey(AttributeMap& attributes, bool isPrivate, Origin origin) {
    setDefault(attributes, CKA_KEY_TYPE, ulongBytes(CKK_RSA));
    if (readUlong(attributes, CKA_KEY_TYPE, CKK_RSA) != CKK_RSA) return CKR_ATTRIBUTE_VALUE_INVALID;
    if (!hasValue(attributes, CKA_MODULUS)) return CKR_ATTRIBUTE_VALUE_INVALID;
    // A public key is useless without its exponent and is refused. A private key may lack it, and
    // then gets an empty entry so that the attribute still exists.
    if (!hasValue(attributes, CKA_PUBLIC_EXPONENT)) {
        if (!isPrivate) return CKR_TEMPLATE_INCOMPLETE;
        attributes[CKA_PUBLIC_EXPONENT] = {};
    }
    if (isPrivate && !hasValue(attributes, CKA_PRIVATE_EXPONENT)) return CKR_TEMPLATE_INCOMPLETE;
    const Bytes& modulus = attributes[CKA_MODULUS];
    const auto leading = std::find_if(modulus.begin(), modulus.end(), [](std::uint8_t b) { return b != 0; });
    // Counts the bits from the highest set one: leading zero bytes are skipped, each remaining
    // byte gives 8, and every zero bit at the top of the first takes one off. The bytes 00 01 00
    // 01 leave three bytes, 24 bits, and top byte 01 is shifted 7 times, giving 17.
    CK_ULONG bits = CK_ULONG(modulus.end() - leading) * 8;
    // An all-zero modulus has no leading byte to read and keeps 0 bits. Elsewhere the byte is
    // non-zero, which is what lets the shifting loop end.
    if (leading != modulus.end())
        for (std::uint8_t top = *leading; !(top & 0x80); top <<= 1) --bits;
    // Derived from the modulus, so a size given in the template is replaced.
    if (!isPrivate) attributes[CKA_MODULUS_BITS] = ulongBytes(bits);

    // Created and Imported are treated alike here: only Generated counts as local.
    const bool local = origin == Origin::Generated;
    setDefaults(attributes, {CKA_ID, CKA_LABEL, CKA_SUBJECT, CKA_START_DATE, CKA_END_DATE}, {});
    setDefault(attributes, CKA_MODIFIABLE, boolBytes(true));
    setDefault(attributes, CKA_DERIVE, boolBytes(false));
    // Assigned, not defaulted, so a template cannot claim that a key was generated on the token.
    attributes[CKA_LOCAL] = boolBytes(local);
    attributes[CKA_KEY_GEN_MECHANISM] = ulongBytes(local ? CKM_RSA_PKCS_KEY_PAIR_GEN : CK_UNAVAILABLE_INFORMATION);
    if (isPrivate) {
        setDefault(attributes, CKA_PRIVATE, boolBytes(true));
        setDefault(attributes, CKA_SENSITIVE, boolBytes(true));
        setDefault(attributes, CKA_EXTRACTABLE, boolBytes(false));
        setDefaults(attributes, {CKA_SIGN, CKA_DECRYPT, CKA_UNWRAP, CKA_SIGN_RECOVER}, boolBytes(true));
        setDefault(attributes, CKA_ALWAYS_AUTHENTICATE, boolBytes(false));
        setDefault(attributes, CKA_WRAP_WITH_TRUSTED, boolBytes(false));
        // These two must follow the defaults above, since they read the final flags. A generated
        // key left at its defaults gets true for both; one generated with CKA_EXTRACTABLE true
        // gets CKA_NEVER_EXTRACTABLE false; a created or imported key gets false for both.
        attributes[CKA_ALWAYS_SENSITIVE] = boolBytes(local && readBool(attributes, CKA_SENSITIVE, true));
        attributes[CKA_NEVER_EXTRACTABLE] = boolBytes(local && !readBool(attributes, CKA_EXTRACTABLE, false));
    } else {
        setDefault(attributes, CKA_PRIVATE, boolBytes(false));
        setDefaults(attributes, {CKA_VERIFY, CKA_ENCRYPT, CKA_WRAP, CKA_VERIFY_RECOVER}, boolBytes(true));
        setDefault(attributes, CKA_TRUSTED, boolBytes(false));
    }
    return CKR_OK;
}

// Takes no Origin: secret keys are recorded as not local whatever way they came, so the history
// flags at the end are plain false. Unlike an RSA key, whose type has a default, the key type must
// be given, because the length check depends on it.
CK_RV completeSecretKey(AttributeMap& attributes) {
    if (!attributes.count(CKA_KEY_TYPE)) return CKR_TEMPLATE_INCOMPLETE;
    const CK_KEY_TYPE type = readUlong(attributes, CKA_KEY_TYPE, CK_UNAVAILABLE_INFORMATION);
    const auto value = attributes.find(CKA_VALUE);
    if (value == attributes.end()) return CKR_TEMPLATE_INCOMPLETE;
    if (!secretKeyLengthFits(type, value->second.size())) return CKR_ATTRIBUTE_VALUE_INVALID;
    // Taken from the value itself and overwrites a length from the template: a 32-byte AES key
    // stores 32 even if the caller said 16.
    attributes[CKA_VALUE_LEN] = ulongBytes(value->second.size());
    setDefaults(attributes, {CKA_ID, CKA_LABEL, CKA_START_DATE, CKA_END_DATE}, {});
    setDefault(attributes, CKA_PRIVATE, boolBytes(true));
    setDefault(attributes, CKA_MODIFIABLE, boolBytes(true));
    // Usages start switched off here, whereas RSA keys start with theirs on; a caller must ask for
    // each one in the template.
    setDefaults(attributes,
                {CKA_DERIVE, CKA_ENCRYPT, CKA_DECRYPT, CKA_SIGN, CKA_VERIFY, CKA_WRAP, CKA_UNWRAP, CKA_TRUSTED},
                boolBytes(false));
    setDefault(attributes, CKA_SENSITIVE, boolBytes(true));
    setDefault(attributes, CKA_EXTRACTABLE, boolBytes(false));
    attributes[CKA_LOCAL] = boolBytes(false);
    attributes[CKA_ALWAYS_SENSITIVE] = boolBytes(false);
    attributes[CKA_NEVER_EXTRACTABLE] = boolBytes(false);
    attributes[CKA_KEY_GEN_MECHANISM] = ulongBytes(CK_UNAVAILABLE_INFORMATION);
    return CKR_OK;
}

// Only X.509 certificates pass. A value that cannot be decoded is no error: the fields it would
// have supplied end up empty.
CK_RV completeCertificate(AttributeMap& attributes) {
    setDefault(attributes, CKA_CERTIFICATE_TYPE, ulongBytes(CKC_X_509));
    if (readUlong(attributes, CKA_CERTIFICATE_TYPE, CKC_X_509) != CKC_X_509) return CKR_ATTRIBUTE_VALUE_INVALID;
    // Fill what the caller left out from the certificate itself; one whose
    // names and serial are given is not decoded again.
    const bool described = attributes.count(CKA_SUBJECT) && attributes.count(CKA_ISSUER) &&
                           attributes.count(CKA_SERIAL_NUMBER);
    // Presence is enough for the three fields, so an empty subject counts as given. If even one is
    // absent, the value is decoded and emplace adds whatever the caller did not supply.
    if (hasValue(attributes, CKA_VALUE) && !described) {
        AttributeMap parsed;
        if (crypto::certificateAttributes(attributes[CKA_VALUE], parsed) == CKR_OK)
            for (auto& [type, value] : parsed) attributes.emplace(type, value);
    }
    // Has to come after the decoding: empty entries made earlier would block the emplace of the
    // parsed names, serial and dates.
    setDefaults(attributes, {CKA_ID, CKA_LABEL, CKA_SUBJECT, CKA_ISSUER, CKA_SERIAL_NUMBER, CKA_VALUE,
                             CKA_START_DATE, CKA_END_DATE},
                {});
    setDefault(attributes, CKA_PRIVATE, boolBytes(false));
    setDefault(attributes, CKA_MODIFIABLE, boolBytes(true));
    setDefault(attributes, CKA_TRUSTED, boolBytes(false));
    setDefault(attributes, CKA_CERTIFICATE_CATEGORY, ulongBytes(0));
    setDefault(attributes, TVL_CKA_LOGON_DEFAULT, Bytes{0});
    // parseTemplate does not check the size of this attribute, so it is held here to one byte of 0
    // or 1, the same rule checkSettable applies to later changes.
    const Bytes& logon = attributes[TVL_CKA_LOGON_DEFAULT];
    if (logon.size() != 1 || logon[0] > 1) return CKR_ATTRIBUTE_VALUE_INVALID;
    return CKR_OK;
}

} // namespace

// Keeps the native width and byte order of CK_ULONG, the form callers pass in templates, so
// templateMatches can compare bytes directly.
Bytes ulongBytes(CK_ULONG value) {
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

Bytes boolBytes(bool value) { return Bytes{std::uint8_t(value ? CK_TRUE : CK_FALSE)}; }

// Any non-zero byte reads as true. Callers choose the fallback to suit their question, so the same
// missing attribute can count as true in one place and false in another.
bool readBool(const AttributeMap& attributes, CK_ATTRIBUTE_TYPE type, bool fallback) {
    const auto found = attributes.find(type);
    return found == attributes.end() || found->second.size() != 1 ? fallback : found->second[0] != 0;
}

CK_ULONG readUlong(const AttributeMap& attributes, CK_ATTRIBUTE_TYPE type, CK_ULONG fallback) {
    const auto found = attributes.find(type);
    if (found == attributes.end() || found->second.size() != sizeof(CK_ULONG)) return fallback;
    CK_ULONG value = 0;
    std::memcpy(&value, found->second.data(), sizeof value);
    return value;
}

// An object without a readable class yields CK_UNAVAILABLE_INFORMATION, which matches none of the
// classes tested here.
CK_OBJECT_CLASS objectClass(const AttributeMap& attributes) {
    return readUlong(attributes, CKA_CLASS, CK_UNAVAILABLE_INFORMATION);
}

// Use `out` only after CKR_OK: it is cleared first and then filled entry by entry, so a failure
// leaves the entries before the bad one. No attributes at all give an empty map.
CK_RV parseTemplate(const CK_ATTRIBUTE* attributes, CK_ULONG count, AttributeMap& out, bool forSearch) {
    if (count && !attributes) return CKR_ARGUMENTS_BAD;
    out.clear();
    for (CK_ULONG i = 0; i < count; ++i) {
        const CK_ATTRIBUTE& attribute = attributes[i];
        // A null pointer with length 0 is a valid empty value; a null pointer with a length is
        // not.
        if (!attribute.pValue && attribute.ulValueLen) return CKR_ATTRIBUTE_VALUE_INVALID;
        CK_ATTRIBUTE_TYPE type = attribute.type;
        const auto* data = static_cast<const std::uint8_t*>(attribute.pValue);
        Bytes value(data, data + (data ? attribute.ulValueLen : 0));
        if (type == TVL_CKA_KEY_INDEX && !forSearch) return CKR_ATTRIBUTE_READ_ONLY;
        if (type == TVL_CKA_SECRET_KEY_TYPE) {
            // The vendor's way to pass a key type: four bytes, or a native CK_KEY_TYPE.
            CK_KEY_TYPE keyType = 0;
            // The short form goes through a 32-bit variable so that widening is done by value and
            // works in either byte order, which copying four bytes into a wider integer would not.
            if (value.size() == 4) {
                std::uint32_t narrow = 0;
                std::memcpy(&narrow, value.data(), 4);
                keyType = narrow;
            } else if (value.size() == sizeof(CK_KEY_TYPE))
                std::memcpy(&keyType, value.data(), sizeof keyType);
            else
                return CKR_ATTRIBUTE_VALUE_INVALID;
            // Renamed before the duplicate check below, so a template may carry both forms if they
            // name the same key type, and is inconsistent if they differ.
            type = CKA_KEY_TYPE;
            value = ulongBytes(keyType);
        }
        if (listed(kUlongAttributes, type) && value.size() != sizeof(CK_ULONG)) return CKR_ATTRIBUTE_VALUE_INVALID;
        if (listed(kBoolAttributes, type) && value.size() != 1) return CKR_ATTRIBUTE_VALUE_INVALID;
        const auto [existing, inserted] = out.emplace(type, value);
        if (!inserted && existing->second != value) return CKR_TEMPLATE_INCONSISTENT;
    }
    return CKR_OK;
}

CK_RV completeNewObject(AttributeMap& attributes, Origin origin) {
    // The class cannot be guessed from the other attributes, so it is the one entry every new
    // object must bring. The map is changed in place, even when a helper then refuses it.
    if (!attributes.count(CKA_CLASS)) return CKR_TEMPLATE_INCOMPLETE;
    setDefault(attributes, CKA_TOKEN, boolBytes(false));
    switch (objectClass(attributes)) {
    case CKO_DATA:
        setDefaults(attributes, {CKA_LABEL, CKA_APPLICATION, CKA_OBJECT_ID, CKA_VALUE}, {});
        setDefault(attributes, CKA_PRIVATE, boolBytes(false));
        setDefault(attributes, CKA_MODIFIABLE, boolBytes(true));
        return CKR_OK;
    case CKO_CERTIFICATE: return completeCertificate(attributes);
    case CKO_PUBLIC_KEY: return completeRsaKey(attributes, false, origin);
    case CKO_PRIVATE_KEY: return completeRsaKey(attributes, true, origin);
    case CKO_SECRET_KEY: return completeSecretKey(attributes);
    default: return CKR_ATTRIBUTE_VALUE_INVALID;
    }
}

// An object with no readable CKA_PRIVATE counts as public, which is why every class gets that
// attribute set at completion.
bool isVisible(const AttributeMap& attributes, bool userLoggedIn) {
    return userLoggedIn || !readBool(attributes, CKA_PRIVATE, false);
}

bool isSensitive(const AttributeMap& attributes, CK_ATTRIBUTE_TYPE type) {
    const CK_OBJECT_CLASS cls = objectClass(attributes);
    const bool secretPart = (cls == CKO_PRIVATE_KEY && listed(kRsaPrivateParts, type)) ||
                            (cls == CKO_SECRET_KEY && type == CKA_VALUE);
    // Handed out only when CKA_SENSITIVE is false and CKA_EXTRACTABLE is true; sensitive false
    // with extractable false is still withheld. Both fallbacks lean towards withholding.
    return secretPart &&
           (readBool(attributes, CKA_SENSITIVE, true) || !readBool(attributes, CKA_EXTRACTABLE, false));
}

CK_RV checkSettable(const AttributeMap& object, CK_ATTRIBUTE_TYPE type, const Bytes& value) {
    const CK_OBJECT_CLASS cls = objectClass(object);
    // Tested ahead of CKA_MODIFIABLE, so this flag can be changed even on a certificate that is
    // otherwise read-only.
    if (type == TVL_CKA_LOGON_DEFAULT) {
        if (cls != CKO_CERTIFICATE) return CKR_ATTRIBUTE_TYPE_INVALID;
        return value.size() == 1 && value[0] <= 1 ? CKR_OK : CKR_ATTRIBUTE_VALUE_INVALID;
    }
    if (!readBool(object, CKA_MODIFIABLE, true)) return CKR_ATTRIBUTE_READ_ONLY;
    if (listed(kFixedAttributes, type)) return CKR_ATTRIBUTE_READ_ONLY;
    if (type == CKA_VALUE && cls != CKO_DATA) return CKR_ATTRIBUTE_READ_ONLY;
    // The size checks must stay ahead of the two rules below, which read value[0] and need that
    // byte to exist.
    if (listed(kUlongAttributes, type) && value.size() != sizeof(CK_ULONG)) return CKR_ATTRIBUTE_VALUE_INVALID;
    if (listed(kBoolAttributes, type) && value.size() != 1) return CKR_ATTRIBUTE_VALUE_INVALID;
    // Sensitive keys stay sensitive; unextractable keys stay unextractable.
    if (type == CKA_SENSITIVE && readBool(object, CKA_SENSITIVE, false) && value[0] == CK_FALSE)
        return CKR_ATTRIBUTE_READ_ONLY;
    // One way only: with false stored, a new value of 1 is refused and 0 is accepted as no change.
    if (type == CKA_EXTRACTABLE && !readBool(object, CKA_EXTRACTABLE, true) && value[0] != CK_FALSE)
        return CKR_ATTRIBUTE_READ_ONLY;
    return CKR_OK;
}

// Compares byte for byte. An empty template matches every object, while an attribute the object
// lacks never matches, not even against an empty wanted value.
bool templateMatches(const AttributeMap& object, const AttributeMap& wanted) {
    for (const auto& [type, value] : wanted) {
        const auto found = object.find(type);
        if (found == object.end() || found->second != value) return false;
    }
    return true;
}

CK_BYTE chooseKeyIndex(const std::vector<const AttributeMap*>& keys, const AttributeMap& newKey, CK_ULONG maxPairs) {
    const CK_OBJECT_CLASS ownClass = objectClass(newKey);
    const CK_OBJECT_CLASS otherClass = ownClass == CKO_PUBLIC_KEY ? CKO_PRIVATE_KEY : CKO_PUBLIC_KEY;
    // The result is a single byte in which 0 means full, so the cap keeps each container number
    // representable: 300 becomes 254.
    maxPairs = std::min<CK_ULONG>(maxPairs, 254);
    // One element more than there are containers lets the number index directly; element 0 stays
    // unused.
    std::vector<const AttributeMap*> own(maxPairs + 1, nullptr), other(maxPairs + 1, nullptr);
    for (const AttributeMap* key : keys) {
        const auto index = key->find(TVL_CKA_KEY_INDEX);
        if (index == key->end() || index->second.size() != 1) continue;
        const CK_BYTE number = index->second[0];
        // Keys with an index outside 1..maxPairs occupy no container.
        if (number == 0 || number > maxPairs) continue;
        if (objectClass(*key) == ownClass) own[number] = key;
        else if (objectClass(*key) == otherClass) other[number] = key;
    }
    const auto modulus = newKey.find(CKA_MODULUS);
    // First pass: complete a half-filled container with the same modulus. With three containers,
    // private key A in 1 and a full pair in 2, the public key of A gets 1 and any other new key
    // gets 3. It must run before the search for a free one, or the halves of a pair would be
    // split.
    for (CK_ULONG number = 1; number <= maxPairs; ++number)
        if (!own[number] && other[number] && modulus != newKey.end()) {
            const auto otherModulus = other[number]->find(CKA_MODULUS);
            if (otherModulus != other[number]->end() && otherModulus->second == modulus->second)
                return CK_BYTE(number);
        }
    // A container with only one half is not free, since its other half may still arrive. If every
    // container holds something and none matched, the answer is 0.
    for (CK_ULONG number = 1; number <= maxPairs; ++number)
        if (!own[number] && !other[number]) return CK_BYTE(number);
    return 0;
}

} // namespace softtoken
