// The attribute templates the software token takes from its callers. The
// module is linked in and driven through its function list, on a token in a
// folder of its own with a User logged in. Each input is a short run of
// calls that take templates (create, copy, set, get, find, generate a key
// pair), with attribute types, lengths and values chosen by the input: lengths
// that disagree with the type, empty and missing values, buffers too small.
// What the token accepts it must hand back: after a create, each attribute
// the caller gave that can be read reads back as given.
#include "tvl_pkcs11.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "FuzzToken.h"

namespace {

CK_FUNCTION_LIST* p11 = nullptr;
CK_SESSION_HANDLE session = 0;

// The attribute types a caller of this token meets, and then any type at all.
const CK_ATTRIBUTE_TYPE kTypes[] = {
    CKA_CLASS, CKA_TOKEN, CKA_PRIVATE, CKA_LABEL, CKA_APPLICATION, CKA_VALUE, CKA_OBJECT_ID,
    CKA_CERTIFICATE_TYPE, CKA_ISSUER, CKA_SERIAL_NUMBER, CKA_SUBJECT, CKA_KEY_TYPE, CKA_ID,
    CKA_SENSITIVE, CKA_ENCRYPT, CKA_DECRYPT, CKA_WRAP, CKA_UNWRAP, CKA_SIGN, CKA_VERIFY,
    CKA_DERIVE, CKA_MODULUS, CKA_MODULUS_BITS, CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT,
    CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT, CKA_VALUE_LEN,
    CKA_EXTRACTABLE, CKA_LOCAL, CKA_NEVER_EXTRACTABLE, CKA_ALWAYS_SENSITIVE, CKA_MODIFIABLE,
    CKA_START_DATE, CKA_END_DATE, TVL_CKA_KEY_INDEX, TVL_CKA_LOGON_DEFAULT,
};

// Numbers those types hold: classes, key types, sizes.
const CK_ULONG kNumbers[] = {
    0, 1, CKO_DATA, CKO_CERTIFICATE, CKO_PUBLIC_KEY, CKO_PRIVATE_KEY, CKO_SECRET_KEY,
    CKK_RSA, CKK_DES, CKK_DES3, CKK_AES, CKK_GENERIC_SECRET, TVL_CKA_SECRET_KEY_TYPE, CKC_X_509,
    512, 1024, 2048, 4096, 8192, 16, 24, 32, 65537, CK_UNAVAILABLE_INFORMATION,
};

// One template and the storage its values point into.
struct Template {
    std::vector<CK_ATTRIBUTE> attributes;
    std::vector<std::vector<uint8_t>> values;
};

std::vector<uint8_t> ValueFor(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: {  // a CK_ULONG, the size most types want
        const CK_ULONG number = in.ConsumeBool() ? in.PickValueInArray(kNumbers) : in.ConsumeIntegral<CK_ULONG>();
        const auto* bytes = reinterpret_cast<const uint8_t*>(&number);
        return std::vector<uint8_t>(bytes, bytes + sizeof number);
    }
    case 1:  // a CK_BBOOL
        return {static_cast<uint8_t>(in.ConsumeIntegralInRange<int>(0, 2))};
    default:
        return in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 300));
    }
}

Template MakeTemplate(FuzzedDataProvider& in)
{
    Template made;
    const size_t count = in.ConsumeIntegralInRange<size_t>(0, 8);
    made.values.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const CK_ATTRIBUTE_TYPE type = in.ConsumeBool() ? in.PickValueInArray(kTypes)
                                                        : in.ConsumeIntegral<CK_ATTRIBUTE_TYPE>();
        made.values.push_back(ValueFor(in));
        std::vector<uint8_t>& value = made.values.back();
        const int shape = in.ConsumeIntegralInRange<int>(0, 7);
        if (shape == 1 && !value.empty())
            value.pop_back();  // one byte short of what the type wants
        CK_ATTRIBUTE attribute{type, value.empty() ? nullptr : value.data(), value.size()};
        if (shape == 0)
            attribute.pValue = nullptr;  // a length with no value behind it
        made.attributes.push_back(attribute);
    }
    return made;
}

CK_ATTRIBUTE* Pointer(Template& t)
{
    return t.attributes.empty() ? nullptr : t.attributes.data();
}

// Reads every attribute the caller gave; those the token can show must come
// back exactly.
void ReadBack(CK_OBJECT_HANDLE object, const Template& given)
{
    for (const CK_ATTRIBUTE& attribute : given.attributes) {
        if (attribute.pValue == nullptr)
            continue;
        CK_ATTRIBUTE query{attribute.type, nullptr, 0};
        if (p11->C_GetAttributeValue(session, object, &query, 1) != CKR_OK)
            continue;
        std::vector<uint8_t> stored(query.ulValueLen);
        query.pValue = stored.empty() ? nullptr : stored.data();
        fuzz::Require(p11->C_GetAttributeValue(session, object, &query, 1) == CKR_OK,
                      "an attribute whose length could be read could not be read");
        fuzz::Require(query.ulValueLen == stored.size(), "an attribute changed length between two reads");
        if (attribute.type == CKA_TOKEN || attribute.type == CKA_PRIVATE)
            continue;  // booleans: any non-zero byte is true, and reads back as 1
        fuzz::Require(stored.size() == attribute.ulValueLen &&
                          std::memcmp(stored.data(), attribute.pValue, stored.size()) == 0,
                      "an accepted attribute reads back differently");
    }
}

void Get(FuzzedDataProvider& in, CK_OBJECT_HANDLE object)
{
    Template wanted = MakeTemplate(in);
    // The output buffers: of the template's sizes, or absent (a length query).
    for (size_t i = 0; i < wanted.attributes.size(); ++i)
        if (in.ConsumeBool())
            wanted.attributes[i].pValue = nullptr;
    std::vector<CK_ULONG> room;
    for (const CK_ATTRIBUTE& attribute : wanted.attributes)
        room.push_back(attribute.ulValueLen);
    p11->C_GetAttributeValue(session, object, Pointer(wanted), wanted.attributes.size());
    for (size_t i = 0; i < wanted.attributes.size(); ++i) {
        const CK_ULONG length = wanted.attributes[i].ulValueLen;
        fuzz::Require(wanted.attributes[i].pValue == nullptr || length == CK_UNAVAILABLE_INFORMATION ||
                          length <= room[i],
                      "a read reports more bytes than the caller's buffer holds");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const fuzz::FuzzToken& token = fuzz::FuzzToken::Ready();
    p11 = token.p11;
    session = token.session;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    std::vector<CK_OBJECT_HANDLE> made;
    auto any = [&]() -> CK_OBJECT_HANDLE {
        if (made.empty() || in.ConsumeBool())
            return in.ConsumeIntegral<CK_OBJECT_HANDLE>();
        return made[in.ConsumeIntegralInRange<size_t>(0, made.size() - 1)];
    };
    for (int step = 0; step < 6 && in.remaining_bytes() > 0; ++step) {
        switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: {
            Template t = MakeTemplate(in);
            CK_OBJECT_HANDLE object = 0;
            if (p11->C_CreateObject(session, Pointer(t), t.attributes.size(), &object) == CKR_OK) {
                made.push_back(object);
                ReadBack(object, t);
            }
            break;
        }
        case 1: {
            Template t = MakeTemplate(in);
            CK_OBJECT_HANDLE copy = 0;
            if (p11->C_CopyObject(session, any(), Pointer(t), t.attributes.size(), &copy) == CKR_OK)
                made.push_back(copy);
            break;
        }
        case 2: {
            Template t = MakeTemplate(in);
            const CK_OBJECT_HANDLE object = any();
            if (p11->C_SetAttributeValue(session, object, Pointer(t), t.attributes.size()) == CKR_OK)
                ReadBack(object, t);
            break;
        }
        case 3:
            Get(in, any());
            break;
        case 4: {
            Template t = MakeTemplate(in);
            if (p11->C_FindObjectsInit(session, Pointer(t), t.attributes.size()) == CKR_OK) {
                CK_OBJECT_HANDLE found[4];
                CK_ULONG count = 0;
                p11->C_FindObjects(session, found, 4, &count);
                fuzz::Require(count <= 4, "a search reports more handles than asked for");
                p11->C_FindObjectsFinal(session);
            }
            break;
        }
        case 5: {
            Template publicPart = MakeTemplate(in), privatePart = MakeTemplate(in);
            // Mostly with the one attribute a generation cannot do without, at
            // the token's smallest size, so the run reaches the templates'
            // checks after it.
            CK_ULONG bits = 1024;
            if (in.ConsumeIntegralInRange<int>(0, 3) != 0)
                publicPart.attributes.insert(publicPart.attributes.begin(),
                                             CK_ATTRIBUTE{CKA_MODULUS_BITS, &bits, sizeof bits});
            CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
            CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
            if (p11->C_GenerateKeyPair(session, &mechanism, Pointer(publicPart), publicPart.attributes.size(),
                                       Pointer(privatePart), privatePart.attributes.size(), &publicKey,
                                       &privateKey) == CKR_OK) {
                made.push_back(publicKey);
                made.push_back(privateKey);
            }
            break;
        }
        }
    }
    // Each input starts from the same token.
    fuzz::FuzzToken::Ready().DestroyAllObjects();
    return 0;
}
