/*
 * KeyObjects.h - the token's RSA key objects as the key list reads them,
 * and how they pair into keys.
 *
 * Each object is read at the real length of its identifier, label, modulus
 * and public exponent (another client may write a label of any length). A
 * private key object pairs with the public key object of the same non-empty
 * CKA_ID whose modulus and public exponent agree with its own: an object
 * another client wrote under a pair's identifier is no half of that pair,
 * not even with the pair's modulus, nor, for a pair the token generated, is
 * a copy of its public half that another client wrote (the token marks what
 * it generated, CKA_LOCAL). A key counts as a whole
 * pair when it has a private key object that only the token's user can
 * have made (CKA_PRIVATE), or, while the token hides private objects
 * (before a login), when its public half is one the token generated
 * (CKA_LOCAL, which no client can set): its private half was generated
 * with it, and one generated without a login would be visible.
 */
#ifndef KSP_KEY_OBJECTS_H
#define KSP_KEY_OBJECTS_H

#include <cstdint>
#include <vector>

#include "cng.h"
#include "tvl_pkcs11.h"

namespace ksp {

using ObjectBytes = std::vector<uint8_t>;

struct KeyObject {
    CK_OBJECT_HANDLE handle = 0;
    CK_OBJECT_CLASS objectClass = 0;
    ObjectBytes id, label;
    ObjectBytes modulus, exponent;  // empty when the token does not show them
    uint32_t modulusBits = 0;       // 0 when the token does not show it
    bool generatedOnToken = false;  // CKA_LOCAL
    bool privateObject = true;      // CKA_PRIVATE (a private key object without it is private)
};

// How the read of one key object ended. An object destroyed since it was
// found is gone; one whose attributes no sensible buffer holds, or that
// keeps changing while it is read, is left out; any other failure of the
// token fails the read.
enum class ObjectRead { Done, Vanished, LeftOut, Failed };

ObjectRead ReadKeyObject(CK_FUNCTION_LIST &p11, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE handle,
                         KeyObject &out);

// How a search for the token's key objects ended.
enum class Search { Found, CallFailed, NoMemory };

// The handles of the token's key objects of one class, in two passes: the
// library answers a search without a handle array with the number of
// matches. The handle pass never takes more than the count pass reported.
Search FindKeyObjects(CK_FUNCTION_LIST &p11, CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass,
                      std::vector<CK_OBJECT_HANDLE> &handles);

// Every RSA key object of the token that the session shows, read whole,
// public ones first, each class in the token's order, with the log lines of
// the key list's read. An object destroyed since the search, or one that
// cannot be read whole, is left out. NTE_INTERNAL_ERROR when a search or a
// read fails.
SECURITY_STATUS ReadTokenKeyObjects(CK_FUNCTION_LIST &p11, CK_SESSION_HANDLE session,
                                    std::vector<KeyObject> &publics, std::vector<KeyObject> &privates);

// Whether the session shows the token's private objects: the user is
// logged in.
bool ShowsPrivateObjects(CK_FUNCTION_LIST &p11, CK_SESSION_HANDLE session);

// One key as the objects give it: a public half, a private half or both.
struct FoundKey {
    const KeyObject *publicHalf = nullptr;
    const KeyObject *privateHalf = nullptr;
    bool wholePair = false;
};

// The half whose label is the key's label: the private half when the token
// shows it (only the token's user can change it), else the public half
// (whose label any client of the token may change).
inline const KeyObject &LabelledHalf(const FoundKey &key) {
    return key.privateHalf != nullptr ? *key.privateHalf : *key.publicHalf;
}

// Whether a public key object can be the public half of a private key
// object: both show the same modulus and the same public exponent, each as
// one number (leading zero bytes aside). The private key object's values
// are the key's own, since only the token's user can write such an object;
// any client may write a public key object with the key's modulus and an
// exponent of its choosing, and one that does not show both values cannot
// be told from such an object.
bool HalvesAgree(const KeyObject &publicHalf, const KeyObject &privateHalf);

// The keys the objects make, in the order the list shows them: the public
// key objects in the order given, then the private ones that pair with
// none. A private key object takes the first free public key object of its
// identifier whose values agree with its own (HalvesAgree), one the token
// generated first when the token generated the private one. A private key
// object that no public key object agrees with is listed on its own: a
// public key object that does not agree never speaks for it, whatever
// identifier it carries. One public key object is listed per
// identifier: the first that pairs, else (while private objects are hidden)
// the first the token generated, else the first. A private key object that
// pairs with none is listed on its own, the first of its identifier.
// Objects with an empty identifier never pair and are each listed.
// `privateShown`: the objects were read while the token showed its private
// objects.
std::vector<FoundKey> PairKeyObjects(const std::vector<KeyObject> &publics, const std::vector<KeyObject> &privates,
                                     bool privateShown);

} // namespace ksp

#endif
