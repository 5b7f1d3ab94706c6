// DER written element by element, for test files that no tool would make.
#pragma once

#include <openssl/objects.h>

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace softtoken::pfx_files {

using Bytes = std::vector<unsigned char>;

// An element of `tag` holding `content`, its length in as few bytes as it
// takes, the long form past 127.
inline Bytes tagged(unsigned char tag, const Bytes& content)
{
    Bytes out = {tag};
    if (content.size() < 0x80) {
        out.push_back(static_cast<unsigned char>(content.size()));
    } else {
        int lengthBytes = 0;
        for (std::size_t n = content.size(); n > 0; n >>= 8)
            ++lengthBytes;
        out.push_back(static_cast<unsigned char>(0x80 | lengthBytes));
        for (int i = lengthBytes - 1; i >= 0; --i)
            out.push_back(static_cast<unsigned char>(content.size() >> (8 * i)));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

inline Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline Bytes joined(const std::vector<Bytes>& parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline Bytes sequence(std::initializer_list<Bytes> fields) { return tagged(0x30, joined(fields)); }

// The OBJECT IDENTIFIER OpenSSL knows by `nid`.
inline Bytes oid(int nid)
{
    const ASN1_OBJECT* object = OBJ_nid2obj(nid);
    const unsigned char* content = OBJ_get0_data(object);
    return tagged(0x06, Bytes(content, content + OBJ_length(object)));
}

} // namespace softtoken::pfx_files
