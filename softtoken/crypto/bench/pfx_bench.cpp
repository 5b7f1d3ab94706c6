// Figures behind the PKCS#12 derivation limits (DerivationBudget.h): how
// long a file takes whose counts add up to the whole-file limit, and what
// that many iterations cost with each digest a file may use.

#include "Crypto.h"
#include "DerivationBudget.h"
#include "LibraryContext.h"
#include "PfxFiles.h"

#include <openssl/evp.h>
#include <openssl/pkcs12.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

using namespace softtoken;
using namespace softtoken::crypto;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(const std::function<bool()>& work, bool& ok)
{
    const auto start = Clock::now();
    ok &= work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main()
{
    constexpr std::int64_t kLimit = detail::kMaxFileIterations;
    bool ok = true;

    // A real file at the limit: its MAC, certificates' safe and key bag.
    pfx_files::PfxRecipe recipe;
    recipe.macIterations = 2048;
    recipe.encryptedSafes = {detail::kMaxIterations - 2048};
    recipe.keyIterations = detail::kMaxIterations;
    const std::string path =
        (std::filesystem::temp_directory_path() / ("softtoken-pfx-bench-" + std::to_string(getpid()) + ".p12")).string();
    const pfx_files::Bytes file = pfx_files::makePfx(recipe);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
    const double whole = seconds(
        [&] {
            Pkcs12Contents contents;
            return readPkcs12(path, "secret", contents) == CKR_OK;
        },
        ok);
    std::remove(path.c_str());

    std::printf("PKCS#12 derivations at the whole-file limit (%lld iterations)\n", static_cast<long long>(kLimit));
    std::printf("  readPkcs12, PBKDF2-HMAC-SHA-256 file  : %6.2f s\n", whole);
    // The same count of iterations with PBKDF2 over the digests admitted, for
    // a 32-byte (AES-256) key: SHA-1 needs two blocks of output for it. MD5,
    // refused as PBKDF2's digest, for comparison.
    const char* digests[] = {"SHA1", "SHA256", "SHA512", "MD5"};
    for (const char* digest : digests) {
        EVP_MD* md = EVP_MD_fetch(detail::libraryContext(), digest, nullptr);
        unsigned char key[32];
        const double spent = seconds(
            [&] {
                return md != nullptr && PKCS5_PBKDF2_HMAC("secret", 6, reinterpret_cast<const unsigned char*>("saltsalt"),
                                                          8, static_cast<int>(kLimit), md, sizeof key, key) == 1;
            },
            ok);
        std::printf("  PBKDF2-HMAC-%-7s, 32-byte key      : %6.2f s\n", digest, spent);
        EVP_MD_free(md);
    }
    // The PKCS#12 scheme runs one chain per block of key and of IV: three
    // for SHA-1 and 3DES.
    unsigned char key[24], iv[8], salt[8] = {'s', 'a', 'l', 't', 's', 'a', 'l', 't'};
    const double legacy = seconds(
        [&] {
            return PKCS12_key_gen_utf8("secret", 6, salt, 8, PKCS12_KEY_ID, static_cast<int>(kLimit), sizeof key, key,
                                       EVP_sha1()) == 1 &&
                   PKCS12_key_gen_utf8("secret", 6, salt, 8, PKCS12_IV_ID, static_cast<int>(kLimit), sizeof iv, iv,
                                       EVP_sha1()) == 1;
        },
        ok);
    std::printf("  PKCS#12 SHA-1, 3DES key and IV       : %6.2f s\n", legacy);
    if (!ok) {
        std::fprintf(stderr, "a derivation failed\n");
        return 1;
    }
    return 0;
}
