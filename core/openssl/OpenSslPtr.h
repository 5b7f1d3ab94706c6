// Owning pointers for OpenSSL objects, so that every early return frees
// what it built: OsslPtr<X509, X509_free> and the like.
#ifndef TOVRIK_OPENSSL_OPENSSLPTR_H
#define TOVRIK_OPENSSL_OPENSSLPTR_H

#include <memory>

namespace tovrik::openssl {

template <typename T, void (*Free)(T*)>
struct OsslDeleter {
    void operator()(T* p) const { Free(p); }
};

template <typename T, void (*Free)(T*)>
using OsslPtr = std::unique_ptr<T, OsslDeleter<T, Free>>;

}  // namespace tovrik::openssl

#endif
