// The RSA operations and the key properties through the router, every
// signature and encryption checked by OpenSSL against the key's exported
// public blob (or, for an imported key, its known private key).
#include <algorithm>
#include <cstring>

#include "KeyFixture.h"
#include "u16.h"

using namespace router;

namespace {

// The DigestInfo prefixes of PKCS #1 v2.1 (RFC 3447, 9.2 note 1).
const std::string kMd5Prefix = "3020300c06082a864886f70d020505000410";
const std::string kSha1Prefix = "3021300906052b0e03021a05000414";
const std::string kSha256Prefix = "3031300d060960864801650304020105000420";
const std::string kSha512Prefix = "3051300d060960864801650304020305000440";

// The first argument is taken by value, so the result grows in a copy and the caller's bytes stay
// as they were; the constants and digests can be used again in later cases.
Bytes Concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// Signs inputs of every accepted shape, recovers with the exported public key what each signature
// covers, and compares it with the expected bytes. The refusals follow at the end, on the same key
// and the same login.
TEST_F(KeyTest, SignaturesCoverTheDigestInfoAndVerify) {
    RunInChild([] {
        Ksp k;
        Ksp::AnswerPinDialog();
        NCRYPT_KEY_HANDLE key = k.Generate(u"S");
        const Pkey pub = PublicKeyOfBlob(k.Export(key));
        ASSERT_NE(pub, nullptr);
        struct Case {
            Bytes input;
            Bytes covered; // what the signature must cover
        };
        // Digests of one message, 16, 20, 32 and 64 bytes long. With the encoded forms (35, 51 and
        // 83 bytes) and the 36-byte MD5+SHA-1 pair, the inputs all differ in length. The pair and
        // the encoded SHA-1 lie only one byte apart.
        const Bytes md5 = Digest("MD5", "m"), sha1 = Digest("SHA1", "m"), sha256 = Digest("SHA256", "m"),
                    sha512 = Digest("SHA512", "m");
        const Bytes encodedSha256 = Concat(FromHex(kSha256Prefix), sha256);
        const Case cases[] = {
            {md5, Concat(FromHex(kMd5Prefix), md5)},
            {sha1, Concat(FromHex(kSha1Prefix), sha1)},
            {sha256, encodedSha256},
            {sha512, Concat(FromHex(kSha512Prefix), sha512)},
            // Encoded DigestInfo and the TLS MD5+SHA-1 pair are signed as given.
            {Concat(FromHex(kSha1Prefix), sha1), Concat(FromHex(kSha1Prefix), sha1)},
            {encodedSha256, encodedSha256},
            {Concat(md5, sha1), Concat(md5, sha1)},
            {Concat(FromHex(kSha512Prefix), sha512), Concat(FromHex(kSha512Prefix), sha512)},
        };
        for (const Case &c : cases) {
            Bytes signature;
            // The input's length is enough to name the failing case, since no two cases share one.
            ASSERT_EQ(k.Sign(key, c.input, signature), 0) << c.input.size();
            EXPECT_EQ(RecoverSigned(pub.get(), signature), c.covered) << c.input.size();
            // PKCS #1 v1.5 signatures have no random part, so signing the same input twice must
            // give equal bytes, and the two calls can be compared directly.
            Bytes padded;
            ASSERT_EQ(k.Sign(key, c.input, padded, BCRYPT_PAD_PKCS1), 0);
            EXPECT_EQ(padded, signature) << "flags 0 mean PKCS #1 as well";
            // A copy, because the function table takes mutable pointers and the case is const; the
            // same copy is altered below.
            Bytes input = c.input;
            EXPECT_EQ(k.t.VerifySignature(k.h, key, nullptr, input.data(), static_cast<DWORD>(input.size()),
                                          signature.data(), static_cast<DWORD>(signature.size()), 0),
                      0);
            // One flipped bit keeps the length valid, so the refusal must come from comparing the
            // content and not from a length test.
            input[0] ^= 1;
            EXPECT_EQ(k.t.VerifySignature(k.h, key, nullptr, input.data(), static_cast<DWORD>(input.size()),
                                          signature.data(), static_cast<DWORD>(signature.size()), 0),
                      NTE_FAIL);
        }
        // The loop relies on the prefixes written in this file. Here only the digest and its name
        // are handed over, so a prefix that was wrong both here and in the provider would still be
        // noticed.
        Bytes signature;
        ASSERT_EQ(k.Sign(key, sha256, signature), 0);
        EXPECT_TRUE(VerifiesWithDigest(pub.get(), "SHA256", sha256, signature));

        // Lengths, sizes and flags.
        Bytes hash = sha256;
        DWORD size = 0;
        // 48 bytes match none of the accepted input lengths. The output is null, so even a length
        // query refuses such an input.
        Bytes unknownLength(48);
        EXPECT_EQ(k.t.SignHash(k.h, key, nullptr, unknownLength.data(), 48, nullptr, 0, &size, 0),
                  NTE_INVALID_PARAMETER);
        // One byte less than a signature of the 1024-bit key: 1024 / 8 = 128.
        Bytes small(127);
        EXPECT_EQ(k.t.SignHash(k.h, key, nullptr, hash.data(), 32, small.data(), 127, &size, 0),
                  NTE_BUFFER_TOO_SMALL);
        EXPECT_EQ(size, 128u) << "the length needed";
        // Flags are tested on length queries too. An unknown bit gives NTE_BAD_FLAGS, while PSS, a
        // known padding that is not offered, gives NTE_NOT_SUPPORTED.
        EXPECT_EQ(k.t.SignHash(k.h, key, nullptr, hash.data(), 32, nullptr, 0, &size, 0x4), NTE_BAD_FLAGS);
        EXPECT_EQ(k.t.SignHash(k.h, key, nullptr, hash.data(), 32, nullptr, 0, &size, BCRYPT_PAD_PSS),
                  NTE_NOT_SUPPORTED);
        // Generating the key and all the signatures after it share the single PIN entry.
        EXPECT_EQ(Ksp::DialogsShown(), 1);
        EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
    });
}

// Each direction is crossed with OpenSSL: the router encrypts and OpenSSL decrypts, then the other
// way round. A round trip inside the router alone would not show a mistake that both of its halves
// share.
TEST_F(KeyTest, EncryptionRoundTripsWithOpenSsl) {
    RunInChild([] {
        Ksp k;
        Ksp::AnswerPinDialog();
        // An imported key, so that OpenSSL holds its private half.
        const Pkey pair = NewRsaKey(1024);
        Bytes blob = BlobOf(pair.get(), BCRYPT_RSAFULLPRIVATE_MAGIC);
        NCRYPT_KEY_HANDLE key = 0;
        ASSERT_EQ(k.t.ImportKey(k.h, 0, u"RSAPRIVATEBLOB", nullptr, &key, blob.data(), static_cast<DWORD>(blob.size()),
                                0),
                  0);
        const Bytes secret{'s', 'e', 'c', 'r', 'e', 't'};
        Bytes sealed;
        ASSERT_EQ(k.Crypt(true, key, secret, sealed), 0);
        // The ciphertext has the length of the modulus, 1024 / 8 = 128, however short the message
        // is.
        EXPECT_EQ(sealed.size(), 128u);
        EXPECT_EQ(DecryptPkcs1(pair.get(), sealed), secret);
        Bytes opened;
        ASSERT_EQ(k.Crypt(false, key, EncryptPkcs1(pair.get(), secret), opened), 0);
        EXPECT_EQ(opened, secret);

        // The output is one byte too short: 5 for a message of 6. The size that comes back is the
        // message's true length, 6, and not the 128 that a length query answers.
        Bytes input = EncryptPkcs1(pair.get(), secret), out(secret.size() - 1);
        DWORD size = 0;
        EXPECT_EQ(k.t.Decrypt(k.h, key, input.data(), 128, nullptr, out.data(), static_cast<DWORD>(out.size()), &size,
                              0),
                  NTE_BUFFER_TOO_SMALL);
        EXPECT_EQ(size, secret.size());
        // OAEP is a known padding that is not offered, and the next call's bit is an unknown flag;
        // callers can tell the two by the status.
        EXPECT_EQ(k.Crypt(true, key, secret, sealed, NCRYPT_PAD_OAEP_FLAG), NTE_NOT_SUPPORTED);
        EXPECT_EQ(k.Crypt(true, key, secret, sealed, 0x8), NTE_BAD_FLAGS);
        // Raw RSA is refused, never done as PKCS #1.
        EXPECT_EQ(k.Crypt(true, key, Bytes(127, 1), sealed, NCRYPT_NO_PADDING_FLAG), NTE_INVALID_PARAMETER);
        // A full block of 128 bytes passes the length test that stopped the 127 bytes above, and
        // only then meets the refusal of raw RSA.
        EXPECT_EQ(k.Crypt(true, key, Bytes(128, 1), sealed, NCRYPT_NO_PADDING_FLAG), NTE_NOT_SUPPORTED);
        EXPECT_EQ(k.Crypt(false, key, input, opened, NCRYPT_NO_PADDING_FLAG), NTE_NOT_SUPPORTED);
        EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
    });
}

// The key is created but never finalized. No PIN answer is prepared, because the refusals have to
// come before any login.
TEST_F(KeyTest, AnUnfinishedKeyRefusesEveryOperationWithoutADialog) {
    RunInChild([] {
        Ksp k;
        NCRYPT_KEY_HANDLE key = k.Create(u"U");
        // The zero bytes of `out` stand in for a signature and a ciphertext; their content does
        // not matter, since the key's state is tested first.
        Bytes hash = Digest("SHA256", "u"), out(256);
        DWORD size = 0;
        EXPECT_EQ(k.t.SignHash(k.h, key, nullptr, hash.data(), 32, nullptr, 0, &size, 0), NTE_BAD_KEY_STATE);
        EXPECT_EQ(k.t.VerifySignature(k.h, key, nullptr, hash.data(), 32, out.data(), 128, 0), NTE_BAD_KEY_STATE);
        EXPECT_EQ(k.t.Encrypt(k.h, key, hash.data(), 32, nullptr, nullptr, 0, &size, 0), NTE_BAD_KEY_STATE);
        EXPECT_EQ(k.t.Decrypt(k.h, key, out.data(), 128, nullptr, nullptr, 0, &size, 0), NTE_BAD_KEY_STATE);
        EXPECT_EQ(k.t.ExportKey(k.h, key, 0, u"RSAPUBLICBLOB", nullptr, nullptr, 0, &size, 0), NTE_BAD_KEY_STATE);
        // The block test comes before the finished test.
        EXPECT_EQ(k.t.Encrypt(k.h, key, out.data(), 127, nullptr, nullptr, 0, &size, NCRYPT_NO_PADDING_FLAG),
                  NTE_INVALID_PARAMETER);
        EXPECT_EQ(Ksp::DialogsShown(), 0);
        EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
    });
}

// The usage set here allows decryption alone, so signing answers NTE_PERM while decryption with
// the same handle works.
TEST_F(KeyTest, ASignOnlyUsageRefusesSigningButDecrypts) {
    RunInChild([] {
        Ksp k;
        Ksp::AnswerPinDialog();
        NCRYPT_KEY_HANDLE key = k.Create(u"D");
        DWORD usage = NCRYPT_ALLOW_DECRYPT_FLAG;
        // The usage has to be set before the finalization; on a finished key this property answers
        // NTE_BAD_KEY_STATE.
        ASSERT_EQ(k.t.SetKeyProperty(k.h, key, u"Key Usage", reinterpret_cast<PBYTE>(&usage), 4, 0), 0);
        ASSERT_EQ(k.t.FinalizeKey(k.h, key, 0), 0);
        Bytes signature;
        EXPECT_EQ(k.Sign(key, Digest("SHA256", "d"), signature), NTE_PERM);
        // Exporting the public half is not barred by the usage. OpenSSL encrypts with it, so only
        // the router's decryption is under test.
        const Pkey pub = PublicKeyOfBlob(k.Export(key));
        const Bytes secret{1, 2, 3};
        Bytes opened;
        ASSERT_EQ(k.Crypt(false, key, EncryptPkcs1(pub.get(), secret), opened), 0);
        EXPECT_EQ(opened, secret);
        EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
    });
}

// Reads the properties of a key that is not finalized, which needs no PIN. Each one goes through a
// size query, a buffer one byte short, an exact read and a refused flag.
TEST_F(KeyTest, ReadableProperties) {
    RunInChild([] {
        Ksp k;
        NCRYPT_KEY_HANDLE key = k.Create(u"AB");
        // The four bytes of a DWORD, lowest first: 1024 becomes 00 04 00 00.
        auto dword = [](DWORD v) { return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
        // Text properties are UTF-16 with the closing zero counted: three letters and the end make
        // 8 bytes.
        const Bytes rsa{'R', 0, 'S', 0, 'A', 0, 0, 0};
        struct Case {
            const char16_t *name;
            Bytes value;
        };
        // The lengths the token signs and decrypts with: the software
        // token's smallest key is 1024 bits.
        Bytes lengths = dword(1024);
        // Appended in the field order of NCRYPT_SUPPORTED_LENGTHS: after the minimum come the
        // maximum, the increment and the default, 16 bytes in all.
        for (DWORD v : {4096u, 512u, 2048u})
            lengths = Concat(lengths, dword(v));
        const Case cases[] = {
            {u"Algorithm Name", rsa},      {u"Algorithm Group", rsa},    {u"Block Length", dword(128)},
            {u"Export Policy", dword(2)},  {u"Key Usage", dword(3)},     {u"Key Type", dword(0)},
            {u"Length", dword(1024)},      {u"Lengths", lengths},
            {u"Name", {'A', 0, 'B', 0, 0, 0}}, {u"Unique Name", {'A', 0, 'B', 0, 0, 0}},
        };
        for (const Case &c : cases) {
            const std::string label = u16::ToUtf8(c.name);
            // No property here is 99 bytes long, so a call that leaves the size unset is noticed.
            DWORD size = 99;
            EXPECT_EQ(k.t.GetKeyProperty(k.h, key, c.name, nullptr, 0, &size, 0), 0) << label;
            EXPECT_EQ(size, c.value.size()) << label;
            Bytes out(c.value.size());
            // The buffer is announced one byte short, for example 3 for a DWORD. The call must
            // still report the full size, because the next read takes its length from it.
            EXPECT_EQ(k.t.GetKeyProperty(k.h, key, c.name, out.data(), size - 1, &size, 0), NTE_BUFFER_TOO_SMALL)
                << label;
            EXPECT_EQ(size, c.value.size()) << label;
            EXPECT_EQ(k.t.GetKeyProperty(k.h, key, c.name, out.data(), size, &size, NCRYPT_SILENT_FLAG), 0) << label;
            EXPECT_EQ(out, c.value) << label;
            // The refusal also sets the size to zero, so a caller cannot take the earlier length
            // for an answer.
            EXPECT_EQ(k.t.GetKeyProperty(k.h, key, c.name, out.data(), size, &size, NCRYPT_PERSIST_ONLY_FLAG),
                      NTE_NOT_SUPPORTED)
                << label;
            EXPECT_EQ(size, 0u) << label;
        }
        // A property that exists but cannot be read is refused just like an unknown name, and the
        // size goes from 99 to 0.
        for (const char16_t *unreadable : {u"SmartCardKeyCertificate", u"Security Descr", u"Nothing"}) {
            DWORD size = 99;
            EXPECT_EQ(k.t.GetKeyProperty(k.h, key, unreadable, nullptr, 0, &size, 0), NTE_NOT_SUPPORTED);
            EXPECT_EQ(size, 0u);
        }
        EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
    });
}

// The order matters: lengths, usage and the window handle are set before the finalization, which
// fixes the first two and uses the third. The certificate can only be written afterwards.
TEST_F(KeyTest, SettableProperties) {
    RunInChild([] {
        Ksp k;
        Ksp::AnswerPinDialog();
        NCRYPT_KEY_HANDLE key = k.Create(u"Before");
        // The value is taken by copy because SetKeyProperty wants a mutable pointer; its size in
        // bytes is passed on as it is, so wrong sizes can be tried.
        auto set = [&](const char16_t *name, Bytes value, DWORD flags = 0) {
            return k.t.SetKeyProperty(k.h, key, name, value.data(), static_cast<DWORD>(value.size()), flags);
        };
        auto dword = [](DWORD v) { return Bytes{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
        EXPECT_EQ(set(u"Length", dword(1536)), 0);
        // 1000 lies below the smallest length and off the 512-bit steps; 1536 above is 1024 + 512.
        EXPECT_EQ(set(u"Length", dword(1000)), NTE_NOT_SUPPORTED);
        EXPECT_EQ(set(u"Length", Bytes(3)), NTE_BAD_DATA);
        EXPECT_EQ(set(u"Key Usage", Bytes(5)), NTE_BAD_DATA);
        // 512 bits would be refused as a length too, so this status shows that the flags are
        // tested before the value.
        EXPECT_EQ(set(u"Length", dword(512), NCRYPT_SILENT_FLAG), NTE_BAD_FLAGS);
        EXPECT_EQ(set(u"Length", dword(1024), NCRYPT_PERSIST_FLAG), 0);
        // The same flag on an unknown property answers NTE_NOT_SUPPORTED: the name is looked up
        // before the flags are judged.
        EXPECT_EQ(set(u"Security Descr", Bytes(4), NCRYPT_SILENT_FLAG), NTE_NOT_SUPPORTED);
        EXPECT_EQ(set(u"UI Policy", Bytes(1)), 0);
        EXPECT_EQ(set(u"Export Policy", Bytes(1)), 0);
        EXPECT_EQ(set(u"HWND Handle", Bytes(9)), NTE_INVALID_PARAMETER);
        // A name has at most 63 UTF-16 units: 128 bytes are 64 units and too many, 5 bytes are no
        // whole number of units, and 126 bytes just fit.
        EXPECT_EQ(set(u"Name", Bytes(128, 'a')), NTE_BAD_DATA);
        EXPECT_EQ(set(u"Name", Bytes(5, 'a')), NTE_BAD_DATA);
        EXPECT_EQ(set(u"Name", Bytes(126, 'a')), 0);
        EXPECT_EQ(set(u"Name", Bytes{'N', 0, 'e', 0, 'w', 0, 0, 0, 'x', 0}), 0);
        EXPECT_EQ(std::u16string(ksp::AsKey(key)->pszKeyName), u"New") << "a zero character ends the name";

        // The window handle reaches the PIN dialog as its parent.
        const uintptr_t window = 0x1234;
        Bytes handle(8);
        std::memcpy(handle.data(), &window, sizeof window);
        EXPECT_EQ(set(u"HWND Handle", handle), 0);
        // The finalization logs in and so shows the dialog; a window handle set after it would
        // come too late for this record.
        ASSERT_EQ(k.t.FinalizeKey(k.h, key, 0), 0);
        ASSERT_EQ(dlg::driver::Records().size(), 1u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(dlg::driver::Records()[0].parent), window);

        // 2048 is an offered length, so only the finished state can be the reason for the refusal.
        EXPECT_EQ(set(u"Length", dword(2048)), NTE_BAD_KEY_STATE);
        EXPECT_EQ(set(u"Key Usage", dword(1)), NTE_BAD_KEY_STATE);
        EXPECT_EQ(set(u"Name", Bytes{'Z', 0}), 0) << "only the handle's name changes";
        // The public blob is a 24-byte header, a 3-byte exponent and the modulus. 128 bytes of
        // modulus mean 1024 bits; the 1536 set first would have given 192.
        EXPECT_EQ(k.Export(key).size(), 24u + 3 + 128) << "generated at the length set last";

        // The certificate property: written once, then refused.
        const std::string folder = std::getenv("VEXOTOKEN_DIR");
        // The certificate belongs to a key that openssl makes here and not to the key on the
        // token, so the property is not expected to compare the two.
        ASSERT_EQ(RunProgram({"openssl", "req", "-x509", "-newkey", "rsa:1024", "-nodes", "-keyout",
                              folder + "/c.key", "-outform", "DER", "-out", folder + "/c.der", "-subj", "/CN=Holder",
                              "-days", "30"})
                      .exitCode,
                  0);
        std::FILE *file = std::fopen((folder + "/c.der").c_str(), "rb");
        ASSERT_NE(file, nullptr);
        Bytes der(4096);
        der.resize(std::fread(der.data(), 1, der.size(), file));
        std::fclose(file);
        // Bytes that are no certificate fail without using up the single write: the real
        // certificate is still accepted next.
        EXPECT_EQ(set(u"SmartCardKeyCertificate", Bytes{1, 2, 3}), NTE_FAIL);
        EXPECT_EQ(set(u"SmartCardKeyCertificate", der), 0);
        EXPECT_EQ(set(u"SmartCardKeyCertificate", der), NTE_EXISTS);
        EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
        // The certificate was accepted a moment ago, so the refusal is due to the unfinished key
        // alone.
        NCRYPT_KEY_HANDLE prepared = k.Create(u"Later");
        EXPECT_EQ(k.t.SetKeyProperty(k.h, prepared, u"SmartCardKeyCertificate", der.data(),
                                     static_cast<DWORD>(der.size()), 0),
                  NTE_BAD_KEY_STATE);
        EXPECT_EQ(k.t.FreeKey(k.h, prepared), 0);
    });
}

// Looks in the token's journal to show that length queries never reach its signing, encryption or
// decryption calls, then runs the real operations to show that the answers were large enough.
TEST_F(KeyTest, ALengthQueryIsAnsweredFromTheModulusWithoutAnRsaOperation) {
    RunInChild([] {
        Ksp k;
        Ksp::AnswerPinDialog();
        NCRYPT_KEY_HANDLE key = k.Generate(u"Q");
        // Cleared after the key is made, so that the journal holds only what the queries below
        // cause.
        Token({"journal", "--clear"});
        // 32 bytes, the length of a SHA-256 digest, so that signing accepts the input.
        Bytes input(32, 0x11);
        DWORD size = 0;
        EXPECT_EQ(k.t.SignHash(k.h, key, nullptr, input.data(), 32, nullptr, 0, &size, 0), 0);
        EXPECT_EQ(size, 128u);
        // Reset before each query, so that a 128 left by the previous call cannot pass for an
        // answer.
        size = 0;
        EXPECT_EQ(k.t.Encrypt(k.h, key, input.data(), 32, nullptr, nullptr, 0, &size, 0), 0);
        EXPECT_EQ(size, 128u);
        size = 0;
        // The input is no full 128-byte block, yet the query succeeds, because nothing is
        // decrypted.
        EXPECT_EQ(k.t.Decrypt(k.h, key, input.data(), 32, nullptr, nullptr, 0, &size, 0), 0);
        EXPECT_EQ(size, 128u) << "room for the longest message";
        for (const char *call : {"C_SignInit", "C_Sign", "C_EncryptInit", "C_Encrypt", "C_DecryptInit", "C_Decrypt"})
            EXPECT_TRUE(JournalLines(call).empty()) << call;
        // The operations themselves fit what the queries answered.
        Bytes signature, sealed, opened;
        ASSERT_EQ(k.Sign(key, input, signature), 0);
        EXPECT_EQ(signature.size(), 128u);
        ASSERT_EQ(k.Crypt(true, key, input, sealed), 0);
        ASSERT_EQ(k.Crypt(false, key, sealed, opened), 0);
        EXPECT_EQ(opened, input);
        EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
    });
}

// The minimum comes from two sides, the token's own mechanism list and the router's property. The
// two must agree, and a key of exactly that length must then work.
TEST_F(KeyTest, TheSmallestLengthOfferedGeneratesSignsAndDecrypts) {
    // The smallest key the token signs and decrypts with, as its standard
    // client reads the token's mechanism list.
    const std::string mechanisms = RunProgram({"pkcs11-tool", "--module", BinDir() + "/vexopkcs11.so", "--slot",
                                               SlotOf(kKeyReader).substr(5), "--list-mechanisms"})
                                       .output;
    const std::string entry = "RSA-PKCS, keySize={";
    const std::size_t at = mechanisms.find(entry);
    ASSERT_NE(at, std::string::npos) << mechanisms;
    // The number starts right behind the brace, and stoul stops at the first character that is no
    // digit, so only the lower bound is read.
    const DWORD tokenSmallest = static_cast<DWORD>(std::stoul(mechanisms.substr(at + entry.size())));
    RunInChild([tokenSmallest] {
        Ksp k;
        Ksp::AnswerPinDialog();
        NCRYPT_KEY_HANDLE key = k.Create(u"Smallest");
        NCRYPT_SUPPORTED_LENGTHS lengths{};
        DWORD size = 0;
        ASSERT_EQ(k.t.GetKeyProperty(k.h, key, u"Lengths", reinterpret_cast<PBYTE>(&lengths), sizeof lengths, &size, 0),
                  0);
        // The router offers nothing below 512 bits even if the token would: a token minimum of 256
        // would give 512, and one of 1024 stays 1024.
        EXPECT_EQ(lengths.dwMinLength, std::max<DWORD>(512, tokenSmallest));
        EXPECT_EQ(lengths.dwMaxLength, 4096u);
        // One step below the minimum: with 1024 and steps of 512 this is 512.
        DWORD length = lengths.dwMinLength - lengths.dwIncrement;
        EXPECT_EQ(k.t.SetKeyProperty(k.h, key, u"Length", reinterpret_cast<PBYTE>(&length), 4, 0), NTE_NOT_SUPPORTED)
            << "a length below the smallest offered is refused";
        length = lengths.dwMinLength;
        ASSERT_EQ(k.t.SetKeyProperty(k.h, key, u"Length", reinterpret_cast<PBYTE>(&length), 4, 0), 0);
        ASSERT_EQ(k.t.FinalizeKey(k.h, key, 0), 0);
        const Pkey pub = PublicKeyOfBlob(k.Export(key));
        ASSERT_NE(pub, nullptr);
        // The exported modulus is measured, so a key silently made at another length would not
        // pass.
        EXPECT_EQ(EVP_PKEY_get_bits(pub.get()), static_cast<int>(lengths.dwMinLength));
        const Bytes hash = Digest("SHA256", "smallest");
        Bytes signature;
        ASSERT_EQ(k.Sign(key, hash, signature), 0);
        EXPECT_TRUE(VerifiesWithDigest(pub.get(), "SHA256", hash, signature));
        const Bytes secret{'s', 'm', 'a', 'l', 'l'};
        Bytes opened;
        ASSERT_EQ(k.Crypt(false, key, EncryptPkcs1(pub.get(), secret), opened), 0);
        EXPECT_EQ(opened, secret);
        // Deletion ends the use of the handle as well, so no FreeKey follows.
        EXPECT_EQ(k.t.DeleteKey(k.h, key, 0), 0);
    });
}
