/*
 * Turns the public and private key objects of a PKCS#11 token into a list of keys.
 * ReadTokenKeyObjects finds the handles of both classes, reads each object through ReadKeyObject
 * and appends the complete ones to two vectors. PairKeyObjects then works on those vectors alone,
 * without calling the token, and returns keys that point into them, so the vectors must stay alive
 * and unchanged while the keys are in use. Its privateShown argument is the login state that
 * ShowsPrivateObjects derives from a session. Other clients can change the token between two
 * calls, so the reading code treats vanished and rewritten objects as ordinary outcomes.
 */
#include "KeyObjects.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <map>

#include "DebugClass.h"

namespace ksp {

namespace {

// Limit given to the count pass for one object class; the handle pass then asks for the count that
// came back.
constexpr CK_ULONG kMaxFoundObjects = 1000;
// More than any identifier, label or modulus a key needs: an attribute
// longer than this leaves its object out instead of taking the memory.
constexpr CK_ULONG kMaxAttributeBytes = 64 * 1024;
// Another client may rewrite an attribute between the pass that asks for
// its length and the pass that reads it.
constexpr int kReadAttempts = 3;

DebugClass &Log() { return InternalLog(); }

// PKCS#11 marks an attribute that is absent or sensitive by this length, so the length must be
// tested before it is used as a size.
bool Shown(const CK_ATTRIBUTE &attribute) { return attribute.ulValueLen != CK_UNAVAILABLE_INFORMATION; }

// A call that answered every attribute it could: those the object lacks,
// or keeps secret, are marked unavailable.
bool Answered(CK_RV rv) { return rv == CKR_OK || rv == CKR_ATTRIBUTE_TYPE_INVALID || rv == CKR_ATTRIBUTE_SENSITIVE; }

// A big-endian number without its leading zero bytes.
std::pair<ObjectBytes::const_iterator, ObjectBytes::const_iterator> Significant(const ObjectBytes &number) {
    // The iterators point into the argument, which must outlive them. A number that is empty or
    // all zeros gives an empty range.
    return {std::find_if(number.begin(), number.end(), [](uint8_t b) { return b != 0; }), number.end()};
}

// Two values the token shows that are one non-zero number.
bool SameNumber(const ObjectBytes &a, const ObjectBytes &b) {
    const auto [aFirst, aLast] = Significant(a);
    const auto [bFirst, bLast] = Significant(b);
    // Leading zeros do not count: 00 01 00 01 equals 01 00 01. The test for an empty range keeps
    // two values the token does not show from passing as equal.
    return aFirst != aLast && std::equal(aFirst, aLast, bFirst, bLast);
}

// One search of the token's read, its failure logged.
bool Searched(Search result, const char *errorLine) {
    // Running out of memory gets its own log line instead of the caller's; both failures return
    // false.
    if (result == Search::NoMemory)
        Log().WriteLogLine("NTE_INTERNAL_ERROR: Object memory allocation error");
    else if (result == Search::CallFailed)
        Log().WriteLogLine(errorLine);
    return result == Search::Found;
}

uint32_t BitLength(const ObjectBytes &modulus) {
    const auto [first, last] = Significant(modulus);
    if (first == last)
        return 0;
    // Starts from whole bytes and takes off the zero bits at the top of the first one. For 01 00
    // 01 that is 24 bits less 7, so 17. The loop ends because the first significant byte is not
    // zero.
    uint32_t bits = static_cast<uint32_t>(last - first) * 8;
    for (uint8_t top = *first; (top & 0x80) == 0; top = static_cast<uint8_t>(top << 1))
        --bits;
    return bits;
}

} // namespace

// Asks for the four variable lengths first, then reads everything into buffers of exactly those
// sizes. If the second call shows that a length or the presence of a value changed, the whole
// object is read again, so one result does not mix lengths from two states.
ObjectRead ReadKeyObject(CK_FUNCTION_LIST &p11, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE handle,
                         KeyObject &out) {
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        // Clears what an earlier attempt left behind, since a retry starts from nothing.
        out = KeyObject{};
        out.handle = handle;
        // The order must match sized[] and the first four entries of read[]: the loops below use
        // one index for all three.
        ObjectBytes *sizedValues[] = {&out.id, &out.label, &out.modulus, &out.exponent};
        CK_ATTRIBUTE sized[] = {{CKA_ID, nullptr, 0},
                                {CKA_LABEL, nullptr, 0},
                                {CKA_MODULUS, nullptr, 0},
                                {CKA_PUBLIC_EXPONENT, nullptr, 0}};
        constexpr std::size_t kSized = std::size(sized);
        CK_RV rv = p11.C_GetAttributeValue(session, handle, sized, kSized);
        if (rv == CKR_OBJECT_HANDLE_INVALID)
            return ObjectRead::Vanished;
        if (!Answered(rv))
            return ObjectRead::Failed;
        for (std::size_t i = 0; i < kSized; ++i) {
            // Shown comes first because the unavailable marker is itself a huge length, which
            // would otherwise count as too long and leave out every object that lacks a label, for
            // example.
            if (Shown(sized[i]) && sized[i].ulValueLen > kMaxAttributeBytes)
                return ObjectRead::LeftOut;
            // An unavailable value becomes an empty vector, which the pairing later takes as not
            // shown.
            sizedValues[i]->assign(Shown(sized[i]) ? sized[i].ulValueLen : 0, 0);
        }
        CK_OBJECT_CLASS objectClass = 0;
        CK_ULONG bits = 0;
        CK_BBOOL local = CK_FALSE, isPrivate = CK_TRUE;
        CK_ATTRIBUTE read[] = {{CKA_ID, out.id.data(), out.id.size()},
                               {CKA_LABEL, out.label.data(), out.label.size()},
                               {CKA_MODULUS, out.modulus.data(), out.modulus.size()},
                               {CKA_PUBLIC_EXPONENT, out.exponent.data(), out.exponent.size()},
                               {CKA_CLASS, &objectClass, sizeof objectClass},
                               {CKA_MODULUS_BITS, &bits, sizeof bits},
                               {CKA_LOCAL, &local, sizeof local},
                               {CKA_PRIVATE, &isPrivate, sizeof isPrivate}};
        rv = p11.C_GetAttributeValue(session, handle, read, std::size(read));
        if (rv == CKR_OBJECT_HANDLE_INVALID)
            return ObjectRead::Vanished;
        // A buffer that has become too small is not a failure here: it falls through to the retry
        // below.
        if (rv != CKR_BUFFER_TOO_SMALL && !Answered(rv))
            return ObjectRead::Failed;
        // A value that changed its length or its presence since the first
        // pass: the object was rewritten meanwhile, read it again.
        bool changed = rv == CKR_BUFFER_TOO_SMALL;
        for (std::size_t i = 0; i < kSized; ++i)
            changed = changed || Shown(sized[i]) != Shown(read[i]) ||
                      (Shown(read[i]) && read[i].ulValueLen != sizedValues[i]->size());
        if (changed)
            continue;
        out.objectClass = Shown(read[4]) ? objectClass : 0;
        // A token that keeps the modulus length on the public key only:
        // the modulus itself gives it.
        out.modulusBits = Shown(read[5]) ? static_cast<uint32_t>(bits) : BitLength(out.modulus);
        out.generatedOnToken = Shown(read[6]) && local == CK_TRUE;
        // Counts as private unless the token clearly says otherwise, so a missing answer has the
        // same effect as CK_TRUE.
        out.privateObject = !Shown(read[7]) || isPrivate == CK_TRUE;
        return ObjectRead::Done;
    }
    // Each attempt met a change. Leaving out this one object lets the read of the others go on.
    return ObjectRead::LeftOut;
}

Search FindKeyObjects(CK_FUNCTION_LIST &p11, CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass,
                      std::vector<CK_OBJECT_HANDLE> &handles) {
    CK_BBOOL token = CK_TRUE;
    CK_ATTRIBUTE search[] = {{CKA_TOKEN, &token, sizeof token}, {CKA_CLASS, &objectClass, sizeof objectClass}};
    CK_ULONG count = 0;
    if (p11.C_FindObjectsInit(session, search, 2) != CKR_OK)
        return Search::CallFailed;
    const CK_RV counted = p11.C_FindObjects(session, nullptr, kMaxFoundObjects, &count);
    // C_FindObjectsFinal stands first in the condition so that it runs even when the search
    // failed. A session holds one active search at a time, and one left open would make the next
    // C_FindObjectsInit fail.
    if (p11.C_FindObjectsFinal(session) != CKR_OK || counted != CKR_OK)
        return Search::CallFailed;
    try {
        handles.assign(count, 0);
    } catch (const std::exception &) { // a count no array can hold
        return Search::NoMemory;
    }
    // Must return before the second pass: the data pointer of an empty vector may be null, which
    // would ask for a count again.
    if (count == 0)
        return Search::Found;
    if (p11.C_FindObjectsInit(session, search, 2) != CKR_OK)
        return Search::CallFailed;
    CK_ULONG found = 0;
    const CK_RV listed = p11.C_FindObjects(session, handles.data(), count, &found);
    if (p11.C_FindObjectsFinal(session) != CKR_OK || listed != CKR_OK)
        return Search::CallFailed;
    // Objects may have gone since the count. With 5 counted and 4 found, this drops the last slot,
    // which still holds the zero it was filled with.
    handles.resize(found);
    return Search::Found;
}

// Both searches finish before the first object is read. Objects are appended to the vectors
// without clearing them, and after an error the vectors may hold the part read so far.
SECURITY_STATUS ReadTokenKeyObjects(CK_FUNCTION_LIST &p11, CK_SESSION_HANDLE session,
                                    std::vector<KeyObject> &publics, std::vector<KeyObject> &privates) {
    std::vector<CK_OBJECT_HANDLE> publicHandles, privateHandles;
    Log().WriteLogLine("Find Token Public Keys");
    if (!Searched(FindKeyObjects(p11, session, CKO_PUBLIC_KEY, publicHandles), "Find Token Public Keys error"))
        return NTE_INTERNAL_ERROR;
    LogDecimalToInternalLog("numPublicKeys = ", static_cast<int>(publicHandles.size()));
    Log().WriteLogLine("Find Token Private Keys ");
    if (!Searched(FindKeyObjects(p11, session, CKO_PRIVATE_KEY, privateHandles), "Find Token Private Keys error"))
        return NTE_INTERNAL_ERROR;
    struct Pass {
        const std::vector<CK_OBJECT_HANDLE> &handles;
        std::vector<KeyObject> &objects;
        const char *readLine;
        const char *errorLine;
    };
    // Public objects come first, and each pass carries its own log lines, so one loop serves both
    // classes.
    const Pass passes[] = {
        {publicHandles, publics, "Get Public Key atrributes ", "Get Public Keys atrributes error"},
        {privateHandles, privates, "Get Private Key atrributes", "Get Private Keys atrributes error"},
    };
    for (const Pass &pass : passes) {
        for (const CK_OBJECT_HANDLE handle : pass.handles) {
            KeyObject object;
            const ObjectRead read = ReadKeyObject(p11, session, handle, object);
            if (read == ObjectRead::Vanished) {
                Log().LogHexValue("Key object destroyed since the search, skipped: ", handle);
                continue;
            }
            if (read == ObjectRead::LeftOut) {
                Log().LogHexValue("Key object whose attributes cannot be read whole, left out: ", handle);
                continue;
            }
            if (read == ObjectRead::Failed) {
                Log().WriteLogLine(pass.errorLine);
                return NTE_INTERNAL_ERROR;
            }
            Log().WriteLogLine(pass.readLine);
            Log().LogBytes("CKA_ID\t\t: ", object.id.data(), static_cast<uint32_t>(object.id.size()));
            Log().LogBytes("CKA_LABEL\t: ", object.label.data(), static_cast<uint32_t>(object.label.size()));
            LogDecimalToInternalLog("CKA_MODULUS_BITS: ", static_cast<int>(object.modulusBits));
            pass.objects.push_back(std::move(object));
        }
    }
    return 0;
}

bool ShowsPrivateObjects(CK_FUNCTION_LIST &p11, CK_SESSION_HANDLE session) {
    CK_SESSION_INFO info{};
    if (p11.C_GetSessionInfo(session, &info) != CKR_OK)
        return false;
    // Only the two user states count. A security officer's session and a failed call both give
    // false, as before a login.
    return info.state == CKS_RW_USER_FUNCTIONS || info.state == CKS_RO_USER_FUNCTIONS;
}

bool HalvesAgree(const KeyObject &publicHalf, const KeyObject &privateHalf) {
    return SameNumber(publicHalf.modulus, privateHalf.modulus) && SameNumber(publicHalf.exponent, privateHalf.exponent);
}

std::vector<FoundKey> PairKeyObjects(const std::vector<KeyObject> &publics, const std::vector<KeyObject> &privates,
                                     bool privateShown) {
    // Each private key object takes the first free public key object of its
    // identifier whose modulus and exponent agree. A private key object the token
    // generated takes a public one it generated before any other, wherever
    // the token lists a copy that another client wrote: destroying the pair
    // then never leaves its real public half behind.
    std::vector<const KeyObject *> partner(publics.size(), nullptr);
    std::vector<bool> paired(privates.size(), false);
    for (std::size_t p = 0; p < privates.size(); ++p) {
        if (privates[p].id.empty())
            continue;
        // The value publics.size() stands for no partner found yet.
        std::size_t taken = publics.size();
        for (std::size_t i = 0; i < publics.size(); ++i) {
            if (partner[i] != nullptr || publics[i].id != privates[p].id)
                continue;
            if (!HalvesAgree(publics[i], privates[p])) {
                Log().WriteLogLine(
                    "Public and private key of one CKA_ID differ in their modulus or public exponent: not paired");
                continue;
            }
            if (taken == publics.size())
                taken = i;
            // Stops at the best possible match. For a private key generated on the token and the
            // agreeing publics [copy, generated], taken is first 0, then 1, and the loop ends.
            // With only the copy there, 0 remains as the fallback.
            if (!privates[p].generatedOnToken || publics[i].generatedOnToken) {
                taken = i;
                break;
            }
        }
        if (taken < publics.size()) {
            partner[taken] = &privates[p];
            paired[p] = true;
        }
    }
    // The public key object that speaks for each identifier.
    std::map<ObjectBytes, std::size_t> chosen;
    // Order of preference within one identifier: 2 for a paired object, 1 for one generated on the
    // token while private objects are hidden, 0 for the rest. The comparison below is strict, so
    // the first object wins a tie.
    auto rank = [&](std::size_t i) {
        return partner[i] != nullptr ? 2 : !privateShown && publics[i].generatedOnToken ? 1 : 0;
    };
    for (std::size_t i = 0; i < publics.size(); ++i) {
        if (publics[i].id.empty())
            continue;
        const auto [at, first] = chosen.emplace(publics[i].id, i);
        if (!first && rank(i) > rank(at->second))
            at->second = i;
    }

    std::vector<FoundKey> keys;
    for (std::size_t i = 0; i < publics.size(); ++i) {
        // Each non-empty identifier was entered in the loop above, so this lookup adds nothing to
        // the map. Going through publics again, not through the map, keeps the token's order.
        if (!publics[i].id.empty() && chosen[publics[i].id] != i) {
            Log().WriteLogLine("Duplicate Key ID error, skip key");
            continue;
        }
        FoundKey key{&publics[i], partner[i], false};
        // With a partner, the private object decides. Without one, the public half can vouch for a
        // hidden private half only while private objects are not shown; after a login, a missing
        // private half is really missing.
        key.wholePair = partner[i] != nullptr ? partner[i]->privateObject : !privateShown && publics[i].generatedOnToken;
        if (partner[i] != nullptr)
            Log().WriteLogLine("Private key paired with public key in object list");
        keys.push_back(key);
    }
    // A private key object alone: the first of an identifier no pair holds.
    std::map<ObjectBytes, bool> privateListed;
    for (const FoundKey &key : keys)
        if (key.privateHalf != nullptr)
            privateListed[key.privateHalf->id] = true;
    for (std::size_t p = 0; p < privates.size(); ++p) {
        if (paired[p])
            continue;
        // The emplace both tests and records the identifier, so the first private object is listed
        // and later ones are skipped. An empty identifier short-circuits the test and is listed
        // each time.
        if (!privates[p].id.empty() && !privateListed.emplace(privates[p].id, true).second) {
            Log().WriteLogLine("Duplicate Key ID error, skip key");
            continue;
        }
        keys.push_back({nullptr, &privates[p], privates[p].privateObject});
    }
    return keys;
}

} // namespace ksp
