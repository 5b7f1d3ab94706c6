// The provider's key blob import, through its function table as the
// platform's router calls it, on a software token with the User's PIN
// answered once by the dialog script and then cached. An input is two
// control bytes and a blob: the first picks the blob type the caller names
// (public, private, full private), the second the flags (no key validation,
// silent) and whether the key gets a name (a token object) or not (a session
// object). What the provider accepts must be a blob of the kind its type
// names, of a size the token signs and decrypts with, and an RSA public key
// (an odd exponent of at least 3, an odd modulus of exactly the stated bit
// length), with or without validation, and must export back as the same
// public key: the same bit length and modulus bytes, the exponent in its
// shortest form.
// The registry layer first: the platform header after it has macros of the
// same names as its result codes.
#include "Registry.h"

#include "DialogDriver.h"
#include "Exports.h"
#include "LoginDialog.h"
#include "SmartCard.h"
#include "tvl_pkcs11.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzScratch.h"
#include "FuzzSupport.h"

namespace {

constexpr char16_t kProviderName[] = u"Tarvello KSP v1.0";
constexpr char16_t kProviderKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\Cryptography\\Providers\\Tarvello KSP v1.0";
constexpr char kUserPin[] = "4321";
constexpr char16_t kUserPinText[] = u"4321";

NCRYPT_KEY_STORAGE_FUNCTION_TABLE* table = nullptr;
NCRYPT_PROV_HANDLE provider = 0;
// The reader PC/SC lists: the one with the card. Set before the program's
// own initialization runs, so a plain pointer that needs none.
const std::u16string* tokenReader = nullptr;
// The RSA key sizes the token signs and decrypts with, as its mechanism
// information gives them.
CK_ULONG tokenSmallestKey = 0, tokenLargestKey = 0;

void RegisterProvider()
{
    namespace reg = tovrik::registry;
    reg::Key key;
    fuzz::Require(reg::CreateKey(reg::Hive::LocalMachine, kProviderKey, reg::View::Wow64_64, key) == 0,
                  "the provider's registration cannot be written");
    reg::SetMultiString(key, u"Aliases", {kProviderName});
    reg::SetDword(key, u"Default Key Length", 1024);
}

// An initialized card in the token's first reader, with the User PIN set;
// its reader is the one PC/SC lists.
void PrepareToken()
{
    void* module = ::dlopen(TOVRIK_FUZZ_TOKEN_MODULE, RTLD_NOW | RTLD_LOCAL);
    fuzz::Require(module != nullptr, "the token library does not load");
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(module, "C_GetFunctionList"));
    CK_FUNCTION_LIST* p11 = nullptr;
    fuzz::Require(getList != nullptr && getList(&p11) == CKR_OK && p11->C_Initialize(nullptr) == CKR_OK,
                  "the token library does not start");
    CK_SLOT_ID slot = 0;
    CK_ULONG count = 1;
    fuzz::Require(p11->C_GetSlotList(CK_TRUE, &slot, &count) == CKR_OK && count == 1, "no card");
    CK_UTF8CHAR label[32];
    std::fill(std::begin(label), std::end(label), ' ');
    CK_UTF8CHAR so[] = "12345678";
    CK_UTF8CHAR user[sizeof kUserPin];
    std::copy(std::begin(kUserPin), std::end(kUserPin), user);
    CK_SESSION_HANDLE session = 0;
    fuzz::Require(p11->C_InitToken(slot, so, 8, label) == CKR_OK &&
                      p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) ==
                          CKR_OK &&
                      p11->C_Login(session, CKU_SO, so, 8) == CKR_OK && p11->C_InitPIN(session, user, sizeof kUserPin - 1) == CKR_OK &&
                      p11->C_Logout(session) == CKR_OK && p11->C_CloseSession(session) == CKR_OK,
                  "the card cannot be initialized");
    CK_MECHANISM_INFO rsa{};
    fuzz::Require(p11->C_GetMechanismInfo(slot, CKM_RSA_PKCS, &rsa) == CKR_OK, "no RSA mechanism information");
    tokenSmallestKey = rsa.ulMinKeySize;
    tokenLargestKey = rsa.ulMaxKeySize;
    CK_SLOT_INFO info{};
    fuzz::Require(p11->C_GetSlotInfo(slot, &info) == CKR_OK, "no slot information");
    auto* reader = new std::u16string(info.slotDescription, info.slotDescription + sizeof info.slotDescription);
    reader->erase(reader->find_last_not_of(u' ') + 1);
    tokenReader = reader;
}

// The PIN dialog answers the first login; the provider caches the PIN after.
void AnswerPinDialog()
{
    if (dlg::driver::PendingScripts() == 0)
        dlg::driver::Expect(ksp::kLoginDialog, {dlg::Type(ksp::kPinEdit, kUserPinText), dlg::Click(IDOK)});
}

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A big-endian number without its leading zero bytes.
std::vector<uint8_t> Number(const uint8_t* p, uint32_t length)
{
    while (length > 0 && *p == 0) {
        ++p;
        --length;
    }
    return std::vector<uint8_t>(p, p + length);
}

// An accepted blob carries the magic of its type (a private blob the primes
// alone or the full private key) and a key of a size the token uses.
void CheckKindAndSize(unsigned type, const uint8_t* blob)
{
    const uint32_t magic = Le32(blob), bits = Le32(blob + 4);
    const bool kindFits[] = {magic == BCRYPT_RSAPUBLIC_MAGIC,
                             magic == BCRYPT_RSAPRIVATE_MAGIC || magic == BCRYPT_RSAFULLPRIVATE_MAGIC,
                             magic == BCRYPT_RSAFULLPRIVATE_MAGIC};
    fuzz::Require(kindFits[type], "an accepted blob whose magic is not that of its type");
    fuzz::Require(bits >= tokenSmallestKey && bits <= tokenLargestKey,
                  "an accepted key of a size the token cannot use");
}

// The public part of an accepted blob is one an RSA key can have.
void CheckPublicPart(const uint8_t* blob, uint32_t size)
{
    fuzz::Require(size >= 24, "an accepted blob shorter than its header");
    const uint32_t bits = Le32(blob + 4), exponentLength = Le32(blob + 8), modulusLength = Le32(blob + 12);
    fuzz::Require(uint64_t(24) + exponentLength + modulusLength <= size, "an accepted blob with parts past its end");
    const std::vector<uint8_t> exponent = Number(blob + 24, exponentLength);
    const uint8_t* modulus = blob + 24 + exponentLength;
    fuzz::Require(!exponent.empty() && (exponent.back() & 1) != 0 && !(exponent.size() == 1 && exponent[0] == 1),
                  "an accepted exponent that is even or below 3");
    fuzz::Require(modulusLength > 0 && uint64_t(modulusLength) * 8 == bits && (modulus[0] & 0x80) != 0 &&
                      (modulus[modulusLength - 1] & 1) != 0,
                  "an accepted modulus that is even, zero or not of the stated bit length");
}

// The exported public blob holds the key the caller's blob gave. The blob's
// parts lie within it: CheckPublicPart has seen to that.
void CheckExport(NCRYPT_KEY_HANDLE key, const uint8_t* blob)
{
    DWORD length = 0;
    if (table->ExportKey(provider, key, 0, u"RSAPUBLICBLOB", nullptr, nullptr, 0, &length, 0) != 0)
        return;  // a key without a public half to show
    std::vector<uint8_t> exported(length);
    fuzz::Require(table->ExportKey(provider, key, 0, u"RSAPUBLICBLOB", nullptr, exported.data(), length, &length,
                                   0) == 0 &&
                      length >= 24,
                  "a key whose export length was given cannot be exported");
    const uint32_t exponentLength = Le32(blob + 8), modulusLength = Le32(blob + 12);
    const uint32_t exportedExponent = Le32(exported.data() + 8), exportedModulus = Le32(exported.data() + 12);
    fuzz::Require(Le32(exported.data()) == BCRYPT_RSAPUBLIC_MAGIC && Le32(exported.data() + 4) == Le32(blob + 4) &&
                      length == 24 + exportedExponent + exportedModulus,
                  "the exported blob's header does not describe the imported key");
    const uint8_t* exponent = exported.data() + 24;
    fuzz::Require(std::vector<uint8_t>(exponent, exponent + exportedExponent) == Number(blob + 24, exponentLength),
                  "the exported exponent is not the imported one in its shortest form");
    const uint8_t* modulus = blob + 24 + exponentLength;
    fuzz::Require(std::vector<uint8_t>(exponent + exportedExponent, exponent + exportedExponent + exportedModulus) ==
                      std::vector<uint8_t>(modulus, modulus + modulusLength),
                  "the exported modulus is not the imported one");
}

// The provider starts when it is loaded, as on its platform: linked into
// this program, that is before main. Its token, registry and library must be
// in place before then, so this runs ahead of the program's other
// constructors.
__attribute__((constructor(101))) void PrepareBeforeTheProviderStarts()
{
    ::setenv("VEXOTOKEN_DIR", fuzz::ScratchFolder("ksp-token", fuzz::Place::Memory).c_str(), 1);
    ::setenv("TOVRIK_REGISTRY_DIR",
             fuzz::ScratchFolder("ksp-registry", fuzz::Place::Memory).c_str(), 1);
    ::setenv("TOVRIK_PKCS11_MODULE", TOVRIK_FUZZ_TOKEN_MODULE, 1);
    RegisterProvider();
    PrepareToken();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    pcsc_script::UseReaders({*tokenReader});
    fuzz::Require(GetKeyStorageInterface(kProviderName, &table, 0) == 0 && table != nullptr,
                  "the provider hands out no table");
    fuzz::Require(table->OpenProvider(&provider, kProviderName, 0) == 0, "the provider does not open");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 1 << 16)
        return 0;
    static const char16_t* const kTypes[] = {u"RSAPUBLICBLOB", u"RSAPRIVATEBLOB", u"RSAFULLPRIVATEBLOB"};
    const unsigned typeIndex = data[0] % 3;
    const char16_t* type = kTypes[typeIndex];
    DWORD flags = 0;
    if (data[1] & 1)
        flags |= NCRYPT_NO_KEY_VALIDATION;
    if (data[1] & 2)
        flags |= NCRYPT_SILENT_FLAG;
    const bool named = (data[1] & 4) != 0;
    std::vector<uint8_t> blob(data + 2, data + size);

    char16_t name[] = u"fuzz key";
    NCryptBuffer nameBuffer{sizeof name, NCRYPTBUFFER_PKCS_KEY_NAME, name};
    NCryptBufferDesc parameters{0, 1, &nameBuffer};
    AnswerPinDialog();
    NCRYPT_KEY_HANDLE key = 0;
    const SECURITY_STATUS status =
        table->ImportKey(provider, 0, type, named ? &parameters : nullptr, &key, blob.data(),
                         static_cast<DWORD>(blob.size()), flags);
    if (status != 0)
        return 0;
    CheckPublicPart(data + 2, static_cast<uint32_t>(size - 2));
    CheckKindAndSize(typeIndex, data + 2);
    CheckExport(key, data + 2);
    if (named) {
        AnswerPinDialog();
        fuzz::Require(table->DeleteKey(provider, key, 0) == 0, "an imported key cannot be deleted");
    } else {
        table->FreeKey(provider, key);
    }
    return 0;
}
