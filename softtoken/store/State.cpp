/*
 * Answers lookups in the in-memory state, works out what objects cost of a card's memory, and
 * builds blank cards and the starting state. Lookups scan the vectors and return pointers into
 * them, or null when nothing matches, so a pointer is good only until its vector or card is
 * changed. New cards take their uid from the state's counter, and the starting state gets its card
 * through makeBlankCard() too.
 */
#include "State.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace softtoken {

namespace {
// Bookkeeping a card spends per stored attribute, on top of the value itself.
constexpr CK_ULONG kAttributeOverhead = 8;
constexpr CK_ULONG kObjectOverhead = 16;
} // namespace

TokenObject* Card::findObject(CK_OBJECT_HANDLE handle) {
    for (auto& object : objects)
        if (object.handle == handle) return &object;
    return nullptr;
}

// An object with one 4-byte attribute costs 16 + 8 + 4 = 28 bytes.
CK_ULONG objectSize(const AttributeMap& attributes) {
    CK_ULONG size = kObjectOverhead;
    for (const auto& [type, value] : attributes) size += kAttributeOverhead + value.size();
    return size;
}

CK_ULONG objectSize(const TokenObject& object) {
    CK_ULONG size = objectSize(object.attributes);
    // Sealing makes a value 28 bytes longer, which are taken off here: 156 stored bytes count as
    // 128, plus 8 of overhead. A value no longer than 28 bytes counts as zero instead of wrapping
    // round.
    for (const auto& [type, value] : object.sealed)
        size += kAttributeOverhead + (value.size() > kSealOverhead ? value.size() - kSealOverhead : 0);
    return size;
}

CK_ULONG Card::usedMemory() const {
    CK_ULONG used = 0;
    for (const auto& object : objects) used += objectSize(object);
    return used;
}

CK_ULONG Card::freeMemory() const {
    const CK_ULONG used = usedMemory();
    // CK_ULONG is unsigned, so an overfull card must answer 0 and not a huge wrapped difference.
    return used >= totalMemory ? 0 : totalMemory - used;
}

Reader* State::readerBySlot(CK_SLOT_ID slotId) {
    for (auto& reader : readers)
        if (reader.slotId == slotId) return &reader;
    return nullptr;
}

Reader* State::readerByName(const std::string& name) {
    // Only the name asked for is trimmed; stored names are expected without trailing blanks.
    const std::string wanted = trimTrailingBlanks(name);
    for (auto& reader : readers)
        if (reader.name == wanted) return &reader;
    return nullptr;
}

Card* State::cardInSlot(CK_SLOT_ID slotId) {
    Reader* reader = readerBySlot(slotId);
    return reader && reader->card ? &*reader->card : nullptr;
}

// Searches the readers only, so a card in the pocket gives null.
Card* State::cardByUid(std::uint64_t uid) {
    for (auto& reader : readers)
        if (reader.card && reader.card->uid == uid) return &*reader.card;
    return nullptr;
}

const Fault* State::faultFor(const std::string& call) const {
    // A count of -1 passes this test, so a fault without end keeps matching; a used-up one is
    // passed over.
    for (const auto& fault : faults)
        if (fault.call == call && fault.remaining != 0) return &fault;
    return nullptr;
}

CK_ULONG defaultMemoryForModel(const std::string& model) {
    // The 32 KB models carry "32" in their name ("Vexo5-32", "LMT32").
    return model.find("32") != std::string::npos ? 32768 : 65536;
}

void applyModelPinDefaults(Card& card) {
    const bool shortPins = card.model == "Vexo5-64" || card.model == "LMT64";
    for (PinState* pin : {&card.user, &card.so}) {
        pin->minLen = shortPins ? 4 : 1;
        pin->maxLen = shortPins ? 8 : 16;
    }
}

std::string newSerial(const State& state) {
    std::random_device random;
    for (;;) {
        // 8 + 4 hex digits and the terminating zero.
        char text[13];
        std::snprintf(text, sizeof text, "%08X%04X", random(), random() & 0xFFFFu);
        const std::string serial = text;
        bool taken = false;
        for (const auto& reader : state.readers)
            taken |= reader.card && reader.card->serial == serial;
        for (const auto& card : state.pocket) taken |= card.serial == serial;
        if (!taken) return serial;
    }
}

Card makeBlankCard(State& state, const std::string& model, const std::string& serial) {
    Card card;
    card.uid = state.nextCardUid++;
    card.model = model;
    card.serial = serial.empty() ? newSerial(state) : serial;
    card.totalMemory = defaultMemoryForModel(model);
    applyModelPinDefaults(card);
    return card;
}

State makeDefaultState() {
    State state;
    for (const char* name : {"Vexo Virtual Reader 0", "Vexo Virtual Reader 1"}) {
        Reader reader;
        reader.slotId = state.nextSlotId++;
        reader.name = name;
        state.readers.push_back(reader);
    }
    state.readers.front().card = makeBlankCard(state, "Vexo5-64", "");
    return state;
}

std::string trimTrailingBlanks(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

} // namespace softtoken
