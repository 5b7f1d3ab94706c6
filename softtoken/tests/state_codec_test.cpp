// The state file's text form: everything survives a round trip, and a cut
// or foreign file is refused rather than half read.
#include "StateCodec.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace softtoken
