// The reader the PFX walk stands on: DER and the BER forms, passed over or
// read; anything past its bytes, its depth or BER's rules is refused.
#include "DerReader.h"

#include <gtest/gtest.h>

namespace softtoken::crypto::detail {
namespace {

// `depth` SEQUENCEs of indefinite length, one inside the other, around NULL.
Bytes nested(int depth)
{
    Bytes out;
    for (int i = 0; i < depth; ++i)
        out.insert(out.end(), {0x30, 0x80});
    out.insert(out.end(), {0x05, 0x00});
    for (int i = 0; i < depth; ++i)
        out.insert(out.end(), {0x00, 0x00});
    return out;
}

TEST(DerReader, PassesOverSoundElementsOnly)
{
    const struct {
        const char* name;
        Bytes bytes;
        bool sound;
    } cases[] = {
        {"definite", {0x30, 0x03, 0x02, 0x01, 0x05}, true},
        {"indefinite, nested", {0x30, 0x80, 0x31, 0x80, 0x05, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00}, true},
        {"long length with a leading zero", {0x04, 0x82, 0x00, 0x01, 0x41}, true},
        {"a tag number past 30", {0x1F, 0x81, 0x00, 0x00}, true},
        {"as deep as the reader goes", nested(kMaxDerDepth), true},
        {"one deeper", nested(kMaxDerDepth + 1), false},
        {"content past the end", {0x04, 0x05, 0x41}, false},
        {"a length past the end", {0x04, 0x84, 0x00, 0x01}, false},
        {"a primitive of indefinite length", {0x04, 0x80, 0x41, 0x00, 0x00}, false},
        {"no end-of-contents", {0x30, 0x80, 0x05, 0x00}, false},
        {"a tag number of five digits", {0x1F, 0x81, 0x81, 0x81, 0x81, 0x01, 0x00}, false},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DerReader in(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(in.skip(), c.sound);
    }
}

TEST(DerReader, ReadsStringsInPartsAndLeavesOnlyWhatItRead)
{
    // [0] { OCTET STRING "AB" in nested parts, INTEGER 7 }, then a trailer
    // that is not looked at.
    const Bytes bytes = {0xA0, 0x80, 0x24, 0x80, 0x24, 0x80, 0x04, 0x01, 0x41, 0x00, 0x00, 0x04, 0x01, 0x42,
                         0x00, 0x00, 0x02, 0x01, 0x07, 0x00, 0x00, 0xFF};
    DerReader in(bytes.data(), bytes.size());
    ASSERT_TRUE(in.enter(der::kContext0));
    EXPECT_FALSE(in.leave()) << "two elements are left";
    DerOctets joined;
    ASSERT_TRUE(in.readOctets(der::kOctetString, joined));
    EXPECT_EQ(Bytes(joined.data(), joined.data() + joined.size()), (Bytes{0x41, 0x42}));
    EXPECT_TRUE(in.more());
    EXPECT_FALSE(in.enter(der::kSequence)) << "an INTEGER is next";
    const unsigned char* content = nullptr;
    std::size_t size = 0;
    ASSERT_TRUE(in.read(der::kInteger, content, size));
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(content[0], 7);
    EXPECT_FALSE(in.more());
    EXPECT_TRUE(in.leave());

    // Inside a definite element, nothing reads past its end.
    const Bytes overlong = {0x30, 0x02, 0x04, 0x02, 0x41, 0x42};
    DerReader outer(overlong.data(), overlong.size());
    ASSERT_TRUE(outer.enter(der::kSequence));
    EXPECT_FALSE(outer.skip());

    // A part that is not an OCTET STRING.
    const Bytes mixed = {0x24, 0x80, 0x02, 0x01, 0x41, 0x00, 0x00};
    DerReader other(mixed.data(), mixed.size());
    EXPECT_FALSE(other.readOctets(der::kOctetString, joined));
}

} // namespace
} // namespace softtoken::crypto::detail
