// Attribute sets: how the software token holds an object's attributes, and
// the value type shared by its object store and its crypto engine.
#pragma once

#include "tvl_pkcs11.h"

#include <cstdint>
#include <map>
#include <string.h>
#include <vector>

namespace softtoken {

using Bytes = std::vector<std::uint8_t>;

// One object's attributes, by type; each value is the attribute's raw bytes
// exactly as C_GetAttributeValue hands them out (CK_ULONG values in native
// byte order, CK_BBOOL as one byte).
using AttributeMap = std::map<CK_ATTRIBUTE_TYPE, Bytes>;

// Overwrites what held key material before it is let go.
inline void wipe(Bytes& bytes) {
    if (!bytes.empty()) ::explicit_bzero(bytes.data(), bytes.size());
    bytes.clear();
}

inline void wipe(AttributeMap& attributes) {
    for (auto& [type, value] : attributes) wipe(value);
    attributes.clear();
}

// A value that may hold key material: wiped when it goes or is replaced, so
// no copy of a private exponent or a token key outlives its use.
template <class T>
class Wiped {
public:
    Wiped() = default;
    explicit Wiped(T value) : value_(std::move(value)) {}
    Wiped(const Wiped&) = default;
    Wiped(Wiped&& other) noexcept : value_(std::move(other.value_)) {}
    Wiped& operator=(Wiped other) noexcept {
        wipe(value_);
        value_ = std::move(other.value_);
        return *this;
    }
    ~Wiped() { wipe(value_); }

    T& get() { return value_; }
    const T& get() const { return value_; }
    bool empty() const { return value_.empty(); }

private:
    T value_;
};

// An attribute set with key material in it.
using KeyMaterial = Wiped<AttributeMap>;
// A secret key (a card's token key, a key derived from a PIN).
using Secret = Wiped<Bytes>;

} // namespace softtoken
