// A key handle the application opened by name before its login stands,
// from the login on, for the key of that name: the private key object the
// name opens, and a public key object only where it agrees with that one.
// Before the login the token hides private key objects, and another client
// of the token, a program of its own without a login, may destroy,
// re-identify, relabel or write public key objects. Here it does so to the
// application's keys "key1" and "key2" (made through the provider, so
// labelled with their names under identifiers the test fixes) while the
// application has handles to "key1" open, and before it opens more. After
// the login, made by an operation of such a handle, on another provider
// handle or on another thread, every handle signs, decrypts, encrypts,
// verifies, exports, names and sizes as key1, or refuses, and a deletion
// takes key1 and never key2.
#include <algorithm>
#include <sstream>
#include <thread>

#include "KeyFixture.h"

using namespace router;

namespace {

const Bytes kHash = Digest("SHA256", "the key of its name");
const Bytes kSecret{'f', 'o', 'r', ' ', 'k', 'e', 'y', '1'};
constexpr DWORD kKey1Bits = 1024, kKey2Bits = 2048; // told apart by their length too

enum class Planting { None, DestroyedAndOtherRelabelled, ReidentifiedAndOtherRelabelled, UnderItsIdAndLabel };
enum class LoginBy { AnOperationOfTheHandle, AnotherProviderHandle, AnotherThread };

struct Case {
    Planting planting;
    LoginBy login;
};

// What the application made, read before anything was planted.
struct ApplicationKeys {
    Bytes key1Blob, key2Blob;  // their public blobs
    Bytes key1Signature, key2Signature;  // over kHash
    std::string id1, id2;      // their identifiers, hexadecimal in small letters
};

// The name the key list gives a key: its identifier's bytes up to the first
// zero byte.
std::u16string NameOfId(const std::string &hex) {
    std::u16string name;
    for (const uint8_t b : FromHex(hex)) {
        if (b == 0)
            break;
        name.push_back(b);
    }
    return name;
}

// The kinds ("Private", "Public", in this order) of the objects
// pkcs11-tool lists under this identifier.
std::vector<std::string> KindsOf(const std::string &listing, const std::string &id) {
    std::vector<std::string> kinds;
    std::istringstream lines(listing);
    std::string line, kind;
    while (std::getline(lines, line)) {
        if (line.rfind("Public Key Object", 0) == 0 || line.rfind("Private Key Object", 0) == 0)
            kind = line.substr(0, line.find(' '));
        else if (line.rfind("  ID:", 0) == 0 && line.substr(line.find_last_of(' ') + 1) == id)
            kinds.push_back(kind);
    }
    std::sort(kinds.begin(), kinds.end());
    return kinds;
}

class KeyBindingTest : public KeyTest {
protected:
    // Makes key1 and key2 in a process of their own, logged in.
    ApplicationKeys MakeKeys() {
        const std::string at = folder_ + "/key";
        RunInChild([&] {
            // Identifiers of their own, the same on every run: a drawn one
            // could name a key by the empty text, or by a text that begins
            // the other's.
            DrawFixedBytes("4a71c2e95b0d83f6a1247e9cd035b8e2f16c490a"
                           "b7e3195dc2086fa4391e7bd5c06a28f4e19d573c");
            Ksp k;
            Ksp::AnswerPinDialog();
            NCRYPT_KEY_HANDLE made[] = {k.Generate(u"key1"), k.Create(u"key2")};
            DWORD bits = kKey2Bits;
            ASSERT_EQ(k.t.SetKeyProperty(k.h, made[1], u"Length", reinterpret_cast<PBYTE>(&bits), 4, 0), 0);
            ASSERT_EQ(k.t.FinalizeKey(k.h, made[1], 0), 0);
            for (const int i : {0, 1}) {
                const std::string prefix = at + std::to_string(i + 1);
                Bytes signature;
                ASSERT_EQ(k.Sign(made[i], kHash, signature), 0);
                WriteBytes(prefix + ".sig", signature);
                WriteBytes(prefix + ".blob", k.Export(made[i]));
                EXPECT_EQ(k.t.FreeKey(k.h, made[i]), 0);
                NCRYPT_KEY_HANDLE key = 0; // an opened key shows its identifier
                ASSERT_EQ(k.t.OpenKey(k.h, &key, i == 0 ? u"key1" : u"key2", 0, 0), 0);
                const std::string hex = LowerHexIdOf(key);
                WriteBytes(prefix + ".id", Bytes(hex.begin(), hex.end()));
                EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
            }
        });
        auto text = [](const Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); };
        return {ReadBytes(at + "1.blob"), ReadBytes(at + "2.blob"), ReadBytes(at + "1.sig"),
                ReadBytes(at + "2.sig"),  text(ReadBytes(at + "1.id")), text(ReadBytes(at + "2.id"))};
    }

    // Another client, without a login, in programs of its own.
    void Plant(Planting planting, const ApplicationKeys &keys) {
        if (planting == Planting::None)
            return;
        if (planting == Planting::ReidentifiedAndOtherRelabelled)
            Pkcs11Tool(kKeyReader, {"--set-id", "0badbeef", "--id", keys.id1, "--type", "pubkey"});
        else
            Pkcs11Tool(kKeyReader, {"--delete-object", "--id", keys.id1, "--type", "pubkey"});
        if (planting == Planting::UnderItsIdAndLabel) {
            WritePublicKey(keys.id1, "key1", kKey2Bits);
            return;
        }
        const ProgramResult relabelled = RunProgram({KSP_RELABEL_CLIENT, BinDir() + "/vexopkcs11.so",
                                                     SlotOf(kKeyReader).substr(5), keys.id2, "key1"});
        EXPECT_EQ(relabelled.exitCode, 0) << relabelled.output;
    }

    // Another client's public key object of a key of its own, whose private
    // half it holds, written without a login; answers the key.
    Pkey WritePublicKey(const std::string &idHex, const std::string &label, int bits = 1024) {
        Pkey key = NewRsaKey(bits);
        const std::string der = folder_ + "/" + idHex + ".der";
        WriteBytes(der, PublicKeyDer(key.get()));
        Pkcs11Tool(kKeyReader, {"--write-object", der, "--type", "pubkey", "--id", idHex, "--label", label});
        return key;
    }
};

class KeyOfItsName : public KeyBindingTest, public testing::WithParamInterface<Case> {};

std::vector<Case> EveryCase() {
    std::vector<Case> cases;
    for (const Planting planting : {Planting::None, Planting::DestroyedAndOtherRelabelled,
                                    Planting::ReidentifiedAndOtherRelabelled, Planting::UnderItsIdAndLabel})
        for (const LoginBy login :
             {LoginBy::AnOperationOfTheHandle, LoginBy::AnotherProviderHandle, LoginBy::AnotherThread})
            cases.push_back({planting, login});
    return cases;
}

std::string NameOf(const Case &c) {
    static const char *const plantings[] = {"Untouched", "DestroyedAndOtherRelabelled",
                                            "ReidentifiedAndOtherRelabelled", "PlantedUnderItsIdAndLabel"};
    static const char *const logins[] = {"LoginByItsOperation", "LoginOnAnotherHandle", "LoginOnAnotherThread"};
    return std::string(plantings[static_cast<int>(c.planting)]) + logins[static_cast<int>(c.login)];
}
std::string CaseName(const testing::TestParamInfo<Case> &info) { return NameOf(info.param); }
void PrintTo(const Case &c, std::ostream *out) { *out << NameOf(c); }

} // namespace

TEST_P(KeyOfItsName, AHandleOpenedBeforeTheLoginStandsForTheKeyOfItsName) {
    const Case c = GetParam();
    const ApplicationKeys keys = MakeKeys();
    const Pkey key1 = PublicKeyOfBlob(keys.key1Blob), key2 = PublicKeyOfBlob(keys.key2Blob);
    ASSERT_TRUE(key1 != nullptr && key2 != nullptr);
    // Only a public half that is key1's own is ever used.
    const bool publicHalf = c.planting == Planting::None;
    RunInChild([&] {
        Ksp k; // nobody has logged in
        const auto &t = k.t;
        // What key1 does, one operation each, on a handle of a provider handle.
        using Use = std::function<void(NCRYPT_PROV_HANDLE, NCRYPT_KEY_HANDLE)>;
        const std::pair<const char *, Use> uses[] = {
            {"sign",
             [&](NCRYPT_PROV_HANDLE p, NCRYPT_KEY_HANDLE key) {
                 Bytes signature;
                 ASSERT_EQ(k.SignOn(p, key, kHash, signature), 0);
                 EXPECT_TRUE(VerifiesWithDigest(key1.get(), "SHA256", kHash, signature));
             }},
            {"decrypt",
             [&](NCRYPT_PROV_HANDLE p, NCRYPT_KEY_HANDLE key) {
                 Bytes opened;
                 ASSERT_EQ(k.CryptOn(p, false, key, EncryptPkcs1(key1.get(), kSecret), opened), 0);
                 EXPECT_EQ(opened, kSecret);
             }},
            {"encrypt",
             [&](NCRYPT_PROV_HANDLE p, NCRYPT_KEY_HANDLE key) {
                 Bytes sealed, opened;
                 const SECURITY_STATUS s = k.CryptOn(p, true, key, kSecret, sealed);
                 if (!publicHalf) {
                     EXPECT_NE(s, 0);
                     return;
                 }
                 ASSERT_EQ(s, 0);
                 ASSERT_EQ(k.CryptOn(p, false, key, sealed, opened), 0);
                 EXPECT_EQ(opened, kSecret);
             }},
            {"verify",
             [&](NCRYPT_PROV_HANDLE p, NCRYPT_KEY_HANDLE key) {
                 for (const Bytes *signature : {&keys.key1Signature, &keys.key2Signature}) {
                     Bytes hash = kHash, s = *signature;
                     const SECURITY_STATUS verified =
                         t.VerifySignature(p, key, nullptr, hash.data(), static_cast<DWORD>(hash.size()), s.data(),
                                           static_cast<DWORD>(s.size()), 0);
                     EXPECT_EQ(verified == 0, publicHalf && signature == &keys.key1Signature) << verified;
                 }
             }},
            {"export",
             [&](NCRYPT_PROV_HANDLE p, NCRYPT_KEY_HANDLE key) {
                 DWORD size = 0;
                 const SECURITY_STATUS s = t.ExportKey(p, key, 0, u"RSAPUBLICBLOB", nullptr, nullptr, 0, &size, 0);
                 if (publicHalf)
                     EXPECT_EQ(k.ExportOn(p, key), keys.key1Blob);
                 else
                     EXPECT_EQ(s, NTE_INVALID_PARAMETER) << "a key without a public half";
             }},
            {"name and length",
             [&](NCRYPT_PROV_HANDLE p, NCRYPT_KEY_HANDLE key) {
                 DWORD length = 0, size = 0;
                 EXPECT_EQ(t.GetKeyProperty(p, key, u"Length", reinterpret_cast<PBYTE>(&length), 4, &size, 0), 0);
                 EXPECT_EQ(length, kKey1Bits);
                 char16_t name[128] = {};
                 EXPECT_EQ(t.GetKeyProperty(p, key, u"Name", reinterpret_cast<PBYTE>(name), sizeof name, &size, 0),
                           0);
                 EXPECT_EQ(std::u16string(name), NameOfId(keys.id1));
             }},
        };
        constexpr std::size_t kUses = std::size(uses);
        // One handle per use, and one to delete with, opened before the
        // planting on one provider handle and after it on another.
        auto open = [&](NCRYPT_PROV_HANDLE p, std::vector<NCRYPT_KEY_HANDLE> &handles) {
            handles.assign(kUses + 1, 0);
            for (NCRYPT_KEY_HANDLE &key : handles)
                ASSERT_EQ(t.OpenKey(p, &key, u"key1", 0, 0), 0);
        };
        std::vector<NCRYPT_KEY_HANDLE> before, after;
        NCRYPT_PROV_HANDLE second = 0;
        ASSERT_EQ(OpenProvider(t, second), 0);
        open(k.h, before);
        Plant(c.planting, keys);
        open(second, after);

        NCRYPT_PROV_HANDLE third = 0;
        ASSERT_EQ(OpenProvider(t, third), 0);
        if (c.login == LoginBy::AnOperationOfTheHandle) {
            Ksp::AnswerPinDialog(); // the first use below logs in
        } else if (c.login == LoginBy::AnotherProviderHandle) {
            LogIn(*k.provider, third);
        } else {
            std::thread([&] { LogIn(*k.provider, k.h); }).join();
        }
        // Each handle's first operation after the login; a handle opened
        // after the planting first (it holds the planted objects, if any).
        for (std::size_t i = 0; i < kUses; ++i) {
            for (const auto &[p, handles] : {std::pair{second, &after}, std::pair{k.h, &before}}) {
                SCOPED_TRACE(std::string(uses[i].first) + (p == second ? " after" : " before") + " the planting");
                uses[i].second(p, (*handles)[i]);
            }
        }
        // Every use on those handles again, and on one opened after the login.
        NCRYPT_KEY_HANDLE opened = 0;
        ASSERT_EQ(t.OpenKey(third, &opened, u"key1", 0, 0), 0);
        for (const auto &[p, key] : {std::pair{second, after[0]}, std::pair{k.h, before[0]}, std::pair{third, opened}})
            for (const auto &[what, use] : uses) {
                SCOPED_TRACE(std::string("again: ") + what);
                use(p, key);
            }

        // The handle opened after the planting deletes key1. One opened
        // before it finds no key1 to delete (or the public key object its
        // name still opens alone).
        EXPECT_EQ(t.DeleteKey(second, after[kUses], 0), 0);
        const SECURITY_STATUS again = t.DeleteKey(k.h, before[kUses], 0);
        EXPECT_TRUE(again == 0 || again == NTE_BAD_KEYSET) << again;
        if (again != 0) {
            EXPECT_EQ(t.FreeKey(k.h, before[kUses]), 0);
        }
        for (const auto &[p, handles] : {std::pair{second, &after}, std::pair{k.h, &before}})
            for (std::size_t i = 0; i < kUses; ++i)
                EXPECT_EQ(t.FreeKey(p, (*handles)[i]), 0);
        EXPECT_EQ(t.FreeKey(third, opened), 0);

        // key2 is whole, and still itself.
        NCRYPT_KEY_HANDLE other = 0;
        ASSERT_EQ(t.OpenKey(third, &other, u"key2", 0, 0), 0);
        Bytes signature;
        ASSERT_EQ(k.SignOn(third, other, kHash, signature), 0);
        EXPECT_TRUE(VerifiesWithDigest(key2.get(), "SHA256", kHash, signature));
        EXPECT_EQ(k.ExportOn(third, other), keys.key2Blob);
        EXPECT_EQ(t.FreeKey(third, other), 0);
        EXPECT_EQ(t.FreeProvider(second), 0);
        EXPECT_EQ(t.FreeProvider(third), 0);
    });
    const std::string listing = ListObjects();
    EXPECT_EQ(KindsOf(listing, keys.id2), (std::vector<std::string>{"Private", "Public"})) << listing;
    const std::vector<std::string> key1Left = KindsOf(listing, keys.id1);
    EXPECT_EQ(std::count(key1Left.begin(), key1Left.end(), "Private"), 0) << listing;
}

INSTANTIATE_TEST_SUITE_P(EveryPlantingAndLogin, KeyOfItsName, testing::ValuesIn(EveryCase()), CaseName);

// A public key that another client wrote, opened before the login by a
// name only it answers, has no private key object for a login to show:
// it stays that public key. One that another client replaced meanwhile is
// gone, and the handle takes no other.
TEST_F(KeyBindingTest, APublicKeyAloneOpenedBeforeTheLoginStaysThatKey) {
    const Pkey first = WritePublicKey("10ae", "Lone");
    RunInChild([&] {
        Ksp k;
        NCRYPT_KEY_HANDLE replaced = 0, kept = 0;
        ASSERT_EQ(k.t.OpenKey(k.h, &replaced, u"Lone", 0, 0), 0);
        Pkcs11Tool(kKeyReader, {"--delete-object", "--id", "10ae", "--type", "pubkey"});
        const Pkey second = WritePublicKey("10ae", "Lone");
        ASSERT_EQ(k.t.OpenKey(k.h, &kept, u"Lone", 0, 0), 0);
        NCRYPT_PROV_HANDLE other = 0;
        ASSERT_EQ(OpenProvider(k.t, other), 0);
        LogIn(*k.provider, other);

        Bytes sealed, signature;
        ASSERT_EQ(k.Crypt(true, kept, kSecret, sealed), 0);
        EXPECT_EQ(DecryptPkcs1(second.get(), sealed), kSecret);
        EXPECT_EQ(EVP_PKEY_eq(PublicKeyOfBlob(k.Export(kept)).get(), second.get()), 1);
        EXPECT_NE(k.Sign(kept, kHash, signature), 0) << "a public key alone signs nothing";
        EXPECT_EQ(k.Crypt(true, replaced, kSecret, sealed), NTE_BAD_KEYSET);
        DWORD size = 0;
        EXPECT_EQ(k.t.ExportKey(k.h, replaced, 0, u"RSAPUBLICBLOB", nullptr, nullptr, 0, &size, 0), NTE_BAD_KEYSET);
        for (const NCRYPT_KEY_HANDLE key : {replaced, kept})
            EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
        EXPECT_EQ(k.t.FreeProvider(other), 0);
    });
}

// The provider opens a key also by a name that only begins with the key's
// name (its identifier's text). After the login such a name binds a handle
// to the key of the identifier it was opened with, and never to the
// private key object of another key that the name happens to begin with.
TEST_F(KeyBindingTest, ANameThatOnlyBeginsAKeysNameTakesNoOtherKeysPrivateKey) {
    Pkcs11Tool(kKeyReader, {"--login", "--pin", "4321", "--keypairgen", "--key-type", "rsa:1024", "--id", "6b6579",
                            "--label", "other"}); // named "key"
    const Pkey lone = NewRsaKey(1024);
    RunInChild([&] { // the application's "key1", a public key alone
        Ksp k;
        Ksp::AnswerPinDialog();
        NameParams name({u"key1"});
        NCRYPT_KEY_HANDLE key = 0;
        ASSERT_EQ(Import(k, u"RSAPUBLICBLOB", BlobOf(lone.get(), BCRYPT_RSAPUBLIC_MAGIC), key, &name.desc), 0);
        EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
    });
    RunInChild([&] {
        Ksp k;
        NCRYPT_KEY_HANDLE key1 = 0, key9 = 0;
        ASSERT_EQ(k.t.OpenKey(k.h, &key1, u"key1", 0, 0), 0);
        ASSERT_EQ(k.t.OpenKey(k.h, &key9, u"key9", 0, 0), 0); // "key" by the start of its name
        const Pkey keyPair = PublicKeyOfBlob(k.Export(key9));
        ASSERT_NE(keyPair, nullptr);
        // Another client destroys key1; "key1" now only begins "key"'s name.
        Pkcs11Tool(kKeyReader, {"--delete-object", "--label", "key1", "--type", "pubkey"});
        Ksp::AnswerPinDialog();
        Bytes signature, sealed;
        ASSERT_EQ(k.Sign(key9, kHash, signature), 0);
        EXPECT_TRUE(VerifiesWithDigest(keyPair.get(), "SHA256", kHash, signature));
        EXPECT_EQ(k.Sign(key1, kHash, signature), NTE_BAD_KEYSET);
        EXPECT_EQ(k.Crypt(true, key1, kSecret, sealed), NTE_BAD_KEYSET);
        EXPECT_EQ(k.t.DeleteKey(k.h, key1, 0), NTE_BAD_KEYSET);
        for (const NCRYPT_KEY_HANDLE key : {key1, key9})
            EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
    });
    EXPECT_EQ(KindsOf(ListObjects(), "6b6579"), (std::vector<std::string>{"Private", "Public"}));
}

// A name the application gave the handle itself stays the handle's name
// when the handle is bound again after the login.
TEST_F(KeyBindingTest, TheNameTheApplicationGaveAHandleStaysAfterTheLogin) {
    Pkcs11Tool(kKeyReader, {"--login", "--pin", "4321", "--keypairgen", "--key-type", "rsa:1024", "--id", "6b6579",
                            "--label", "mine"}); // named "key"
    RunInChild([&] {
        Ksp k;
        NCRYPT_KEY_HANDLE key = 0;
        ASSERT_EQ(k.t.OpenKey(k.h, &key, u"key", 0, 0), 0);
        const Pkey pair = PublicKeyOfBlob(k.Export(key));
        ASSERT_NE(pair, nullptr);
        std::u16string given = u"given";
        ASSERT_EQ(k.t.SetKeyProperty(k.h, key, u"Name", reinterpret_cast<PBYTE>(given.data()),
                                     static_cast<DWORD>(given.size() * 2), 0),
                  0);
        Ksp::AnswerPinDialog();
        Bytes signature;
        ASSERT_EQ(k.Sign(key, kHash, signature), 0);
        EXPECT_TRUE(VerifiesWithDigest(pair.get(), "SHA256", kHash, signature));
        char16_t name[16] = {};
        DWORD size = 0;
        EXPECT_EQ(k.t.GetKeyProperty(k.h, key, u"Name", reinterpret_cast<PBYTE>(name), sizeof name, &size, 0), 0);
        EXPECT_EQ(std::u16string(name), given);
        EXPECT_EQ(k.t.FreeKey(k.h, key), 0);
    });
}
