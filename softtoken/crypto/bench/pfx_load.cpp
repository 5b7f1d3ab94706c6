// Loads PFX files through a token module's C_TVL_LoadCert, the call the
// utility's import makes, and prints what each call answered and what it
// cost beside 2,000,000 iterations of PBKDF2-HMAC-SHA-256 for a 32-byte
// key, run by OpenSSL in this process: what a file costs a caller of the
// token, measured from outside it. Figures only: nothing here passes or
// fails on speed.
//   softtoken_pfx_load MODULE PASSWORD FILE|FOLDER...
// A folder stands for its .p12 files, in name order (softtoken_pfx_bench
// write FOLDER makes its shapes there). The token lives in a scratch state
// folder of its own, initialized with the User PIN 1234; what a load
// creates is destroyed before the next one.
#include "BenchClock.h"
#include "tvl_pkcs11.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using softtoken::bench::keepFastest;
using softtoken::bench::Spent;

constexpr int kRounds = 3;
constexpr const char* kUserPin = "1234";

bool reference()
{
    unsigned char key[32];
    const unsigned char salt[8] = {'s', 'a', 'l', 't', 's', 'a', 'l', 't'};
    return PKCS5_PBKDF2_HMAC("secret", 6, salt, sizeof salt, 2'000'000, EVP_sha256(), sizeof key, key) == 1;
}

bool check(CK_RV rv, const char* what)
{
    if (rv == CKR_OK)
        return true;
    std::fprintf(stderr, "softtoken_pfx_load: %s answered 0x%lX\n", what, rv);
    return false;
}

class Token {
public:
    bool open(const std::string& module)
    {
        void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto getList = handle ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList")) : nullptr;
        CK_FUNCTION_LIST_PTR standard = nullptr;
        if (!getList || getList(&standard) != CKR_OK) {
            std::fprintf(stderr, "softtoken_pfx_load: cannot load %s\n", module.c_str());
            return false;
        }
        list_ = reinterpret_cast<CK_TVL_FUNCTION_LIST*>(standard);
        CK_SLOT_ID slots[8];
        CK_ULONG count = 8;
        if (!check(p11().C_Initialize(nullptr), "C_Initialize") ||
            !check(p11().C_GetSlotList(CK_TRUE, slots, &count), "C_GetSlotList") || count == 0)
            return false;
        return initialize(slots[0]) &&
               check(p11().C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session_),
                     "C_OpenSession") &&
               check(p11().C_Login(session_, CKU_USER, pinBytes(kUserPin), std::strlen(kUserPin)), "C_Login");
    }

    void close() { p11().C_Finalize(nullptr); }

    // C_TVL_LoadCert with the caller's buffers, as the utility fills them.
    CK_RV load(const std::string& path, const std::string& password)
    {
        CK_BYTE pathBuffer[TVL_PATH_BUFFER_SIZE] = {}, passwordBuffer[TVL_PASSWORD_BUFFER_SIZE] = {};
        std::memcpy(pathBuffer, path.data(), std::min(path.size(), sizeof pathBuffer - 1));
        std::memcpy(passwordBuffer, password.data(), std::min(password.size(), sizeof passwordBuffer));
        return list_->C_TVL_LoadCert(session_, pathBuffer, passwordBuffer, password.size());
    }

    void destroyAll()
    {
        CK_OBJECT_HANDLE objects[16];
        CK_ULONG found = 0;
        if (p11().C_FindObjectsInit(session_, nullptr, 0) != CKR_OK)
            return;
        p11().C_FindObjects(session_, objects, 16, &found);
        p11().C_FindObjectsFinal(session_);
        for (CK_ULONG i = 0; i < found; ++i)
            p11().C_DestroyObject(session_, objects[i]);
    }

private:
    CK_FUNCTION_LIST& p11() { return list_->standard; }

    static CK_BYTE_PTR pinBytes(const char* pin) { return reinterpret_cast<CK_BYTE_PTR>(const_cast<char*>(pin)); }

    bool initialize(CK_SLOT_ID slot)
    {
        CK_BYTE label[TVL_LABEL_BUFFER_SIZE] = "PFX load", userPin[TVL_PIN_BUFFER_SIZE] = "1234",
                soPin[TVL_PIN_BUFFER_SIZE] = "12345678";
        // The label; the User PIN, its length, tries, longest and shortest;
        // the SO PIN's likewise; room for ten key pairs.
        CK_TVL_INIT_TOKEN_PARAMS params = {label, userPin, 4, 3, 8, 4, soPin, 8, 3, 8, 4, 10, 0};
        return check(list_->C_TVL_InitToken(1, slot, &params), "C_TVL_InitToken");
    }

    CK_TVL_FUNCTION_LIST* list_ = nullptr;
    CK_SESSION_HANDLE session_ = 0;
};

std::vector<std::string> filesOf(const std::vector<std::string>& arguments)
{
    std::vector<std::string> files;
    for (const std::string& argument : arguments) {
        if (!std::filesystem::is_directory(argument)) {
            files.push_back(argument);
            continue;
        }
        std::vector<std::string> inFolder;
        for (const auto& entry : std::filesystem::directory_iterator(argument))
            if (entry.path().extension() == ".p12")
                inFolder.push_back(entry.path().string());
        std::sort(inFolder.begin(), inFolder.end());
        files.insert(files.end(), inFolder.begin(), inFolder.end());
    }
    return files;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: softtoken_pfx_load MODULE PASSWORD FILE|FOLDER...\n");
        return 2;
    }
    const std::vector<std::string> files = filesOf({argv + 3, argv + argc});
    const std::filesystem::path state =
        std::filesystem::temp_directory_path() / ("softtoken-pfx-load-" + std::to_string(getpid()));
    std::filesystem::create_directory(state);
    setenv("VEXOTOKEN_DIR", state.c_str(), 1);
    Token token;
    if (!token.open(argv[1])) {
        std::filesystem::remove_all(state);
        return 1;
    }
    Spent ref;
    std::vector<Spent> spent(files.size());
    std::vector<CK_RV> answered(files.size());
    for (int round = 0; round < kRounds; ++round) {
        keepFastest(ref, reference);
        for (std::size_t i = 0; i < files.size(); ++i) {
            answered[i] = keepFastest(spent[i], [&] { return token.load(files[i], argv[2]); });
            token.destroyAll();
        }
    }
    token.close();
    std::filesystem::remove_all(state);

    std::printf("C_TVL_LoadCert against %d iterations of PBKDF2-HMAC-SHA-256 (best of %d rounds, in turn)\n",
                2'000'000, kRounds);
    std::printf("  %-40s %8s %8s %8s %8s\n", "", "answer", "wall s", "CPU s", "x ref");
    std::printf("  %-40s %8s %8.2f %8.2f %8.2f\n", "reference: PBKDF2-HMAC-SHA-256", "", ref.wall, ref.cpu, 1.0);
    for (std::size_t i = 0; i < files.size(); ++i)
        std::printf("  %-40s %8lX %8.2f %8.2f %8.2f\n", std::filesystem::path(files[i]).filename().c_str(),
                    answered[i], spent[i].wall, spent[i].cpu, spent[i].cpu / ref.cpu);
    return 0;
}
