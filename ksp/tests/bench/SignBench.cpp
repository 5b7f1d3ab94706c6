// Prints how fast the provider signs a SHA-256 hash with an RSA-2048 key
// on the software token, beside a direct C_Sign with the same token key in
// the same process, and the ratio of the two; also the provider's rate when
// every signature is preceded by a length query, as applications call it.
// The three are measured in alternating blocks and each rate is its best
// block's, so that a busy machine disturbs them alike. Figures only: nothing
// here passes or fails on speed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "DialogDriver.h"
#include "KeyTestSupport.h"
#include "KspRouter.h"
#include "LoginDialog.h"
#include "SmartCard.h"
#include "tvl_pkcs11.h"
#include "u16.h"

using namespace router;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char *kReader = "Bench Reader";
constexpr int kRounds = 200; // signatures per block
constexpr int kBlocks = 7;

// Prints a failed program's output here, so callers need only stop on false.
bool Run(const std::vector<std::string> &argv) {
    const ProgramResult r = RunProgram(argv);
    if (r.exitCode != 0)
        std::fprintf(stderr, "bench: %s failed: %s\n", argv[0].c_str(), r.output.c_str());
    return r.exitCode == 0;
}

// A token folder with one reader holding an initialized card (User PIN 4321).
bool PrepareToken(const std::string &folder) {
    // The environment is set before anything else: the registration just below and the programs
    // started later find their registry root and token folder through it.
    setenv("VEXOTOKEN_DIR", (folder + "/token").c_str(), 1);
    setenv("TOVRIK_REGISTRY_DIR", (folder + "/registry").c_str(), 1);
    setenv("TOVRIK_PKCS11_MODULE", (BinDir() + "/vexopkcs11.so").c_str(), 1);
    unsetenv("TOVRIK_PCSC_READERS");
    RegisterProvider();
    SetRegDword(kProviderKey, u"Default Key Length", 2048);
    std::istringstream status(RunProgram({BinDir() + "/vexotoken", "status"}).output);
    for (std::string line; std::getline(status, line);)
        if (line.rfind("reader \"", 0) == 0)
            Run({BinDir() + "/vexotoken", "remove-reader", line.substr(8, line.find('"', 8) - 8)});
    pcsc_script::Reset();
    pcsc_script::UseReaders({u16::FromUtf8(kReader)});
    if (!Run({BinDir() + "/vexotoken", "add-reader", kReader}) || !Run({BinDir() + "/vexotoken", "insert", kReader}))
        return false;
    const std::string module = BinDir() + "/vexopkcs11.so";
    // The order matters: the second command logs in with the SO PIN that the first one sets, and
    // only then can the User PIN be written.
    return Run({"pkcs11-tool", "--module", module, "--init-token", "--label", "Bench", "--so-pin", "12345678"}) &&
           Run({"pkcs11-tool", "--module", module, "--init-pin", "--login", "--login-type", "so", "--so-pin",
                "12345678", "--pin", "4321"});
}

// Counts signatures, not calls: a block of 200 that takes half a second gives 400 per second, and
// a length query adds time but no count.
double PerSecond(Clock::duration elapsed) {
    return kRounds / std::chrono::duration<double>(elapsed).count();
}

} // namespace

int main() {
    // mkdtemp writes the folder's real name into this array, which is why it is a writable copy
    // and serves as the path from here to the final removal.
    char pattern[] = "/tmp/ksp-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr || !PrepareToken(pattern))
        return 1;
    dlg::driver::Reset();
    // Scripted before the provider is used, so that its PIN window is answered without a user.
    dlg::driver::Expect(ksp::kLoginDialog, {dlg::Type(ksp::kPinEdit, u"4321"), dlg::Click(IDOK)});

    auto provider = Provider::Load();
    if (!provider)
        return 1;
    const NCRYPT_KEY_STORAGE_FUNCTION_TABLE &t = provider->Table();
    NCRYPT_PROV_HANDLE h = 0;
    NCRYPT_KEY_HANDLE key = 0;
    // No length is set on the key between creation and finalizing; its 2048 bits come from the
    // default that PrepareToken registered.
    if (OpenProvider(t, h) != 0 || t.CreatePersistedKey(h, &key, u"RSA", u"bench", 0, 0) != 0 ||
        t.FinalizeKey(h, key, 0) != 0) {
        std::fprintf(stderr, "bench: no key on the token\n");
        return 1;
    }
    Bytes hash = Digest("SHA256", "bench");
    // An RSA signature is as long as the modulus: 2048 bits are 256 bytes.
    Bytes signature(256);
    auto providerBlock = [&](bool queryFirst) {
        DWORD size = 0;
        for (int i = 0; i < kRounds; ++i) {
            // With no output buffer the call only reports the size needed. It takes the same key
            // and hash as the real call, so the added time is the query's own.
            if (queryFirst && t.SignHash(h, key, nullptr, hash.data(), 32, nullptr, 0, &size, 0) != 0)
                return false;
            if (t.SignHash(h, key, nullptr, hash.data(), 32, signature.data(), 256, &size, 0) != 0)
                return false;
        }
        return true;
    };

    // The same key through the token's own interface, in its own session.
    void *module = dlopen((BinDir() + "/vexopkcs11.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    CK_FUNCTION_LIST_PTR p11 = nullptr;
    reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"))(&p11);
    p11->C_Initialize(nullptr); // already initialized by the provider
    CK_SLOT_ID slot = 0;
    CK_ULONG count = 1;
    CK_SESSION_HANDLE session = 0;
    CK_UTF8CHAR pin[] = {'4', '3', '2', '1'};
    // The count goes in as the room in the array, one slot, and comes back as the number found.
    // One is enough because a single reader holds a card.
    p11->C_GetSlotList(CK_TRUE, &slot, &count);
    p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
    // PKCS#11 shares the login state among a process's sessions on a token, so this may answer
    // that the user is already logged in; the result is not checked.
    p11->C_Login(session, CKU_USER, pin, 4);
    CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
    char label[] = "bench";
    // Label lengths in PKCS#11 leave out the terminating null, hence 5. The class narrows the
    // match to the private half, since a public key may carry the same label.
    CK_ATTRIBUTE find[] = {{CKA_CLASS, &privateClass, sizeof privateClass}, {CKA_LABEL, label, 5}};
    CK_OBJECT_HANDLE privateKey = 0;
    p11->C_FindObjectsInit(session, find, 2);
    p11->C_FindObjects(session, &privateKey, 1, &count);
    // A session holds one search at a time, and this ends it. Had nothing matched, the handle
    // would still be 0, which PKCS#11 never gives to an object, and the first direct block would
    // fail.
    p11->C_FindObjectsFinal(session);
    // CKM_RSA_PKCS pads its input but neither hashes nor marks which hash was used, so the 19-byte
    // prefix goes in front of the 32-byte hash: 51 bytes are signed.
    Bytes data = FromHex("3031300d060960864801650304020105000420");
    data.insert(data.end(), hash.begin(), hash.end());
    CK_MECHANISM rsa{CKM_RSA_PKCS, nullptr, 0};
    auto directBlock = [&] {
        for (int i = 0; i < kRounds; ++i) {
            // Set anew each round because C_Sign reads it as the buffer's size and overwrites it
            // with the signature's length. C_SignInit is repeated as well, since a finished C_Sign
            // ends the operation.
            CK_ULONG length = signature.size();
            if (p11->C_SignInit(session, &rsa, privateKey) != CKR_OK ||
                p11->C_Sign(session, data.data(), data.size(), signature.data(), &length) != CKR_OK)
                return false;
        }
        return true;
    };

    double providerRate = 0, queryRate = 0, directRate = 0;
    for (int block = 0; block < kBlocks; ++block) {
        auto start = Clock::now();
        // A block that fails ends the run, so no rate is ever taken from fewer than 200
        // signatures.
        if (!providerBlock(false)) {
            std::fprintf(stderr, "bench: provider SignHash failed\n");
            return 1;
        }
        providerRate = std::max(providerRate, PerSecond(Clock::now() - start));
        start = Clock::now();
        if (!directBlock()) {
            std::fprintf(stderr, "bench: direct C_Sign failed\n");
            return 1;
        }
        directRate = std::max(directRate, PerSecond(Clock::now() - start));
        start = Clock::now();
        if (!providerBlock(true)) {
            std::fprintf(stderr, "bench: provider SignHash with a length query failed\n");
            return 1;
        }
        queryRate = std::max(queryRate, PerSecond(Clock::now() - start));
    }

    std::printf("RSA-2048 SHA-256 signatures on the software token, best of %d blocks of %d\n", kBlocks, kRounds);
    std::printf("  provider SignHash                : %8.1f /s\n", providerRate);
    std::printf("  direct C_Sign                    : %8.1f /s\n", directRate);
    std::printf("  provider length query + SignHash : %8.1f /s\n", queryRate);
    // Below 1 the provider is slower than the token alone: 300 against 400 per second prints 0.75.
    std::printf("  provider / direct                : %8.2f\n", providerRate / directRate);
    std::printf("  with length query / direct       : %8.2f\n", queryRate / directRate);
    // Deleting a key also gives up its handle, so no FreeKey follows; it needs the provider
    // handle, which is therefore freed after it.
    t.DeleteKey(h, key, 0);
    t.FreeProvider(h);
    RunProgram({"rm", "-rf", pattern});
    return 0;
}
