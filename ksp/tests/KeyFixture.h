/*
 * KeyFixture.h - the key tests' fixture: one reader with an initialized
 * card (User PIN 4321), and in the child process a loaded provider with
 * one open provider handle and the small steps the key tests repeat.
 */
#ifndef KSP_KEY_FIXTURE_H
#define KSP_KEY_FIXTURE_H

#include <cctype>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DialogDriver.h"
#include "KeyTestSupport.h"
#include "KspRecords.h"
#include "KspRouter.h"
#include "LoginDialog.h"

namespace router {

inline constexpr const char *kKeyReader = "Reader A";

// A parameter list with key-name buffers (each a terminated name).
struct NameParams {
    std::vector<std::u16string> names;
    std::vector<NCryptBuffer> buffers;
    NCryptBufferDesc desc{};
    explicit NameParams(std::vector<std::u16string> n, bool terminated = true) : names(std::move(n)) {
        for (auto &name : names)
            buffers.push_back({static_cast<ULONG>((name.size() + (terminated ? 1 : 0)) * 2),
                               NCRYPTBUFFER_PKCS_KEY_NAME, name.data()});
        desc = {0, static_cast<ULONG>(buffers.size()), buffers.data()};
    }
};

class KeyTest : public RouterTest {
protected:
    void SetUp() override {
        RouterTest::SetUp();
        AddReaders({{kKeyReader, true}});
        InitializeToken(kKeyReader, "4321");
    }

    // The token's objects as its standard client lists them, logged in.
    std::string ListObjects() {
        return RunProgram({"pkcs11-tool", "--module", BinDir() + "/vexopkcs11.so", "--slot",
                           SlotOf(kKeyReader).substr(5), "--login", "--pin", "4321", "--list-objects"})
            .output;
    }
};

// Bytes through a file: what a child process hands back to the test.
inline void WriteBytes(const std::string &path, const Bytes &bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A provider loaded in the child with one open handle: by default the test
// variant, else the library at `path`.
struct Ksp {
    std::unique_ptr<Provider> provider;
    const NCRYPT_KEY_STORAGE_FUNCTION_TABLE &t;
    NCRYPT_PROV_HANDLE h = 0;

    explicit Ksp(const std::string &path = "") : provider(Provider::Load(path)), t(provider->Table()) {
        EXPECT_EQ(OpenProvider(t, h), 0);
    }
    ~Ksp() { EXPECT_EQ(t.FreeProvider(h), 0); }

    // The PIN dialog the first login of the process shows.
    static void AnswerPinDialog() {
        dlg::driver::Expect(ksp::kLoginDialog, {dlg::Type(ksp::kPinEdit, u"4321"), dlg::Click(IDOK)});
    }
    static int DialogsShown() { return static_cast<int>(dlg::driver::Records().size()); }

    NCRYPT_KEY_HANDLE Create(const char16_t *name, DWORD flags = 0) {
        NCRYPT_KEY_HANDLE key = 0;
        EXPECT_EQ(t.CreatePersistedKey(h, &key, u"RSA", name, 0, flags), 0);
        return key;
    }
    // Created and finalized (the PIN is cached by then, or answered).
    NCRYPT_KEY_HANDLE Generate(const char16_t *name) {
        NCRYPT_KEY_HANDLE key = Create(name);
        EXPECT_EQ(t.FinalizeKey(h, key, 0), 0);
        return key;
    }
    Bytes Export(NCRYPT_KEY_HANDLE key) { return ExportOn(h, key); }
    // The same through another provider handle of the process.
    Bytes ExportOn(NCRYPT_PROV_HANDLE on, NCRYPT_KEY_HANDLE key) {
        DWORD size = 0;
        EXPECT_EQ(t.ExportKey(on, key, 0, u"RSAPUBLICBLOB", nullptr, nullptr, 0, &size, 0), 0);
        Bytes blob(size);
        EXPECT_EQ(t.ExportKey(on, key, 0, u"RSAPUBLICBLOB", nullptr, blob.data(), size, &size, 0), 0);
        blob.resize(size);
        return blob;
    }
    SECURITY_STATUS Sign(NCRYPT_KEY_HANDLE key, const Bytes &hash, Bytes &signature, DWORD flags = 0) {
        return SignOn(h, key, hash, signature, flags);
    }
    SECURITY_STATUS SignOn(NCRYPT_PROV_HANDLE on, NCRYPT_KEY_HANDLE key, const Bytes &hash, Bytes &signature,
                           DWORD flags = 0) {
        DWORD size = 0;
        Bytes data = hash;
        SECURITY_STATUS s = t.SignHash(on, key, nullptr, data.data(), static_cast<DWORD>(data.size()), nullptr, 0,
                                       &size, flags);
        if (s != 0)
            return s;
        signature.assign(size, 0);
        s = t.SignHash(on, key, nullptr, data.data(), static_cast<DWORD>(data.size()), signature.data(), size, &size,
                       flags);
        signature.resize(size);
        return s;
    }
    // Encrypt or Decrypt through the table, with a length query first.
    SECURITY_STATUS Crypt(bool encrypt, NCRYPT_KEY_HANDLE key, const Bytes &input, Bytes &output, DWORD flags = 0) {
        return CryptOn(h, encrypt, key, input, output, flags);
    }
    SECURITY_STATUS CryptOn(NCRYPT_PROV_HANDLE on, bool encrypt, NCRYPT_KEY_HANDLE key, const Bytes &input,
                            Bytes &output, DWORD flags = 0) {
        auto call = encrypt ? t.Encrypt : t.Decrypt;
        Bytes in = input;
        DWORD size = 0;
        SECURITY_STATUS s =
            call(on, key, in.data(), static_cast<DWORD>(in.size()), nullptr, nullptr, 0, &size, flags);
        if (s != 0)
            return s;
        output.assign(size, 0);
        s = call(on, key, in.data(), static_cast<DWORD>(in.size()), nullptr, output.data(), size, &size, flags);
        output.resize(size);
        return s;
    }
    std::vector<std::u16string> Enumerate() {
        std::vector<std::u16string> names;
        void *state = nullptr;
        NCryptKeyName *name = nullptr;
        while (t.EnumKeys(h, nullptr, &name, &state, 0) == 0) {
            names.emplace_back(name->pszName);
            t.FreeBuffer(name);
        }
        if (state != nullptr)
            t.FreeBuffer(state);
        return names;
    }
};

// The login the key operations make, through the test variant's entry, on
// this provider handle, with the PIN dialog answered.
inline void LogIn(Provider &provider, NCRYPT_PROV_HANDLE h) {
    using LoginFn = SECURITY_STATUS (*)(NCRYPT_PROV_HANDLE, DWORD);
    dlg::driver::Expect(ksp::kLoginDialog, {dlg::Type(ksp::kPinEdit, u"4321"), dlg::Click(IDOK)});
    auto login = reinterpret_cast<LoginFn>(provider.TestEntry("VexoKspTestLogin"));
    ASSERT_EQ(login(h, 0), 0);
}

// An import through the provider, with key emptied first.
inline SECURITY_STATUS Import(Ksp &k, const char16_t *type, Bytes blob, NCRYPT_KEY_HANDLE &key,
                              NCryptBufferDesc *params = nullptr, DWORD flags = 0, NCRYPT_KEY_HANDLE importKey = 0) {
    key = 0;
    return k.t.ImportKey(k.h, importKey, type, params, &key, blob.data(), static_cast<DWORD>(blob.size()), flags);
}

// The identifier of an opened key as hexadecimal digits, the form in
// which OpenKey also finds it.
inline std::u16string HexIdOf(NCRYPT_KEY_HANDLE key) {
    const auto *record = reinterpret_cast<const ksp::KspKey *>(key);
    std::u16string hex;
    const char16_t *digits = u"0123456789ABCDEF";
    for (uint32_t i = 0; i < record->cbKeyId; ++i) {
        hex.push_back(digits[record->keyId[i] >> 4]);
        hex.push_back(digits[record->keyId[i] & 15]);
    }
    return hex;
}

// The same in the small letters pkcs11-tool takes.
inline std::string LowerHexIdOf(NCRYPT_KEY_HANDLE key) {
    std::string hex;
    for (const char16_t c : HexIdOf(key))
        hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return hex;
}

} // namespace router

#endif
