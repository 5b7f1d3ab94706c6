// Prints RSA-2048 signatures per second through C_Sign for our module and for
// SoftHSM2 (the reference token) in the same run, their ratio, and what one
// C_GetSlotList poll costs our module when nothing changed. Figures only:
// nothing here passes or fails on speed.
#include "tvl_pkcs11.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kReferenceModule = "/usr/lib/softhsm/libsofthsm2.so";

struct Token {
    CK_FUNCTION_LIST_PTR f = nullptr;
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE privateKey = 0;
};

bool check(CK_RV rv, const char* what) {
    if (rv == CKR_OK) return true;
    std::fprintf(stderr, "bench: %s failed: 0x%08lX\n", what, rv);
    return false;
}

bool load(const std::string& path, Token& token) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "bench: cannot load %s: %s\n", path.c_str(), dlerror());
        return false;
    }
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
    return getList && check(getList(&token.f), "C_GetFunctionList") && check(token.f->C_Initialize(nullptr), "C_Initialize");
}

// Initializes the first token, logs the user in and makes an RSA-2048 pair.
bool prepare(Token& token) {
    CK_FUNCTION_LIST& f = *token.f;
    CK_SLOT_ID slots[16];
    CK_ULONG count = 16;
    if (!check(f.C_GetSlotList(CK_TRUE, slots, &count), "C_GetSlotList") || count == 0) return false;
    CK_UTF8CHAR label[32];
    std::memset(label, ' ', sizeof label);
    std::memcpy(label, "bench", 5);
    CK_UTF8CHAR soPin[] = "12345678", userPin[] = "1234";
    if (!check(f.C_InitToken(slots[0], soPin, 8, label), "C_InitToken")) return false;
    // Some tokens move an initialized token to a new slot: look again.
    count = 16;
    if (!check(f.C_GetSlotList(CK_TRUE, slots, &count), "C_GetSlotList")) return false;
    CK_SLOT_ID slot = slots[0];
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_TOKEN_INFO info{};
        if (f.C_GetTokenInfo(slots[i], &info) == CKR_OK && !std::memcmp(info.label, label, 32)) slot = slots[i];
    }
    if (!check(f.C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &token.session),
               "C_OpenSession") ||
        !check(f.C_Login(token.session, CKU_SO, soPin, 8), "C_Login SO") ||
        !check(f.C_InitPIN(token.session, userPin, 4), "C_InitPIN") || !check(f.C_Logout(token.session), "C_Logout") ||
        !check(f.C_Login(token.session, CKU_USER, userPin, 4), "C_Login"))
        return false;
    CK_MECHANISM generate{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
    CK_ULONG bits = 2048;
    CK_BBOOL yes = CK_TRUE;
    CK_BYTE exponent[] = {1, 0, 1};
    CK_ATTRIBUTE publicTemplate[] = {{CKA_MODULUS_BITS, &bits, sizeof bits},
                                     {CKA_PUBLIC_EXPONENT, exponent, sizeof exponent},
                                     {CKA_VERIFY, &yes, 1}};
    CK_ATTRIBUTE privateTemplate[] = {{CKA_SIGN, &yes, 1}, {CKA_PRIVATE, &yes, 1}};
    CK_OBJECT_HANDLE publicKey = 0;
    return check(f.C_GenerateKeyPair(token.session, &generate, publicTemplate, 3, privateTemplate, 2, &publicKey,
                                     &token.privateKey),
                 "C_GenerateKeyPair");
}

double signaturesPerSecond(Token& token, double seconds) {
    CK_FUNCTION_LIST& f = *token.f;
    CK_MECHANISM mechanism{CKM_SHA256_RSA_PKCS, nullptr, 0};
    CK_BYTE data[64] = {1, 2, 3}, signature[512];
    long done = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        CK_ULONG length = sizeof signature;
        if (!check(f.C_SignInit(token.session, &mechanism, token.privateKey), "C_SignInit") ||
            !check(f.C_Sign(token.session, data, sizeof data, signature, &length), "C_Sign"))
            return 0;
        ++done;
    }
    return done / std::chrono::duration<double>(Clock::now() - start).count();
}

double pollMicroseconds(Token& token, int polls) {
    const auto start = Clock::now();
    for (int i = 0; i < polls; ++i) {
        CK_ULONG count = 0;
        token.f->C_GetSlotList(CK_TRUE, nullptr, &count);
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / polls;
}

} // namespace

int main(int argc, char** argv) {
    const std::string ourModule = argc > 1 ? argv[1] : "vexopkcs11.so";
    const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    const auto scratch = std::filesystem::temp_directory_path() / ("vexotoken-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch / "ours");
    std::filesystem::create_directories(scratch / "reference-tokens");
    setenv("VEXOTOKEN_DIR", (scratch / "ours").c_str(), 1);
    {
        std::ofstream config(scratch / "softhsm2.conf");
        config << "directories.tokendir = " << (scratch / "reference-tokens").string() << "\nobjectstore.backend = file\n";
    }
    setenv("SOFTHSM2_CONF", (scratch / "softhsm2.conf").c_str(), 1);

    Token ours, reference;
    int status = 0;
    if (!load(ourModule, ours) || !prepare(ours)) status = 1;
    const bool haveReference = load(kReferenceModule, reference) && prepare(reference);
    if (status == 0) {
        const double oursRate = signaturesPerSecond(ours, seconds);
        std::printf("vexopkcs11.so  RSA-2048 C_Sign: %8.1f signatures/s\n", oursRate);
        if (haveReference) {
            const double referenceRate = signaturesPerSecond(reference, seconds);
            std::printf("SoftHSM2       RSA-2048 C_Sign: %8.1f signatures/s\n", referenceRate);
            std::printf("ratio (ours / SoftHSM2):        %8.2f (goal >= 1.0)\n",
                        referenceRate > 0 ? oursRate / referenceRate : 0.0);
        } else {
            std::printf("SoftHSM2 not available: no ratio\n");
        }
        std::printf("C_GetSlotList poll, nothing changed: %.2f us (goal < 50 us)\n", pollMicroseconds(ours, 20000));
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return status;
}
