// A reader of the tags and lengths of DER, and of the BER forms that PKCS#12
// writers use too (indefinite lengths, strings in parts). It decodes
// nothing: it lets a walk check what a file holds, count it and weigh it
// before one of OpenSSL's decoders sees it. Each byte is read once, and
// elements nest at most kMaxDerDepth deep, so a walk costs what the bytes'
// length does.
#pragma once

#include "attributes.h"

#include <cstddef>
#include <initializer_list>

namespace softtoken::crypto::detail {

// Identifiers (one byte) of the elements PKCS#12 and X.509 are made of.
namespace der {
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kOctetString = 0x04;
constexpr unsigned char kOid = 0x06;
constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kSet = 0x31;
constexpr unsigned char kContext0 = 0xA0; // [0] EXPLICIT, or IMPLICIT over a SET or SEQUENCE
constexpr unsigned char kContext0Primitive = 0x80; // [0] IMPLICIT over a primitive
} // namespace der

// Deeper than PKCS#12 and X.509 nest, and than OpenSSL's decoders go (30).
constexpr int kMaxDerDepth = 32;

// The content of an OCTET STRING: a view of its bytes where it came in one
// piece, its parts joined where it came in parts.
class DerOctets {
public:
    DerOctets() = default;
    DerOctets(const DerOctets&) = delete;
    DerOctets& operator=(const DerOctets&) = delete;

    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    friend class DerReader;
    const unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
    Bytes joined_;
};

// The content of an OBJECT IDENTIFIER, compared with OpenSSL's known ones.
struct DerOid {
    const unsigned char* content = nullptr;
    std::size_t size = 0;

    bool is(int nid) const;
    // The first of `nids` it is; NID_undef when it is none of them.
    int among(std::initializer_list<int> nids) const;
};

// Reads one encoding from its first element on; what follows that element
// is not looked at (OpenSSL's decoders leave it too). Each call answers
// false when the bytes are not what it asks for, or not sound BER; a walk
// then stops.
class DerReader {
public:
    DerReader(const unsigned char* data, std::size_t size);
    explicit DerReader(const DerOctets& octets) : DerReader(octets.data(), octets.size()) {}
    DerReader(const DerReader&) = delete;
    DerReader& operator=(const DerReader&) = delete;

    // Whether the next element has `tag`.
    bool at(unsigned char tag) const;
    // Whether the element entered last holds another element after those read.
    bool more() const;
    // Enters the next element, constructed with `tag`: the calls that follow
    // read its elements, until leave().
    bool enter(unsigned char tag);
    // Leaves the element entered last, all of whose elements must have been read.
    bool leave();
    // Passes over the next element, whatever it holds; or only one with
    // `tag`, a string in one piece or in parts alike.
    bool skip();
    bool skip(unsigned char tag);
    // The content of the next element, primitive, with `tag`.
    bool read(unsigned char tag, const unsigned char*& content, std::size_t& size);
    bool readOid(DerOid& out);
    // The next OCTET STRING, or an IMPLICIT one whose primitive identifier is
    // `tag`, in one piece or in parts.
    bool readOctets(unsigned char tag, DerOctets& out);

private:
    struct Header {
        unsigned char identifier; // the first byte: the tag, for tag numbers up to 30
        bool constructed;
        bool indefinite;
        const unsigned char* content;
        std::size_t size; // when the length is definite
    };
    struct Frame {
        const unsigned char* limit; // its end, or where its definite ancestor ends
        bool indefinite;
    };

    const unsigned char* limit() const;
    bool readHeader(Header& out);
    bool push(const Header& header);
    bool joinParts(DerOctets& out);

    const unsigned char* pos_;
    const unsigned char* const end_;
    Frame frames_[kMaxDerDepth] = {};
    int depth_ = 0;
};

} // namespace softtoken::crypto::detail
