// The state file's text form: everything survives a round trip, a cut or
// foreign file is refused rather than half read, and so is a file with any
// one byte changed.
#include "StateCodec.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace softtoken {
namespace {

State sampleState() {
    State state = makeDefaultState();
    Card& card = *state.readers.front().card;
    card.label = {'L', 0, '\n', 0xE9, ' '};
    card.user.set = true;
    card.user.salt = {1, 2, 3};
    card.user.hash = {9, 8, 7};
    card.user.triesLeft = 1;
    card.notReadyCalls = -1;
    const CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
    const auto* cls = reinterpret_cast<const std::uint8_t*>(&secret);
    card.objects.push_back({7,
                            {{CKA_CLASS, Bytes(cls, cls + sizeof secret)},
                             {CKA_LABEL, {'a', '\n', 'b'}},
                             {CKA_VALUE_LEN, {}},
                             {TVL_CKA_KEY_INDEX, {3}}},
                            {{CKA_VALUE, Bytes(44, 0x5A)}}});
    state.nextObjectHandle = 8;
    state.readers.back().name = "Reader with  blanks\tand tab";
    state.pocket.push_back(makeBlankCard(state, "LMT32", "POCKET1"));
    state.faults.push_back({"C_TVL_Login", CKR_DEVICE_ERROR, 2});
    return state;
}

TEST(StateCodec, RoundTripKeepsEverything) {
    const State original = sampleState();
    State decoded;
    ASSERT_TRUE(decodeState(encodeState(original), decoded));
    EXPECT_EQ(encodeState(decoded), encodeState(original));
    const Card& card = *decoded.readers.front().card;
    EXPECT_EQ(card.label, original.readers.front().card->label);
    EXPECT_EQ(card.objects.at(0).attributes.at(CKA_LABEL), (Bytes{'a', '\n', 'b'}));
    EXPECT_TRUE(card.objects.at(0).attributes.at(CKA_VALUE_LEN).empty());
    EXPECT_EQ(card.objects.at(0).sealed.at(CKA_VALUE), Bytes(44, 0x5A));
    EXPECT_EQ(decoded.readers.back().name, "Reader with  blanks\tand tab");
    EXPECT_EQ(decoded.pocket.at(0).serial, "POCKET1");
    EXPECT_EQ(decoded.pocket.at(0).totalMemory, 32768u);
    EXPECT_EQ(decoded.faults.at(0).remaining, 2);
}

TEST(StateCodec, RefusesCutOrForeignText) {
    const std::string text = encodeState(sampleState());
    State untouched = makeDefaultState();
    const std::string before = encodeState(untouched);
    for (const std::string& bad : {text.substr(0, text.size() / 2), text.substr(0, text.size() - 10),
                                   std::string("something else\n"), std::string()}) {
        EXPECT_FALSE(decodeState(bad, untouched));
        EXPECT_EQ(encodeState(untouched), before);
    }
}

TEST(StateCodec, EveryChangedByteIsRefused) {
    const std::string text = encodeState(sampleState());
    const std::size_t endLine = text.rfind("\nend-state ") + 1;
    for (std::size_t at = 0; at < text.size(); ++at) {
        for (const unsigned char flip : {0x01, 0x20}) {
            std::string changed = text;
            changed[at] = char(changed[at] ^ flip);
            State decoded;
            std::string why;
            ASSERT_FALSE(decodeState(changed, decoded, &why)) << "byte " << at << " ^ " << int(flip);
            // (The line break before the check's line joins the two: no check is found then.)
            if (at + 1 < endLine) {
                EXPECT_NE(why.find("check does not match"), std::string::npos) << at << ": " << why;
            }
        }
    }
}

// The count of tries left is as wide as the error limit, so a count going
// down or filled up again never changes the size of the file.
TEST(StateCodec, TriesLeftKeepTheFileSize) {
    State state = sampleState();
    PinState& pin = state.readers.front().card->user;
    pin.errorLimit = 10;
    std::set<std::size_t> sizes;
    for (CK_ULONG tries : {10, 9, 1, 0}) {
        pin.triesLeft = tries;
        const std::string text = encodeState(state);
        sizes.insert(text.size());
        State decoded;
        ASSERT_TRUE(decodeState(text, decoded));
        EXPECT_EQ(decoded.readers.front().card->user.triesLeft, tries);
    }
    EXPECT_EQ(sizes.size(), 1u);
}

// A sound check does not make any text a state: the same state spelled
// otherwise (upper-case hex, attributes in another order) was not written by
// the token and is refused.
TEST(StateCodec, RefusesASealedStateInAnotherSpelling) {
    const std::string text = encodeState(sampleState());
    const std::string body = text.substr(0, text.rfind("end-state "));
    const size_t first = body.find("\nattribute ") + 1;
    const size_t second = body.find("\nattribute ", first) + 1;
    const size_t secondEnd = body.find('\n', second) + 1;
    const std::string swapped = body.substr(0, first) + body.substr(second, secondEnd - second) +
                                body.substr(first, second - first) + body.substr(secondEnd);
    std::string upper = body;
    const size_t label = upper.find("\nlabel ") + 7;
    for (size_t i = label; upper[i] != '\n'; ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
    ASSERT_NE(upper, body);

    State decoded;
    std::string why;
    ASSERT_TRUE(decodeState(sealStateBody(body), decoded, &why)) << why;
    for (const std::string& other : {swapped, upper}) {
        EXPECT_FALSE(decodeState(sealStateBody(other), decoded, &why));
        EXPECT_NE(why.find("form the token writes"), std::string::npos) << why;
    }
}

// Files written before the check existed (version 2) are still read.
TEST(StateCodec, ReadsStateFromBeforeTheCheck) {
    const State original = sampleState();
    // The same file as version 2 wrote it: no generations, a bare end line.
    std::string text = std::regex_replace(encodeState(original), std::regex("\n(card \\w+ \\d+) \\d+\n"), "\n$1\n");
    text.replace(0, text.find('\n'), "vexotoken-state 2");
    text.replace(text.rfind("end-state "), std::string::npos, "end-state\n");
    State decoded;
    int version = 0;
    std::string why;
    ASSERT_TRUE(decodeState(text, decoded, &why, &version)) << why << "\n" << text;
    EXPECT_EQ(version, 2);
    EXPECT_EQ(decoded.readers.front().card->user.hash, original.readers.front().card->user.hash);
    // The same text claiming to be of the current version is refused: it has no check.
    text.replace(0, text.find('\n'), "vexotoken-state 3");
    EXPECT_FALSE(decodeState(text, decoded, &why));
    EXPECT_NE(why.find("lost its check"), std::string::npos) << why;
}

} // namespace
} // namespace softtoken
