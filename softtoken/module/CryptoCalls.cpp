// RSA operations, key-pair generation and random numbers. The arithmetic is
// the crypto engine's; this file checks sessions, keys and buffers.
#include "Calls.h"
#include "Crypto.h"
#include "ObjectRules.h"

#include <cstring>
#include <utility>

namespace softtoken::calls {

namespace {

// Runs RSA signing, verifying, encrypting and decrypting as operations held in a session.
// operationInit checks mechanism and key and puts an active Operation in the session's place for
// that kind; the one-shot, Update and Final calls find it again through activeOperation. Signing,
// encrypting and decrypting end in finish, verifying in two functions of its own. The RSA work
// runs outside the library lock on a copy of the operation, so finish looks the session up anew
// afterwards. Key-pair generation does the same before it stores both halves in one go.
struct OperationRule {
    CK_OBJECT_CLASS keyClass;
    CK_ATTRIBUTE_TYPE permission;
};

// Gives the object class a key must have and the attribute that must be true on it, e.g. Decrypt
// needs a private key with CKA_DECRYPT. operationInit reads both.
OperationRule ruleFor(OperationKind kind) {
    switch (kind) {
    case OperationKind::Sign: return {CKO_PRIVATE_KEY, CKA_SIGN};
    case OperationKind::Verify: return {CKO_PUBLIC_KEY, CKA_VERIFY};
    case OperationKind::Encrypt: return {CKO_PUBLIC_KEY, CKA_ENCRYPT};
    case OperationKind::Decrypt: return {CKO_PRIVATE_KEY, CKA_DECRYPT};
    }
    return {};
}

// Each kind has its own Operation in the session, so a signature and a decryption can be under way
// side by side. The reference points into the session and dies with it.
Operation& operationOf(Session& session, OperationKind kind) {
    switch (kind) {
    case OperationKind::Sign: return session.sign;
    case OperationKind::Verify: return session.verify;
    case OperationKind::Encrypt: return session.encrypt;
    case OperationKind::Decrypt: return session.decrypt;
    }
    return session.sign;
}

// Runs without the library lock, so it may touch nothing but its arguments. Verify breaks out to
// the failure result because it yields a yes or no rather than output; verifyOneShot and
// verifyFinal call the engine themselves.
CK_RV run(OperationKind kind, const Operation& operation, const Bytes& input, Bytes& output) {
    const AttributeMap& key = operation.key->get();
    switch (kind) {
    case OperationKind::Sign: return crypto::sign(operation.mechanism, key, input, output);
    case OperationKind::Encrypt: return crypto::encrypt(operation.mechanism, key, input, output);
    case OperationKind::Decrypt: return crypto::decrypt(operation.mechanism, key, input, output);
    case OperationKind::Verify: break;
    }
    return CKR_FUNCTION_FAILED;
}

// On CKR_OPERATION_NOT_INITIALIZED the pointer is already set, to the inactive operation; callers
// use it on CKR_OK alone.
CK_RV activeOperation(Library& library, CK_SESSION_HANDLE handle, OperationKind kind, Operation*& operation) {
    Session* session = nullptr;
    if (CK_RV rv = findSession(library, handle, session); rv != CKR_OK) return rv;
    operation = &operationOf(*session, kind);
    return operation->active ? CKR_OK : CKR_OPERATION_NOT_INITIALIZED;
}

// Produces the result of a finished input: the length pass (no output buffer)
// and a short buffer keep the operation going, as PKCS#11 requires. The RSA
// work runs outside the library lock; the session is looked up again after it.
CK_RV finish(Library& library, OperationKind kind, CK_SESSION_HANDLE handle, const Bytes& input, CK_BYTE_PTR out,
             CK_ULONG_PTR outLen) {
    Operation* operation = nullptr;
    if (CK_RV rv = activeOperation(library, handle, kind, operation); rv != CKR_OK) return rv;
    // Without a length pointer no size can be reported, so this ends the operation, unlike a
    // missing or short output buffer.
    if (!outLen) {
        *operation = {};
        return CKR_ARGUMENTS_BAD;
    }
    // Signatures and encryptions are modulus-sized; only decryption needs the work done first.
    if (kind != OperationKind::Decrypt) {
        // The size is known from the key alone: with a 2048-bit modulus it is 256 bytes, so a
        // 128-byte buffer gets CKR_BUFFER_TOO_SMALL and a length of 256 without any RSA work.
        const CK_ULONG needed = crypto::outputLength(operation->key->get());
        if (!out) {
            *outLen = needed;
            return CKR_OK;
        }
        if (*outLen < needed) {
            *outLen = needed;
            return CKR_BUFFER_TOO_SMALL;
        }
    }
    // The copy shares ownership of the key, so the key outlives a session that another thread
    // closes during the RSA work.
    const Operation work = *operation;
    Bytes output;
    const CK_RV rv = library.unlocked([&] { return run(kind, work, input, output); });
    // Another thread may have closed the session or ended the operation meanwhile.
    if (CK_RV found = activeOperation(library, handle, kind, operation); found != CKR_OK) return found;
    // An active operation is not enough: the one started here may have ended and another begun in
    // its place. If this was number 7 and number 8 is found, the result is dropped and number 8 is
    // left alone.
    if (operation->id != work.id) return CKR_FUNCTION_CANCELED;
    if (rv != CKR_OK) {
        *operation = {};
        return rv;
    }
    // Reached with no buffer by decryption alone. The plaintext is thrown away and the operation
    // stays active, so the call that brings a buffer decrypts a second time.
    if (!out) {
        *outLen = output.size();
        return CKR_OK;
    }
    if (*outLen < output.size()) {
        *outLen = output.size();
        return CKR_BUFFER_TOO_SMALL;
    }
    if (!output.empty()) std::memcpy(out, output.data(), output.size());
    *outLen = output.size();
    *operation = {};
    return CKR_OK;
}

} // namespace

// Checks in order: session, no running operation of this kind, mechanism, key visibility, key
// class and type, permission. The operation is written after the last step that returns an error,
// so a refused Init leaves it inactive.
CK_RV operationInit(Library& library, OperationKind kind, CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism,
                    CK_OBJECT_HANDLE key) {
    if (!mechanism) return CKR_ARGUMENTS_BAD;
    Session* session = nullptr;
    if (CK_RV rv = findSession(library, handle, session); rv != CKR_OK) return rv;
    Operation& operation = operationOf(*session, kind);
    if (operation.active) return CKR_OPERATION_ACTIVE;
    const crypto::MechanismEntry* entry = crypto::findMechanism(mechanism->mechanism);
    // Key-pair generation is in the mechanism table too, but it cannot start an operation on an
    // existing key.
    if (!entry || entry->type == CKM_RSA_PKCS_KEY_PAIR_GEN) return CKR_MECHANISM_INVALID;
    const AttributeMap* attributes = nullptr;
    // The caller passed this handle as a key, so an unknown object is reported as a bad key
    // handle.
    if (CK_RV rv = visibleObject(library, *session, key, attributes); rv != CKR_OK)
        return rv == CKR_OBJECT_HANDLE_INVALID ? CKR_KEY_HANDLE_INVALID : rv;
    const OperationRule rule = ruleFor(kind);
    if (objectClass(*attributes) != rule.keyClass ||
        readUlong(*attributes, CKA_KEY_TYPE, CK_UNAVAILABLE_INFORMATION) != CKK_RSA)
        return CKR_KEY_TYPE_INCONSISTENT;
    // A key without the permission attribute counts as not permitted.
    if (!readBool(*attributes, rule.permission, false)) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    // The key with its secret parts opened, kept (and wiped) by the operation.
    KeyMaterial material;
    if (CK_RV rv = openVisibleObject(library, *session, key, material); rv != CKR_OK) return rv;
    operation.active = true;
    // A fresh number per Init is what lets finish tell this operation from a later one in the same
    // session.
    operation.id = library.nextOperationId++;
    operation.mechanism = mechanism->mechanism;
    operation.key = std::make_shared<const KeyMaterial>(std::move(material));
    operation.data.clear();
    return CKR_OK;
}

// A null input with length 0 is valid and means empty input; null with a length ends the
// operation.
CK_RV operationOneShot(Library& library, OperationKind kind, CK_SESSION_HANDLE handle, CK_BYTE_PTR in,
                       CK_ULONG inLen, CK_BYTE_PTR out, CK_ULONG_PTR outLen) {
    Operation* operation = nullptr;
    if (CK_RV rv = activeOperation(library, handle, kind, operation); rv != CKR_OK) return rv;
    if (!in && inLen) {
        *operation = {};
        return CKR_ARGUMENTS_BAD;
    }
    return finish(library, kind, handle, Bytes(in, in + inLen), out, outLen);
}

CK_RV operationUpdate(Library& library, OperationKind kind, CK_SESSION_HANDLE handle, CK_BYTE_PTR part,
                      CK_ULONG partLen) {
    Operation* operation = nullptr;
    if (CK_RV rv = activeOperation(library, handle, kind, operation); rv != CKR_OK) return rv;
    if (!part && partLen) {
        *operation = {};
        return CKR_ARGUMENTS_BAD;
    }
    // RSA works on the whole input at once; the parts are collected until Final.
    operation->data.insert(operation->data.end(), part, part + partLen);
    return CKR_OK;
}

CK_RV operationFinal(Library& library, OperationKind kind, CK_SESSION_HANDLE handle, CK_BYTE_PTR out,
                     CK_ULONG_PTR outLen) {
    Operation* operation = nullptr;
    if (CK_RV rv = activeOperation(library, handle, kind, operation); rv != CKR_OK) return rv;
    // Copied because finish lets go of the lock and may clear the operation, while the input must
    // stay intact. The collected parts also stay in the operation, so Final can be repeated after
    // a length pass.
    const Bytes input = operation->data;
    return finish(library, kind, handle, input, out, outLen);
}

CK_RV verifyOneShot(Library& library, CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG dataLen,
                    CK_BYTE_PTR signature, CK_ULONG signatureLen) {
    Operation* operation = nullptr;
    if (CK_RV rv = activeOperation(library, handle, OperationKind::Verify, operation); rv != CKR_OK) return rv;
    // Taken out of the session before the arguments are checked, so the verification ends whatever
    // the outcome. The local copy keeps the key alive outside the lock.
    const Operation done = std::exchange(*operation, {});
    if ((!data && dataLen) || (!signature && signatureLen)) return CKR_ARGUMENTS_BAD;
    const Bytes input(data, data + dataLen), claimed(signature, signature + signatureLen);
    return library.unlocked([&] { return crypto::verify(done.mechanism, done.key->get(), input, claimed); });
}

CK_RV verifyFinal(Library& library, CK_SESSION_HANDLE handle, CK_BYTE_PTR signature, CK_ULONG signatureLen) {
    Operation* operation = nullptr;
    if (CK_RV rv = activeOperation(library, handle, OperationKind::Verify, operation); rv != CKR_OK) return rv;
    // As in verifyOneShot, the operation ends here; the parts collected by Update move along in
    // the copy.
    const Operation done = std::exchange(*operation, {});
    if (!signature && signatureLen) return CKR_ARGUMENTS_BAD;
    const Bytes claimed(signature, signature + signatureLen);
    return library.unlocked([&] { return crypto::verify(done.mechanism, done.key->get(), done.data, claimed); });
}

CK_RV generateKeyPair(Library& library, CK_SESSION_HANDLE handle, CK_MECHANISM_PTR mechanism,
                      CK_ATTRIBUTE_PTR publicTemplate, CK_ULONG publicCount, CK_ATTRIBUTE_PTR privateTemplate,
                      CK_ULONG privateCount, CK_OBJECT_HANDLE_PTR publicKey, CK_OBJECT_HANDLE_PTR privateKey) {
    if (!mechanism || !publicKey || !privateKey) return CKR_ARGUMENTS_BAD;
    Session* session = nullptr;
    if (CK_RV rv = findSession(library, handle, session); rv != CKR_OK) return rv;
    if (mechanism->mechanism != CKM_RSA_PKCS_KEY_PAIR_GEN) return CKR_MECHANISM_INVALID;
    // Public half first, private second. The references below point into this vector, so it must
    // not grow or shrink.
    std::vector<NewObject> pair(2);
    AttributeMap& publicAttributes = pair[0].attributes.get();
    AttributeMap& privateAttributes = pair[1].attributes.get();
    // The vendor's callers announce the modulus to come as CKA_MODULUS with
    // no value and its length; the generated modulus takes its place.
    std::vector<CK_ATTRIBUTE> publicEntries;
    for (CK_ULONG i = 0; publicTemplate && i < publicCount; ++i)
        if (publicTemplate[i].type != CKA_MODULUS || publicTemplate[i].pValue) publicEntries.push_back(publicTemplate[i]);
    if (CK_RV rv = parseTemplate(publicTemplate ? publicEntries.data() : nullptr, publicEntries.size(), publicAttributes);
        rv != CKR_OK)
        return rv;
    if (CK_RV rv = parseTemplate(privateTemplate, privateCount, privateAttributes); rv != CKR_OK) return rv;
    const auto bits = publicAttributes.find(CKA_MODULUS_BITS);
    if (bits == publicAttributes.end()) return CKR_TEMPLATE_INCOMPLETE;
    const CK_ULONG modulusBits = readUlong(publicAttributes, CKA_MODULUS_BITS, 0);
    const Bytes exponent = publicAttributes.count(CKA_PUBLIC_EXPONENT) ? publicAttributes[CKA_PUBLIC_EXPONENT] : Bytes{};
    for (auto [attributes, cls] : {std::pair{&publicAttributes, CKO_PUBLIC_KEY}, {&privateAttributes, CKO_PRIVATE_KEY}}) {
        // A template may leave out class and key type, but if it names them they must fit its
        // half; the class is then set in both.
        if (attributes->count(CKA_CLASS) && objectClass(*attributes) != cls) return CKR_TEMPLATE_INCONSISTENT;
        if (readUlong(*attributes, CKA_KEY_TYPE, CKK_RSA) != CKK_RSA) return CKR_TEMPLATE_INCONSISTENT;
        (*attributes)[CKA_CLASS] = ulongBytes(cls);
    }
    // Refuse what cannot be stored before spending time on the key.
    for (const NewObject& object : pair)
        if (readBool(object.attributes.get(), CKA_TOKEN, false) && !session->readWrite()) return CKR_SESSION_READ_ONLY;
    // A private key counts as private unless its template says otherwise, so by default the user
    // must be logged in.
    if (readBool(privateAttributes, CKA_PRIVATE, true) && !library.userLoggedIn(session->slotId))
        return CKR_USER_NOT_LOGGED_IN;
    AttributeMap generatedPublic;
    KeyMaterial generatedPrivate;
    // Seconds for a large key: other sessions and slot polls go on meanwhile.
    const CK_RV generated = library.unlocked(
        [&] { return crypto::generateRsaKeyPair(modulusBits, exponent, generatedPublic, generatedPrivate.get()); });
    if (generated != CKR_OK) return generated;
    // The old session pointer may be stale after the unlocked work. If the session has been
    // closed, the new key pair is dropped unstored.
    if (CK_RV rv = findSession(library, handle, session); rv != CKR_OK) return rv;
    // Generated values replace template values of the same type, so the stored key describes the
    // real one.
    for (auto& [type, value] : generatedPublic) publicAttributes[type] = value;
    for (auto& [type, value] : generatedPrivate.get()) privateAttributes[type] = value;
    // Both halves share whatever identifier and label the caller gave one of them.
    for (CK_ATTRIBUTE_TYPE shared : {CKA_ID, CKA_LABEL}) {
        // If the private template alone has CKA_ID, the public key gets it too. If both have one,
        // each keeps its own, even when they differ.
        if (!publicAttributes.count(shared) && privateAttributes.count(shared))
            publicAttributes[shared] = privateAttributes[shared];
        if (!privateAttributes.count(shared) && publicAttributes.count(shared))
            privateAttributes[shared] = publicAttributes[shared];
    }
    if (CK_RV rv = completeNewObject(publicAttributes, Origin::Generated); rv != CKR_OK) return rv;
    if (CK_RV rv = completeNewObject(privateAttributes, Origin::Generated); rv != CKR_OK) return rv;
    pair[0].handleOut = publicKey;
    pair[1].handleOut = privateKey;
    // Both halves go in through one call, so a public key is never stored without its private key.
    return storeObjects(library, *session, pair);
}

// A length of 0 succeeds without asking the engine, with or without a buffer, but still needs a
// valid session.
CK_RV generateRandom(Library& library, CK_SESSION_HANDLE handle, CK_BYTE_PTR out, CK_ULONG length) {
    Session* session = nullptr;
    if (CK_RV rv = findSession(library, handle, session); rv != CKR_OK) return rv;
    if (!out && length) return CKR_ARGUMENTS_BAD;
    return length ? crypto::randomBytes(out, length) : CKR_OK;
}

} // namespace softtoken::calls
