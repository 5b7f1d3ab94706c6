// Key blobs through the router: public, private and full private blobs
// made from OpenSSL keys, the export that gives the token key back as the
// blob it came from, the blobs that are refused (and leave nothing on the
// token), among them every public part that is no RSA key and every magic
// that is not the blob type's, the key sizes the token takes and those it
// does not, and the import of a blob encrypted for a key already on the
// token.
#include <cstring>

#include "KeyFixture.h"
#include "u16.h"

using namespace router;

namespace {

// Writes the value lowest byte first, the order in which a blob's header keeps its fields: the
// magic at 0, the bit length at 4, then the byte lengths of the exponent at 8, the modulus at 12
// and the first prime at 16. The blob must already reach to at + 4, since nothing grows here.
void SetLe32(Bytes &blob, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        blob[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reads a header field back, so the bytes 00 08 00 00 give 2048. The last byte is cast before its
// shift because a uint8_t is promoted to int, where a set top bit moved up by 24 would land in the
// sign bit.
uint32_t Le32(const Bytes &blob, std::size_t at) {
    return blob[at] | blob[at + 1] << 8 | blob[at + 2] << 16 | static_cast<uint32_t>(blob[at + 3]) << 24;
}

// The blob with another public exponent (its length in the header too).
Bytes WithExponent(Bytes blob, const Bytes &exponent) {
    // The old length has to be read before the header is rewritten, as it says how many bytes
    // behind the 24-byte header to cut out. Putting {3} in place of 01 00 01 makes the blob two
    // bytes shorter and moves the modulus from offset 27 to 25; the modulus length at 12 stays
    // right.
    const uint32_t old = Le32(blob, 8);
    blob.erase(blob.begin() + 24, blob.begin() + 24 + old);
    blob.insert(blob.begin() + 24, exponent.begin(), exponent.end());
    SetLe32(blob, 8, static_cast<uint32_t>(exponent.size()));
    return blob;
}

// The blob under another magic, its parts as they were.
Bytes WithMagic(Bytes blob, uint32_t magic) {
    SetLe32(blob, 0, magic);
    return blob;
}

// The blob with its modulus changed in place.
template <typename Change> Bytes WithModulus(Bytes blob, Change change) {
    // Points into this function's own copy, so the caller's blob stays whole. The modulus lies
    // highest byte first: the callback finds the top byte at index 0 and the lowest at size - 1.
    // It may only change bytes, as the lengths in the header are not adjusted.
    uint8_t *modulus = blob.data() + 24 + Le32(blob, 8);
    change(modulus, Le32(blob, 12));
    return blob;
}

// Key objects on the token, as the token's own tool counts them.
std::size_t KeyObjectsOnToken() {
    // Counts each place where "key" stands in the tool's status text, whatever the word belongs
    // to. The number therefore means something only when compared with another one taken the same
    // way.
    const std::string status = Token({"status"});
    std::size_t count = 0;
    for (std::size_t at = status.find("key"); at != std::string::npos; at = status.find("key", at + 1))
        ++count;
    return count;
}

} // namespace

// Follows one public key through both kinds of import, with a name and without. OpenSSL keeps the
// private half, so it can judge the token's key independently of what the export says.
TEST_F(KeyTest, PublicBlobsBecomePublicKeysAndExportAsImported) {
    RunInChild([] {
        Ksp k;
        Ksp::AnswerPinDialog();
        const Pkey pair = NewRsaKey(2048);
        const Bytes blob = BlobOf(pair.get(), BCRYPT_RSAPUBLIC_MAGIC);
        NameParams name({u"X"});
        NCRYPT_KEY_HANDLE key = 0;
        ASSERT_EQ(Import(k, u"RSAPUBLICBLOB", blob, key, &name.desc), 0);
        EXPECT_EQ(JournalLines("C_Logout").size(), 1u) << "an import ends with a logout";
        // The token keeps the exponent in four bytes; the export gives it
        // in its shortest form, as the blob came.
        ASSERT_EQ(blob.size(), 283u);
        // The 283 bytes are 24 of header, 3 of exponent (01 00 01) and 256 of modulus. An export
        // that passed on the four stored exponent bytes would have 284 and fail the comparison
        // below.
        const Bytes exported = k.Export(key);
        EXPECT_EQ(exported, blob);
        EXPECT_EQ(EVP_PKEY_eq(PublicKeyOfBlob(exported).get(), pair.get()), 1);
        // Encrypting through the imported handle and decrypting with OpenSSL's private half shows
        // that the key object itself works, which equal exported bytes alone would not.
        const Bytes secret{7, 7, 7};
        Bytes sealed;
        ASSERT_EQ(k.Crypt(true, key, secret, sealed), 0);
        EXPECT_EQ(DecryptPkcs1(pair.get(), sealed), secret);
        EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
        // Listed after a new enumeration, under its 64-byte identifier.
        const auto names = k.Enumerate();
        // An assertion that stops the test here, because names[0] is read next and must exist.
        ASSERT_EQ(names.size(), 1u);
        NCRYPT_KEY_HANDLE opened = 0;
        ASSERT_EQ(k.t.OpenKey(k.h, &opened, names[0].c_str(), 0, 0), 0);
        EXPECT_EQ(ksp::AsKey(opened)->cbKeyId, 64u);
        EXPECT_EQ(k.t.FreeKey(k.h, opened), 0);

        // Without a name: a session object, made without a dialog.
        const int dialogs = Ksp::DialogsShown();
        // The dialog count is compared with the one taken just before, not with zero, because the
        // named import above had its own login.
        NCRYPT_KEY_HANDLE unnamed = 0;
        ASSERT_EQ(Import(k, u"RSAPUBLICBLOB", blob, unnamed), 0);
        EXPECT_EQ(Ksp::DialogsShown(), dialogs);
        EXPECT_EQ(k.Enumerate().size(), 1u) << "the session object is not a token key";
        EXPECT_EQ(k.t.FreeKey(k.h, unnamed), 0);
    });
}

// Imports the same private blob twice: once ready for use at once, and once held back by
// NCRYPT_DO_NOT_FINALIZE_FLAG, where the handle exists but signs only after FinalizeKey.
TEST_F(KeyTest, FullPrivateBlobsSignForOpenSslAndCanWaitForFinalization) {
    RunInChild([] {
        Ksp k;
        Ksp::AnswerPinDialog();
        const Pkey pair = NewRsaKey(1024);
        const Bytes blob = BlobOf(pair.get(), BCRYPT_RSAFULLPRIVATE_MAGIC);
        NameParams name({u"first", u"Imported"}); // the last name wins
        NCRYPT_KEY_HANDLE key = 0;
        ASSERT_EQ(Import(k, u"RSAPRIVATEBLOB", blob, key, &name.desc), 0);
        EXPECT_EQ(std::u16string(ksp::AsKey(key)->pszKeyName), u"Imported");
        EXPECT_EQ(JournalLines("C_Logout").size(), 1u);
        const Bytes hash = Digest("SHA256", "imported");
        Bytes signature;
        ASSERT_EQ(k.Sign(key, hash, signature), 0) << "logs in again from the cache";
        EXPECT_TRUE(VerifiesWithDigest(pair.get(), "SHA256", hash, signature));
        // The import logged out, yet the signature needed no second dialog: one PIN entry serves
        // both.
        EXPECT_EQ(Ksp::DialogsShown(), 1);
        EXPECT_EQ(EVP_PKEY_eq(PublicKeyOfBlob(k.Export(key)).get(), pair.get()), 1);
        EXPECT_EQ(k.t.FreeKey(k.h, key), 0);

        NCRYPT_KEY_HANDLE waiting = 0;
        ASSERT_EQ(Import(k, u"RSAPRIVATEBLOB", blob, waiting, nullptr, NCRYPT_DO_NOT_FINALIZE_FLAG), 0);
        EXPECT_EQ(k.Sign(waiting, hash, signature), NTE_BAD_KEY_STATE);
        // Tried while the key still waits, the state in which a created key does accept a length.
        // The blob holds 1024 bits, so 2048 would contradict it; the refusal must also leave the
        // key fit to be finalized below.
        DWORD length = 2048;
        EXPECT_EQ(k.t.SetKeyProperty(k.h, waiting, u"Length", reinterpret_cast<PBYTE>(&length), 4, 0),
                  NTE_BAD_KEY_STATE)
            << "an imported key keeps its blob's length";
        ASSERT_EQ(k.t.FinalizeKey(k.h, waiting, 0), 0);
        ASSERT_EQ(k.Sign(waiting, hash, signature), 0);
        EXPECT_TRUE(VerifiesWithDigest(pair.get(), "SHA256", hash, signature));
        EXPECT_EQ(k.t.FreeKey(k.h, waiting), 0);
    });
}

// Each case spoils one thing in a blob or its call and names the exact status expected. Two
// separate checks then show that nothing was left behind: the journal inside the child, and the
// token tool's count outside it.
TEST_F(KeyTest, MalformedBlobsAreRefusedAndLeaveNothingOnTheToken) {
    const std::size_t before = KeyObjectsOnToken();
    RunInChild([] {
        Ksp k;
        Ksp::AnswerPinDialog();
        const Pkey pair = NewRsaKey(1024);
        const Bytes full = BlobOf(pair.get(), BCRYPT_RSAFULLPRIVATE_MAGIC);
        const Bytes pub = BlobOf(pair.get(), BCRYPT_RSAPUBLIC_MAGIC);
        Bytes wrapped = full, lying = pub, fiveByteExponent = pub, shortPrimes = full;
        // Chosen so that a sum in 32 bits would wrap: 24 + 3 + 0xFFFFFFF0 comes out as 11, and
        // with the 448 bytes of private parts as 459. That is less than the blob's real 603 bytes,
        // so a check on the wrapped sum would let it through.
        SetLe32(wrapped, 12, 0xFFFFFFF0);
        SetLe32(lying, 4, 4096); // the modulus stays 128 bytes
        SetLe32(fiveByteExponent, 8, 5);
        // Leading zeros keep the value at 65537 and the blob's size in step with its header. Only
        // the width of five bytes is left to object to, hence NTE_NOT_SUPPORTED and not
        // NTE_BAD_DATA.
        fiveByteExponent.insert(fiveByteExponent.begin() + 24, {0, 0});
        SetLe32(shortPrimes, 16, 1000);
        // No exponent at all, and no modulus (with a bit length of 0).
        Bytes noExponent = pub, noModulus = pub;
        // The low byte of the length field is enough, since the exponent is far shorter than 256
        // bytes.
        const uint32_t exponentBytes = pub[8];
        SetLe32(noExponent, 8, 0);
        noExponent.erase(noExponent.begin() + 24, noExponent.begin() + 24 + exponentBytes);
        SetLe32(noModulus, 4, 0);
        // Bit length and byte length are both zero and the modulus bytes are cut off below, so the
        // header agrees with itself and with the size. The refusal has to come from the missing
        // modulus, not from a mismatch.
        SetLe32(noModulus, 12, 0);
        noModulus.resize(24 + exponentBytes);
        // Magics of elliptic-curve blobs ("ECS1", "ECS2") and four bytes
        // that name nothing.
        constexpr uint32_t kEcPublicMagic = 0x31534345, kEcPrivateMagic = 0x32534345, kNoMagic = 0x5A17C0DE;
        struct Case {
            const char *what;
            const char16_t *type;
            Bytes blob;
            DWORD flags;
            SECURITY_STATUS expected;
        };
        // The expected codes tell the stages apart: NTE_INTERNAL_ERROR where the blob is too short
        // for its header or the lengths it announces, NTE_BAD_DATA where the lengths fit but the
        // magic or the public values do not, and NTE_NOT_SUPPORTED for types, scopes and widths
        // that are not taken.
        const Case cases[] = {
            {"ECC blob type", u"ECCPUBLICBLOB", pub, 0, NTE_NOT_SUPPORTED},
            {"machine key", u"RSAPUBLICBLOB", pub, NCRYPT_MACHINE_KEY_FLAG, NTE_NOT_SUPPORTED},
            {"unknown flag", u"RSAPUBLICBLOB", pub, 0x1000, NTE_BAD_FLAGS},
            {"shorter than a header", u"RSAPUBLICBLOB", Bytes(pub.begin(), pub.begin() + 20), 0, NTE_INTERNAL_ERROR},
            {"lengths past the end", u"RSAPRIVATEBLOB", Bytes(full.begin(), full.end() - 1), 0, NTE_INTERNAL_ERROR},
            {"wrapped lengths", u"RSAPRIVATEBLOB", wrapped, 0, NTE_INTERNAL_ERROR},
            {"primes past the end", u"RSAPRIVATEBLOB", shortPrimes, 0, NTE_INTERNAL_ERROR},
            {"bit length not the modulus's", u"RSAPUBLICBLOB", lying, 0, NTE_BAD_DATA},
            {"five-byte exponent", u"RSAPUBLICBLOB", fiveByteExponent, 0, NTE_NOT_SUPPORTED},
            {"zero-length exponent", u"RSAPUBLICBLOB", noExponent, 0, NTE_BAD_DATA},
            {"zero-length modulus", u"RSAPUBLICBLOB", noModulus, 0, NTE_BAD_DATA},
            {"private blob without the full parts", u"RSAPRIVATEBLOB", BlobOf(pair.get(), BCRYPT_RSAPRIVATE_MAGIC), 0,
             NTE_INTERNAL_ERROR},
            {"full private blob type, which is only exported", u"RSAFULLPRIVATEBLOB", full, 0, NTE_NOT_SUPPORTED},
            // The magic is the blob type's, whatever the parts would allow.
            {"public blob, magic 0", u"RSAPUBLICBLOB", WithMagic(pub, 0), 0, NTE_BAD_DATA},
            {"public blob, magic RSA2", u"RSAPUBLICBLOB", WithMagic(pub, BCRYPT_RSAPRIVATE_MAGIC), 0, NTE_BAD_DATA},
            {"public blob, magic RSA3 (announcing parts it lacks)", u"RSAPUBLICBLOB",
             WithMagic(pub, BCRYPT_RSAFULLPRIVATE_MAGIC), 0, NTE_BAD_DATA},
            {"public blob, elliptic-curve magic", u"RSAPUBLICBLOB", WithMagic(pub, kEcPublicMagic), 0, NTE_BAD_DATA},
            {"public blob, four other bytes", u"RSAPUBLICBLOB", WithMagic(pub, kNoMagic), NCRYPT_NO_KEY_VALIDATION,
             NTE_BAD_DATA},
            {"private blob, magic 0", u"RSAPRIVATEBLOB", WithMagic(full, 0), 0, NTE_BAD_DATA},
            {"private blob, magic RSA1", u"RSAPRIVATEBLOB", WithMagic(full, BCRYPT_RSAPUBLIC_MAGIC), 0, NTE_BAD_DATA},
            {"private blob, elliptic-curve magic", u"RSAPRIVATEBLOB", WithMagic(full, kEcPrivateMagic), 0,
             NTE_BAD_DATA},
            {"private blob, four other bytes", u"RSAPRIVATEBLOB", WithMagic(full, kNoMagic), NCRYPT_NO_KEY_VALIDATION,
             NTE_BAD_DATA},
        };
        for (const Case &c : cases) {
            NCRYPT_KEY_HANDLE key = 0;
            EXPECT_EQ(Import(k, c.type, c.blob, key, nullptr, c.flags), c.expected) << c.what;
            EXPECT_EQ(key, 0u) << c.what;
        }
        NCRYPT_KEY_HANDLE key = 0;
        // These calls go to ImportKey directly to pass a null handle pointer, a null blob and a
        // zero size. Ten bytes are also less than a header, yet the first two calls expect
        // NTE_INVALID_PARAMETER, so the arguments must be checked before the blob is read.
        Bytes data = pub;
        EXPECT_EQ(k.t.ImportKey(k.h, 0, u"RSAPUBLICBLOB", nullptr, nullptr, data.data(), 10, 0), NTE_INVALID_PARAMETER);
        EXPECT_EQ(k.t.ImportKey(k.h, 0, u"RSAPUBLICBLOB", nullptr, &key, nullptr, 10, 0), NTE_INVALID_PARAMETER);
        EXPECT_EQ(k.t.ImportKey(k.h, 0, u"RSAPUBLICBLOB", nullptr, &key, data.data(), 0, 0), NTE_INVALID_PARAMETER);
        NameParams unterminated({u"abc"}, false);
        EXPECT_EQ(Import(k, u"RSAPUBLICBLOB", pub, key, &unterminated.desc), NTE_INVALID_PARAMETER);
        EXPECT_TRUE(JournalLines("C_CreateObject").empty()) << "nothing was made";
    });
    // Counted after the child has finished, so an object that outlived its session would show up
    // here.
    EXPECT_EQ(KeyObjectsOnToken(), before);
}

// Runs ten kinds of damage through three kinds of blob with two flag values, 60 imports in all.
// NCRYPT_NO_KEY_VALIDATION must make no difference, as it does not cover the public part.
TEST_F(KeyTest, APublicPartThatIsNoRsaKeyIsRefusedInEveryBlobWithOrWithoutValidation) {
    RunInChild([] {
        Ksp k;
        Ksp::AnswerPinDialog();
        const Pkey pair = NewRsaKey(1024);
        struct Damage {
            const char *what;
            // A plain function pointer, so the lambdas in the table must capture nothing.
            Bytes (*apply)(const Bytes &);
        };
        // An RSA exponent is odd and at least 3, and a modulus, as a product of odd primes, is odd
        // too. The four-byte forms of 0 and 1 make sure the value is judged and not its length.
        // Clearing the top bit with 0x7F leaves at most 1023 bits while the header still says
        // 1024.
        const Damage damages[] = {
            {"exponent 0", [](const Bytes &b) { return WithExponent(b, {0}); }},
            {"exponent 1", [](const Bytes &b) { return WithExponent(b, {1}); }},
            {"exponent 2", [](const Bytes &b) { return WithExponent(b, {2}); }},
            {"exponent 00000000", [](const Bytes &b) { return WithExponent(b, {0, 0, 0, 0}); }},
            {"exponent 00000001", [](const Bytes &b) { return WithExponent(b, {0, 0, 0, 1}); }},
            {"even exponent 65536", [](const Bytes &b) { return WithExponent(b, {1, 0, 0}); }},
            {"all-zero modulus",
             [](const Bytes &b) { return WithModulus(b, [](uint8_t *n, uint32_t size) { std::memset(n, 0, size); }); }},
            {"even modulus", [](const Bytes &b) { return WithModulus(b, [](uint8_t *n, uint32_t size) { n[size - 1] &= 0xFE; }); }},
            {"top byte zero", [](const Bytes &b) { return WithModulus(b, [](uint8_t *n, uint32_t) { n[0] = 0; }); }},
            {"one bit short", [](const Bytes &b) { return WithModulus(b, [](uint8_t *n, uint32_t) { n[0] &= 0x7F; }); }},
        };
        struct Kind {
            const char *what;
            const char16_t *type;
            uint32_t magic;
        };
        // The middle kind lacks the full private parts, which alone earns NTE_INTERNAL_ERROR in
        // the test of malformed blobs. Here NTE_BAD_DATA is expected for it, so the public part
        // has to be checked before the missing parts are noticed.
        const Kind kinds[] = {{"public", u"RSAPUBLICBLOB", BCRYPT_RSAPUBLIC_MAGIC},
                              {"private", u"RSAPRIVATEBLOB", BCRYPT_RSAPRIVATE_MAGIC},
                              {"full private", u"RSAPRIVATEBLOB", BCRYPT_RSAFULLPRIVATE_MAGIC}};
        for (const Kind &kind : kinds)
            for (const Damage &d : damages)
                for (DWORD flags : {DWORD(0), DWORD(NCRYPT_NO_KEY_VALIDATION)}) {
                    const std::string what =
                        std::string(d.what) + " in a " + kind.what + " blob, flags " + std::to_string(flags);
                    NCRYPT_KEY_HANDLE key = 0;
                    EXPECT_EQ(Import(k, kind.type, d.apply(BlobOf(pair.get(), kind.magic)), key, nullptr, flags),
                              NTE_BAD_DATA)
                        << what;
                    EXPECT_EQ(key, 0u) << what;
                }
        EXPECT_TRUE(JournalLines("C_CreateObject").empty()) << "nothing was made";
        EXPECT_EQ(Ksp::DialogsShown(), 0) << "refused before the login";
    });
}

TEST_F(KeyTest, ExponentThreeAtTheSmallestAndLargestSizesIsAccepted) {
    RunInChild([] {
        Ksp k;
        Ksp::AnswerPinDialog();
        // The smallest and the largest size the software token takes.
        const Pkey smallest = NewRsaKey(1024, 3), largest = NewRsaKey(4096, 3);
        ASSERT_TRUE(smallest && largest);
        NameParams name({u"Three"});
        NCRYPT_KEY_HANDLE key = 0;
        const Bytes smallBlob = BlobOf(smallest.get(), BCRYPT_RSAPUBLIC_MAGIC);
        ASSERT_EQ(Import(k, u"RSAPUBLICBLOB", smallBlob, key, &name.desc), 0);
        // An exponent of 3 takes one byte, so this blob has 24 + 1 + 128 = 153 bytes, and the
        // export must drop three leading zeros from the stored form.
        EXPECT_EQ(k.Export(key), smallBlob);
        EXPECT_EQ(k.t.FreeKey(k.h, key), 0);

        ASSERT_EQ(Import(k, u"RSAPRIVATEBLOB", BlobOf(largest.get(), BCRYPT_RSAFULLPRIVATE_MAGIC), key, &name.desc), 0);
        // The key came in as a full private blob, but the export gives only its public part, so it
        // is compared with a public blob of the same pair.
        EXPECT_EQ(k.Export(key), BlobOf(largest.get(), BCRYPT_RSAPUBLIC_MAGIC));
        const Bytes hash = Digest("SHA256", "exponent three");
        Bytes signature;
        ASSERT_EQ(k.Sign(key, hash, signature), 0);
        EXPECT_TRUE(VerifiesWithDigest(largest.get(), "SHA256", hash, signature));
        EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
    });
}

TEST_F(KeyTest, APrivateBlobWhosePartsDoNotFormAKeyIsRefusedUnlessValidationIsOff) {
    RunInChild([] {
        Ksp k;
        Ksp::AnswerPinDialog();
        const Pkey pair = NewRsaKey(1024);
        const Bytes full = BlobOf(pair.get(), BCRYPT_RSAFULLPRIVATE_MAGIC);
        // The parts behind the header: exponent, modulus, then five parts of
        // 64 bytes (p, q, dp, dq, qinv) and the private exponent.
        const std::size_t modulus = 24 + std::size_t{full[8]}, prime1 = modulus + 128;
        struct Damage {
            const char *what;
            std::size_t at;
        };
        // With a three-byte exponent the modulus starts at 27 and prime 1 at 155. Each further
        // part is 64 bytes on, so the coefficient starts at 155 + 4 * 64 = 411 and the private
        // exponent at 475, ending at 603.
        const Damage damages[] = {{"prime 1", prime1 + 10},          {"exponent 2", prime1 + 3 * 64 + 5},
                                  {"coefficient", prime1 + 4 * 64 + 7}, {"private exponent", prime1 + 5 * 64 + 9},
                                  {"modulus", modulus + 20}};
        for (const Damage &d : damages) {
            Bytes damaged = full;
            // Flipping a bit always changes the byte, whatever it held. In the modulus, byte 20 is
            // neither the first nor the last, so it stays odd and 1024 bits long: only a
            // comparison with the private parts can find the damage.
            damaged[d.at] ^= 0x40;
            NCRYPT_KEY_HANDLE key = 0;
            EXPECT_EQ(Import(k, u"RSAPRIVATEBLOB", damaged, key), NTE_BAD_DATA) << d.what;
            EXPECT_EQ(key, 0u) << d.what;
        }
        EXPECT_TRUE(JournalLines("C_CreateObject").empty()) << "nothing was made";
        EXPECT_EQ(Ksp::DialogsShown(), 0) << "refused before the login";

        // The caller may take the blob as it is.
        Bytes damaged = full;
        damaged[prime1 + 4 * 64 + 7] ^= 0x40;
        NCRYPT_KEY_HANDLE key = 0;
        ASSERT_EQ(Import(k, u"RSAPRIVATEBLOB", damaged, key, nullptr, NCRYPT_NO_KEY_VALIDATION), 0);
        // The journal held no such line until now, so both objects come from this one import.
        EXPECT_EQ(JournalLines("C_CreateObject").size(), 2u);
        EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
        // The counterpart to the refusals above: with the check switched on again, the undamaged
        // blob is accepted, so it was the flipped bit that was refused.
        ASSERT_EQ(Import(k, u"RSAPRIVATEBLOB", full, key), 0) << "a sound blob passes the check";
        EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
    });
}

TEST_F(KeyTest, ImportsTakeEverySizeTheTokenOffersAndRefuseTheOthersAtOnce) {
    RunInChild([] {
        Ksp k;
        Ksp::AnswerPinDialog();
        // This key is created only to ask for its "Lengths" property and is freed without being
        // finalized. The range comes from the token, so the sizes below are tested against what it
        // reports.
        NCRYPT_KEY_HANDLE prepared = k.Create(u"Sizes");
        NCRYPT_SUPPORTED_LENGTHS offered{};
        DWORD size = 0;
        ASSERT_EQ(k.t.GetKeyProperty(k.h, prepared, u"Lengths", reinterpret_cast<PBYTE>(&offered), sizeof offered,
                                     &size, 0),
                  0);
        EXPECT_EQ(k.t.FreeKey(k.h, prepared), 0);
        const auto isOffered = [&offered](DWORD bits) {
            return bits >= offered.dwMinLength && bits <= offered.dwMaxLength && bits % offered.dwIncrement == 0;
        };
        // Sizes between the usual ones: public and full private blobs import
        // and the private key signs for OpenSSL.
        for (DWORD bits : {1536u, 3072u}) {
            ASSERT_TRUE(isOffered(bits)) << bits;
            const Pkey pair = NewRsaKey(static_cast<int>(bits));
            NCRYPT_KEY_HANDLE key = 0;
            NameParams name({u"Sized"});
            ASSERT_EQ(Import(k, u"RSAPUBLICBLOB", BlobOf(pair.get(), BCRYPT_RSAPUBLIC_MAGIC), key, &name.desc), 0)
                << bits;
            EXPECT_EQ(k.Export(key), BlobOf(pair.get(), BCRYPT_RSAPUBLIC_MAGIC)) << bits;
            // Deleted and not just freed, so that the private import below does not meet a key
            // already named "Sized".
            EXPECT_EQ(k.t.DeleteKey(k.h, key, 0), 0);
            ASSERT_EQ(Import(k, u"RSAPRIVATEBLOB", BlobOf(pair.get(), BCRYPT_RSAFULLPRIVATE_MAGIC), key, &name.desc),
                      0)
                << bits;
            const Bytes hash = Digest("SHA256", "sized");
            Bytes signature;
            ASSERT_EQ(k.Sign(key, hash, signature), 0) << bits;
            EXPECT_TRUE(VerifiesWithDigest(pair.get(), "SHA256", hash, signature)) << bits;
            EXPECT_EQ(k.t.DeleteKey(k.h, key, 0), 0);
        }
        // A size the token does not take is refused by the import, not by
        // the key's first use: below the smallest, and between two steps.
        Token({"journal", "--clear"});
        // The journal was cleared just before, because the accepted imports above also wrote
        // C_CreateObject lines and the check at the end expects none. With a minimum of 1024 the
        // first size is 512.
        for (DWORD bits : {offered.dwMinLength / 2, offered.dwMinLength + offered.dwIncrement / 2}) {
            // Guards the arithmetic above: with an increment of 1, half of it would be 0 and the
            // second size would be the minimum itself, which the token takes.
            ASSERT_FALSE(isOffered(bits)) << bits;
            const Pkey pair = NewRsaKey(static_cast<int>(bits));
            // With the flag that puts off finalization, the size must still be refused by the
            // import and not later by FinalizeKey.
            for (DWORD flags : {DWORD(0), DWORD(NCRYPT_DO_NOT_FINALIZE_FLAG)}) {
                NCRYPT_KEY_HANDLE key = 0;
                EXPECT_EQ(Import(k, u"RSAPRIVATEBLOB", BlobOf(pair.get(), BCRYPT_RSAFULLPRIVATE_MAGIC), key, nullptr,
                                 flags),
                          NTE_NOT_SUPPORTED)
                    << bits << " flags " << flags;
                EXPECT_EQ(key, 0u);
            }
            NCRYPT_KEY_HANDLE key = 0;
            EXPECT_EQ(Import(k, u"RSAPUBLICBLOB", BlobOf(pair.get(), BCRYPT_RSAPUBLIC_MAGIC), key), NTE_NOT_SUPPORTED)
                << bits;
            EXPECT_EQ(key, 0u);
        }
        EXPECT_TRUE(JournalLines("C_CreateObject").empty()) << "nothing was made";
    });
}

TEST_F(KeyTest, ExportRefusals) {
    RunInChild([] {
        Ksp k;
        Ksp::AnswerPinDialog();
        NCRYPT_KEY_HANDLE key = k.Generate(u"E");
        DWORD size = 0;
        for (const char16_t *type : {u"RSAFULLPRIVATEBLOB", u"RSAPRIVATEBLOB", u"ECCPUBLICBLOB"})
            EXPECT_EQ(k.t.ExportKey(k.h, key, 0, type, nullptr, nullptr, 0, &size, 0), NTE_NOT_SUPPORTED);
        EXPECT_EQ(k.t.ExportKey(k.h, key, key, u"RSAPUBLICBLOB", nullptr, nullptr, 0, &size, 0), NTE_NOT_SUPPORTED);
        EXPECT_EQ(k.t.ExportKey(k.h, key, 0, u"RSAPUBLICBLOB", nullptr, nullptr, 0, &size, 0x1), NTE_BAD_FLAGS);
        // A null buffer asks only for the size: 24 bytes of header, 3 of exponent and 128 of
        // modulus, 155 in all.
        ASSERT_EQ(k.t.ExportKey(k.h, key, 0, u"RSAPUBLICBLOB", nullptr, nullptr, 0, &size, 0), 0);
        EXPECT_EQ(size, 24u + 3 + 128);
        // One byte too few, filled with 0xEE, and a result length preset to 77: both marks must
        // survive the refused call, which shows that neither was written, not even in part.
        Bytes out(size - 1, 0xEE);
        DWORD kept = 77;
        EXPECT_EQ(k.t.ExportKey(k.h, key, 0, u"RSAPUBLICBLOB", nullptr, out.data(), size - 1, &kept, 0),
                  NTE_BUFFER_TOO_SMALL);
        EXPECT_EQ(kept, 77u) << "the result length is left as it was";
        EXPECT_EQ(out, Bytes(size - 1, 0xEE)) << "nothing written";
        EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
    });
}

// The token key's public half encrypts the blob outside the token, and the import is then given
// that key's handle to open it. The first 8 bytes, magic and bit length, stay in the clear.
TEST_F(KeyTest, ABlobEncryptedForATokenKeyIsImported) {
    RunInChild([] {
        Ksp k;
        Ksp::AnswerPinDialog();
        NCRYPT_KEY_HANDLE importKey = k.Create(u"Wrapper");
        // Set before FinalizeKey, while the length can still be changed. A 1024-bit key would be
        // too small: PKCS #1 v1.5 padding takes 11 bytes, which leaves 117 for data.
        DWORD length = 2048;
        ASSERT_EQ(k.t.SetKeyProperty(k.h, importKey, u"Length", reinterpret_cast<PBYTE>(&length), 4, 0), 0);
        ASSERT_EQ(k.t.FinalizeKey(k.h, importKey, 0), 0);
        const Pkey wrapper = PublicKeyOfBlob(k.Export(importKey));
        // A 1024-bit public blob: what follows its first 8 bytes fits one
        // PKCS #1 block of the 2048-bit import key.
        const Pkey small = NewRsaKey(1024);
        const Bytes plain = BlobOf(small.get(), BCRYPT_RSAPUBLIC_MAGIC);
        Bytes wrapped(plain.begin(), plain.begin() + 8);
        // The blob's 155 bytes less the 8 clear ones leave 147 to encrypt, within the 256 - 11 =
        // 245 that one block holds. The result is 256 bytes, so the wrapped blob has 264.
        const Bytes sealed = EncryptPkcs1(wrapper.get(), Bytes(plain.begin() + 8, plain.end()));
        wrapped.insert(wrapped.end(), sealed.begin(), sealed.end());
        NCRYPT_KEY_HANDLE key = 0;
        ASSERT_EQ(Import(k, u"RSAPUBLICBLOB", wrapped, key, nullptr, 0, importKey), 0);
        EXPECT_EQ(EVP_PKEY_eq(PublicKeyOfBlob(k.Export(key)).get(), small.get()), 1);
        EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
        // Six bytes do not even fill the clear part, so this is refused as a bad argument before
        // there is anything to decrypt.
        EXPECT_EQ(Import(k, u"RSAPUBLICBLOB", Bytes(wrapped.begin(), wrapped.begin() + 6), key, nullptr, 0, importKey),
                  NTE_INVALID_PARAMETER)
            << "no encrypted part after the clear bytes";
        EXPECT_EQ(k.t.FreeKey(k.h, importKey), 0);
    });
}
