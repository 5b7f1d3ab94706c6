// Keys encrypted at rest: PIN-derived keys, token keys, sealed values.

#include "Crypto.h"
#include "LibraryContext.h"
#include "OsslPtr.h"
#include "PinDerivation.h"

#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>

namespace softtoken::crypto {

using namespace detail;

namespace {

// A sealed value is the nonce, the ciphertext, then the tag, so it is 28 bytes longer than its
// plaintext: a 32-byte key seals to 60.
constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;

using CipherCtxPtr = OsslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using CipherPtr = OsslPtr<EVP_CIPHER, EVP_CIPHER_free>;

// Fetched once and never freed. A null from a failed first fetch is kept too, so callers test
// contextReady() before calling this.
const EVP_CIPHER* aesGcm() {
    static CipherPtr* cipher = new CipherPtr(EVP_CIPHER_fetch(libraryContext(), "AES-256-GCM", nullptr));
    return cipher->get();
}

// A separate key for each use of the derived secret.
bool expand(const Secret& master, const char* purpose, Bytes& out) {
    out.assign(kKeyBytes, 0);
    unsigned int length = 0;
    return HMAC(sha256(), master.get().data(), int(master.get().size()),
                reinterpret_cast<const unsigned char*>(purpose), std::strlen(purpose), out.data(), &length) &&
           length == kKeyBytes;
}

// Least significant byte first on any host: 0x0102 gives 02 01 and six zeros. Values already
// sealed open only while this order stays the same.
Bytes labelBytes(std::uint64_t label) {
    Bytes out(sizeof label);
    for (size_t i = 0; i < sizeof label; ++i) out[i] = std::uint8_t(label >> (8 * i));
    return out;
}

} // namespace

Bytes newPinSalt() {
    Bytes salt(kPinSaltBytes);
    return randomBytes(salt.data(), salt.size()) == CKR_OK ? salt : Bytes{};
}

// Runs the PIN derivation once and expands it under two purpose strings, so the check value does
// not reveal the wrapping key. Changing either string changes its output for every PIN. After a
// false return, `out` may be partly filled.
bool derivePinKeys(const CK_BYTE* pin, CK_ULONG length, const Bytes& salt, PinKeys& out) {
    ErrorMark mark;
    Secret master;
    if (!derivePin(pin, length, salt, master.get())) return false;
    return expand(master, "vexotoken PIN check", out.check) &&
           expand(master, "vexotoken token key wrapping", out.wrappingKey.get());
}

// Gives the derivation's output directly, without expand(), so it differs from the `check` of
// derivePinKeys().
bool legacyPinCheck(const CK_BYTE* pin, CK_ULONG length, const Bytes& salt, Bytes& out) {
    ErrorMark mark;
    return derivePin(pin, length, salt, out);
}

// Two empty values do not match, so a check that was never filled in cannot pass.
bool checksMatch(const Bytes& a, const Bytes& b) {
    return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool makeTokenKey(Secret& out) {
    Secret key(Bytes(kKeyBytes, 0));
    if (randomBytes(key.get().data(), kKeyBytes) != CKR_OK) return false;
    out = std::move(key);
    return true;
}

// Returns an empty result on failure; even an empty plaintext seals to 28 bytes. The label is
// authenticated but not stored, so unseal() needs the same one.
Bytes seal(const Secret& key, std::uint64_t label, const Bytes& plain) {
    ErrorMark mark;
    if (key.get().size() != kKeyBytes || !contextReady() || !aesGcm() || plain.size() > INT_MAX - 64) return {};
    Bytes out(kNonceBytes + plain.size() + kTagBytes);
    const Bytes aad = labelBytes(label);
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int length = 0, finalLength = 0;
    // The nonce goes straight into the front of `out` and is read from there as the IV. It must be
    // new for each call, since GCM fails if one repeats under a key.
    if (randomBytes(out.data(), kNonceBytes) != CKR_OK || !ctx ||
        EVP_EncryptInit_ex2(ctx.get(), aesGcm(), key.get().data(), out.data(), nullptr) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &length, aad.data(), int(aad.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), out.data() + kNonceBytes, &length, plain.data(), int(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + kNonceBytes + length, &finalLength) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTagBytes),
                            out.data() + kNonceBytes + plain.size()) != 1)
        return {};
    return out;
}

bool unseal(const Secret& key, std::uint64_t label, const Bytes& sealed, Bytes& plain) {
    ErrorMark mark;
    if (key.get().size() != kKeyBytes || sealed.size() < kNonceBytes + kTagBytes || !contextReady() || !aesGcm())
        return false;
    // Cannot wrap around, as shorter input was refused above; exactly 28 bytes gives an empty
    // plaintext.
    const size_t size = sealed.size() - kNonceBytes - kTagBytes;
    Bytes out(size);
    const Bytes aad = labelBytes(label);
    Bytes tag(sealed.end() - kTagBytes, sealed.end());
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int length = 0, finalLength = 0;
    // The tag is only checked in the final step, so it must be set before that.
    const bool ok = ctx && EVP_DecryptInit_ex2(ctx.get(), aesGcm(), key.get().data(), sealed.data(), nullptr) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), nullptr, &length, aad.data(), int(aad.size())) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), out.data(), &length, sealed.data() + kNonceBytes, int(size)) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagBytes), tag.data()) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), out.data() + length, &finalLength) == 1;
    // By now `out` may hold decrypted bytes that failed authentication, so they are wiped; `plain`
    // keeps its old value.
    if (!ok) {
        wipe(out);
        return false;
    }
    wipe(plain);
    plain = std::move(out);
    return true;
}

} // namespace softtoken::crypto
