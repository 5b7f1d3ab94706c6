/*
 * Walks BER by moving one cursor, `pos_`, forward over a buffer the reader does not own, with a
 * stack of frames saying where each entered element ends. `readHeader` parses an identifier and
 * length and leaves the cursor at the content; its callers then either push a frame to go inside
 * or jump past the content. `leave` pops a frame once `more` finds nothing left in it. A call that
 * fails after its header was read leaves the cursor moved, so a walk cannot try the same element
 * another way.
 */
#include "DerReader.h"

#include <openssl/objects.h>

#include <cstdint>
#include <cstring>

namespace softtoken::crypto::detail {

namespace {

constexpr unsigned char kConstructed = 0x20;
constexpr unsigned char kHighTagNumber = 0x1F;
constexpr unsigned char kIndefiniteLength = 0x80;
// A tag number past 30 takes base-128 digits; four hold any OpenSSL reads.
constexpr int kMaxTagDigits = 4;

// Compares with the constructed bit set on both sides, so 0x04 matches 0x24 and 0x80 matches 0xA0.
bool sameTag(unsigned char identifier, unsigned char tag) { return (identifier | kConstructed) == (tag | kConstructed); }

} // namespace

bool DerOid::is(int nid) const
{
    const ASN1_OBJECT* object = OBJ_nid2obj(nid);
    // The lengths are compared first, so `memcmp` never reads past the shorter of the two.
    return object != nullptr && OBJ_length(object) == size && std::memcmp(OBJ_get0_data(object), content, size) == 0;
}

int DerOid::among(std::initializer_list<int> nids) const
{
    for (const int nid : nids)
        if (is(nid))
            return nid;
    return NID_undef;
}

DerReader::DerReader(const unsigned char* data, std::size_t size) : pos_(data), end_(data + size) {}

const unsigned char* DerReader::limit() const { return depth_ == 0 ? end_ : frames_[depth_ - 1].limit; }

bool DerReader::readHeader(Header& out)
{
    // Parsing runs on a local copy; `pos_` moves only once the whole header has proved sound.
    const unsigned char* p = pos_;
    const unsigned char* const limit = this->limit();
    if (p == limit)
        return false;
    out.identifier = *p++;
    out.constructed = (out.identifier & kConstructed) != 0;
    if ((out.identifier & kHighTagNumber) == kHighTagNumber) {
        // Never a tag a walk asks for; read so that it can be passed over.
        int digits = 0;
        do {
            if (p == limit || ++digits > kMaxTagDigits)
                return false;
        } while (*p++ & 0x80);
    }
    if (p == limit)
        return false;
    const unsigned char first = *p++;
    out.indefinite = first == kIndefiniteLength;
    out.size = 0;
    if (out.indefinite) {
        // Only a constructed element can be ended by an end-of-contents, so a primitive one must
        // state its length.
        if (!out.constructed)
            return false;
    } else if (first < 0x80) {
        out.size = first;
    } else {
        // Leading zero bytes are taken, as OpenSSL takes them.
        for (int bytes = first & 0x7F; bytes > 0; --bytes) {
            // Tested before the shift, which would otherwise push high bits out. For 82 01 00 the
            // size goes 0, 1, 256.
            if (p == limit || out.size > (SIZE_MAX >> 8))
                return false;
            out.size = (out.size << 8) | *p++;
        }
    }
    // Compares with the bytes left instead of forming `p + size`, which could overflow. Callers
    // rely on this when they add `size` to `content` unchecked.
    if (!out.indefinite && out.size > static_cast<std::size_t>(limit - p))
        return false;
    out.content = p;
    pos_ = p;
    return true;
}

bool DerReader::push(const Header& header)
{
    if (depth_ == kMaxDerDepth)
        return false;
    // An element of indefinite length ends where its end-of-contents is found.
    const unsigned char* const end = header.indefinite ? limit() : header.content + header.size;
    // An indefinite element inherits the limit around it, so a missing end-of-contents cannot
    // carry reads past the enclosing element.
    frames_[depth_] = {end, header.indefinite};
    ++depth_;
    return true;
}

// The whole identifier must match, constructed bit included, unlike in `sameTag`.
bool DerReader::at(unsigned char tag) const { return pos_ != limit() && *pos_ == tag; }

bool DerReader::more() const
{
    if (depth_ == 0)
        return pos_ != end_;
    const Frame& frame = frames_[depth_ - 1];
    if (!frame.indefinite)
        return pos_ != frame.limit;
    // Its end-of-contents: two zero bytes. Bytes that run out before them
    // are taken for an element, which then does not read.
    return frame.limit - pos_ < 2 || pos_[0] != 0 || pos_[1] != 0;
}

bool DerReader::enter(unsigned char tag)
{
    Header header;
    return at(tag) && readHeader(header) && header.constructed && push(header);
}

bool DerReader::leave()
{
    if (depth_ == 0 || more())
        return false;
    // `more` returned false, so both end-of-contents bytes are there to step over; a definite
    // element already has the cursor at its end.
    if (frames_[depth_ - 1].indefinite)
        pos_ += 2;
    --depth_;
    return true;
}

bool DerReader::skip()
{
    Header header;
    if (!readHeader(header))
        return false;
    // A definite element is jumped over without checking what it holds.
    if (!header.indefinite) {
        pos_ = header.content + header.size;
        return true;
    }
    // An indefinite one must be walked to find its end; `push` bounds the recursion.
    if (!push(header))
        return false;
    while (more())
        if (!skip())
            return false;
    return leave();
}

bool DerReader::skip(unsigned char tag) { return pos_ != limit() && sameTag(*pos_, tag) && skip(); }

bool DerReader::read(unsigned char tag, const unsigned char*& content, std::size_t& size)
{
    Header header;
    // Refusing constructed elements also rules out indefinite ones, so `size` is valid below.
    if (!at(tag) || !readHeader(header) || header.constructed)
        return false;
    content = header.content;
    size = header.size;
    pos_ = header.content + header.size;
    return true;
}

bool DerReader::readOid(DerOid& out) { return read(der::kOid, out.content, out.size); }

bool DerReader::readOctets(unsigned char tag, DerOctets& out)
{
    if (pos_ == limit() || !sameTag(*pos_, tag))
        return false;
    if (*pos_ == tag) {
        const unsigned char* content = nullptr;
        std::size_t size = 0;
        if (!read(tag, content, size))
            return false;
        out.data_ = content;
        out.size_ = size;
        return true;
    }
    Header header;
    out.joined_.clear();
    if (!readHeader(header) || !push(header) || !joinParts(out))
        return false;
    // Taken only after all parts are joined, since each insert may move the buffer.
    out.data_ = out.joined_.data();
    out.size_ = out.joined_.size();
    return true;
}

// The parts of a string in parts are OCTET STRINGs, themselves in one piece
// or in parts.
bool DerReader::joinParts(DerOctets& out)
{
    // Expects the string's frame to be pushed already and pops it itself at the end. After the
    // header 24 80, the bytes 04 02 AA BB 04 01 CC 00 00 join to AA BB CC.
    while (more()) {
        Header header;
        if (!at(der::kOctetString) && !at(der::kOctetString | kConstructed))
            return false;
        if (!readHeader(header))
            return false;
        if (header.constructed) {
            if (!push(header) || !joinParts(out))
                return false;
            continue;
        }
        out.joined_.insert(out.joined_.end(), header.content, header.content + header.size);
        pos_ = header.content + header.size;
    }
    return leave();
}

} // namespace softtoken::crypto::detail
