// Figures for the crypto engine: RSA-2048 signatures per second through the
// engine with its key cache warm, with the cache emptied before every call
// (what each call would cost without it), and straight OpenSSL over one
// built key (the ceiling); then the engine on every core at once.

#include "Crypto.h"
#include "LibraryContext.h"
#include "RsaKeyMaterial.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

using namespace softtoken;
using namespace softtoken::crypto;
using Clock = std::chrono::steady_clock;

namespace {

// Runs `work` for about `seconds` and returns calls per second.
double rate(double seconds, const std::function<void()>& work)
{
    const auto start = Clock::now();
    long calls = 0;
    std::chrono::duration<double> elapsed{};
    do {
        for (int i = 0; i < 20; ++i)
            work();
        calls += 20;
        elapsed = Clock::now() - start;
    } while (elapsed.count() < seconds);
    return calls / elapsed.count();
}

bool signWithBuiltKey(EVP_PKEY* pkey, const Bytes& data, Bytes& signature)
{
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    size_t length = signature.size();
    const bool ok =
        EVP_DigestSignInit_ex(md, nullptr, "SHA256", detail::libraryContext(), nullptr, pkey, nullptr) == 1 &&
        EVP_DigestSign(md, signature.data(), &length, data.data(), data.size()) == 1;
    EVP_MD_CTX_free(md);
    return ok;
}

} // namespace

int main()
{
    AttributeMap pub, priv;
    if (generateRsaKeyPair(2048, {}, pub, priv) != CKR_OK) {
        std::fprintf(stderr, "key generation failed\n");
        return 1;
    }
    const Bytes data(64, 0x5A);
    Bytes signature(256);
    bool ok = true;

    const double engine = rate(2.0, [&] { ok &= sign(CKM_SHA256_RSA_PKCS, priv, data, signature) == CKR_OK; });

    const double uncached = rate(2.0, [&] {
        forgetCachedKeys();
        ok &= sign(CKM_SHA256_RSA_PKCS, priv, data, signature) == CKR_OK;
    });

    detail::RsaKey built;
    ok &= detail::loadRsaKey(priv, detail::KeyHalf::Private, built) == CKR_OK;
    const double direct = rate(2.0, [&] { ok &= signWithBuiltKey(built.pkey.get(), data, signature); });

    // All threads on one key, then each thread on a key of its own: the
    // difference is the cost of sharing one built key between threads.
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    std::vector<AttributeMap> ownKeys(threads);
    for (AttributeMap& key : ownKeys) {
        AttributeMap ignored;
        ok &= generateRsaKeyPair(2048, {}, ignored, key) == CKR_OK;
    }
    auto onAllThreads = [&](bool shareKey) {
        std::vector<double> perThread(threads);
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                const AttributeMap& key = shareKey ? priv : ownKeys[t];
                Bytes own(256);
                perThread[t] = rate(2.0, [&] { sign(CKM_SHA256_RSA_PKCS, key, data, own); });
            });
        for (auto& w : workers)
            w.join();
        double total = 0;
        for (double r : perThread)
            total += r;
        return total;
    };
    const double shared = onAllThreads(true);
    const double separate = onAllThreads(false);

    std::printf("RSA-2048 CKM_SHA256_RSA_PKCS signatures per second\n");
    std::printf("  engine sign(), key cache warm      : %10.0f\n", engine);
    std::printf("  engine sign(), cache emptied first : %10.0f  (%.2f of warm)\n", uncached, uncached / engine);
    std::printf("  OpenSSL directly, one built key    : %10.0f  (%.2f of warm)\n", direct, direct / engine);
    std::printf("  %2u threads, one shared key         : %10.0f  (%.1fx one thread)\n", threads, shared,
                shared / engine);
    std::printf("  %2u threads, a key each             : %10.0f  (%.1fx one thread)\n", threads, separate,
                separate / engine);
    if (!ok) {
        std::fprintf(stderr, "an operation failed\n");
        return 1;
    }
    return 0;
}
