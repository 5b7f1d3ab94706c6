// Helpers for the crypto engine's tests: a scratch folder, the openssl
// command line for making test files, and OpenSSL keys built by the test
// itself so results are checked independently of the engine.
#pragma once

#include "attributes.h"

#include <openssl/evp.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace softtoken::crypto::testing {

// A private folder removed with everything in it when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

struct CommandResult {
    int exitCode = -1;
    std::string errors; // what the command wrote to stderr
};

// Runs `openssl` with these arguments (no shell), in `dir`.
CommandResult runOpenssl(const std::vector<std::string>& args, const TempDir& dir);

Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& content);

CK_ULONG ulongOf(const Bytes& value);

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// An OpenSSL key built straight from the attribute map (public half only, or
// the whole private key); null when OpenSSL refuses the material.
Pkey publicKeyOf(const AttributeMap& key);
Pkey privateKeyOf(const AttributeMap& key);

// Independent PKCS #1 v1.5 checks with OpenSSL; `digest` null means the data
// was signed as handed in (no hashing).
bool opensslVerifies(EVP_PKEY* key, const char* digest, const Bytes& data, const Bytes& signature);
// Public or private operation with the given padding; nothing on failure.
std::optional<Bytes> opensslEncrypt(EVP_PKEY* key, int padding, const Bytes& plain);
std::optional<Bytes> opensslDecrypt(EVP_PKEY* key, int padding, const Bytes& cipher);

Bytes sha1(const Bytes& data);
Bytes bytesOf(const std::string& text);

} // namespace softtoken::crypto::testing
