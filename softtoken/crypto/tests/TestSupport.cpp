/*
 * Runs the openssl program in a scratch folder and rebuilds RSA keys from attribute maps, so that
 * tests can check results with OpenSSL alone. Both key builders go through keyFrom; encryption,
 * decryption and verification without a digest share keyOperation, which takes the OpenSSL init
 * and run functions to use. A refused key or operation comes back as null, nullopt or false, while
 * a folder that cannot be made or a number of the wrong size throws.
 */
#include "TestSupport.h"

#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace softtoken::crypto::testing {

TempDir::TempDir()
{
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
    // string, and it holds the real folder name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "softtoken-crypto-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload reports a failed removal here instead of throwing, which in a
    // destructor would end the test process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

CommandResult runOpenssl(const std::vector<std::string>& args, const TempDir& dir)
{
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The pointers refer into argv's strings, so they are taken once argv is complete: growing it
    // later could move the strings and leave them dangling.
    std::vector<char*> pointers;
    for (std::string& arg : argv)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);

    const std::string errorFile = dir.file("openssl-errors.txt");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Errors go to a file rather than a pipe, so a command that writes a lot cannot block on a
    // full pipe while the parent waits for it to exit.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Actions run in the order added. The error file is opened before the folder changes, so even
    // a relative path names the same file for the child as for readFile below.
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());

    CommandResult result;
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "openssl", &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself; exitCode then keeps its initial -1.
    if (spawned != 0) {
        result.errors = std::string("cannot start openssl: ") + std::strerror(spawned);
        return result;
    }
    int status = 0;
    // A signal can interrupt the wait. Without the retry, status would still be 0 and would read
    // as a successful exit.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const Bytes errors = readFile(errorFile);
    result.errors.assign(errors.begin(), errors.end());
    return result;
}

Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& content)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
}

CK_ULONG ulongOf(const Bytes& value)
{
    CK_ULONG result = 0;
    // The bytes are taken in the machine's own order and width: where CK_ULONG has 8 bytes, a
    // 4-byte value throws.
    if (value.size() != sizeof result)
        throw std::runtime_error("not a CK_ULONG attribute");
    std::memcpy(&result, value.data(), sizeof result);
    return result;
}

namespace {

struct ParamsFree {
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};

// A public key needs modulus and exponent, a private one all eight parts; one missing attribute
// gives null.
Pkey keyFrom(const AttributeMap& key, bool withPrivate)
{
    struct Part {
        CK_ATTRIBUTE_TYPE type;
        const char* name;
    };
    static const Part kPublic[] = {{CKA_MODULUS, OSSL_PKEY_PARAM_RSA_N}, {CKA_PUBLIC_EXPONENT, OSSL_PKEY_PARAM_RSA_E}};
    static const Part kPrivate[] = {
        {CKA_PRIVATE_EXPONENT, OSSL_PKEY_PARAM_RSA_D},   {CKA_PRIME_1, OSSL_PKEY_PARAM_RSA_FACTOR1},
        {CKA_PRIME_2, OSSL_PKEY_PARAM_RSA_FACTOR2},      {CKA_EXPONENT_1, OSSL_PKEY_PARAM_RSA_EXPONENT1},
        {CKA_EXPONENT_2, OSSL_PKEY_PARAM_RSA_EXPONENT2}, {CKA_COEFFICIENT, OSSL_PKEY_PARAM_RSA_COEFFICIENT1},
    };
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    std::vector<BIGNUM*> numbers;
    auto push = [&](const Part& part) {
        auto it = key.find(part.type);
        if (it == key.end())
            return false;
        BIGNUM* n = BN_bin2bn(it->second.data(), static_cast<int>(it->second.size()), nullptr);
        // Stored before the null check, which is harmless because BN_free accepts null.
        numbers.push_back(n);
        return n != nullptr && OSSL_PARAM_BLD_push_BN(builder, part.name, n) == 1;
    };
    bool complete = builder != nullptr;
    for (const Part& part : kPublic)
        complete = complete && push(part);
    if (withPrivate)
        for (const Part& part : kPrivate)
            complete = complete && push(part);
    // The builder keeps only pointers to the numbers until this call copies them, so they are
    // freed after it and not in push.
    std::unique_ptr<OSSL_PARAM, ParamsFree> params(complete ? OSSL_PARAM_BLD_to_param(builder) : nullptr);
    for (BIGNUM* n : numbers)
        BN_free(n);
    OSSL_PARAM_BLD_free(builder);
    if (!params)
        return nullptr;

    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* pkey = nullptr;
    if (ctx == nullptr || EVP_PKEY_fromdata_init(ctx) <= 0 ||
        EVP_PKEY_fromdata(ctx, &pkey, withPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        pkey = nullptr;
    EVP_PKEY_CTX_free(ctx);
    return Pkey(pkey);
}

using Run = int (*)(EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*, size_t);
using Init = int (*)(EVP_PKEY_CTX*);

std::optional<Bytes> keyOperation(EVP_PKEY* key, int padding, Init init, Run run, const Bytes& in)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    Bytes out(EVP_PKEY_get_size(key));
    size_t length = out.size();
    // Padding can be set only once init has chosen the operation. length goes in as the buffer's
    // capacity and comes out as the bytes written: with a 2048-bit key, decrypting a padded
    // 20-byte message turns 256 into 20.
    const bool ok = ctx != nullptr && init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, padding) > 0 &&
                    run(ctx, out.data(), &length, in.data(), in.size()) > 0;
    EVP_PKEY_CTX_free(ctx);
    if (!ok)
        return std::nullopt;
    out.resize(length);
    return out;
}

} // namespace

Pkey publicKeyOf(const AttributeMap& key) { return keyFrom(key, false); }
Pkey privateKeyOf(const AttributeMap& key) { return keyFrom(key, true); }

bool opensslVerifies(EVP_PKEY* key, const char* digest, const Bytes& data, const Bytes& signature)
{
    // With no digest, the signature is opened with the public key, its padding stripped, and what
    // remains must equal data byte for byte.
    if (digest == nullptr) {
        const auto recovered =
            keyOperation(key, RSA_PKCS1_PADDING, EVP_PKEY_verify_recover_init, EVP_PKEY_verify_recover, signature);
        return recovered && *recovered == data;
    }
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // Compared with 1 because a mismatch gives 0 and other errors may be negative, which would
    // count as true.
    const bool ok = EVP_DigestVerifyInit_ex(md, nullptr, digest, nullptr, nullptr, key, nullptr) == 1 &&
                    EVP_DigestVerify(md, signature.data(), signature.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(md);
    return ok;
}

std::optional<Bytes> opensslEncrypt(EVP_PKEY* key, int padding, const Bytes& plain)
{
    return keyOperation(key, padding, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, plain);
}

std::optional<Bytes> opensslDecrypt(EVP_PKEY* key, int padding, const Bytes& cipher)
{
    return keyOperation(key, padding, EVP_PKEY_decrypt_init, EVP_PKEY_decrypt, cipher);
}

Bytes sha1(const Bytes& data)
{
    // Sized for the largest digest, then cut to the 20 bytes SHA-1 writes.
    Bytes digest(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha1(), nullptr);
    digest.resize(length);
    return digest;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

} // namespace softtoken::crypto::testing
