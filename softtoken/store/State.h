// The software token's persistent state: readers, the cards in them, the
// cards taken out ("pocket"), the objects on each card and the test switches.
// Everything here is plain data; StateCodec turns it into the state file and
// StateStore keeps the file and this picture in step across processes.
#pragma once

#include "attributes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace softtoken {

// How a PIN's check value was made. Legacy: the slow salted derivation
// itself (state files from before keys were encrypted at rest). Derived: a
// value computed from the derivation, which also yields the key that wraps
// the token key, so one slow derivation serves both.
enum class PinScheme { Legacy = 1, Derived = 2 };

// A PIN is kept only as a salted check value, with its length range and
// counter, and the card's token key wrapped under a key derived from it.
struct PinState {
    bool set = false;
    Bytes salt, hash;
    PinScheme scheme = PinScheme::Derived;
    Bytes wrappedTokenKey; // empty: this PIN does not open the token key
    CK_ULONG minLen = 4, maxLen = 8;
    CK_ULONG errorLimit = 3;
    CK_ULONG triesLeft = 3;

    bool locked() const { return set && triesLeft == 0; }
    bool lengthFits(CK_ULONG length) const { return length >= minLen && length <= maxLen; }
};

// `attributes` holds what may be read without the token key; the secret
// parts of keys (private exponent and primes, secret key values) and the
// values of private objects are only ever stored in `sealed`, encrypted under
// the card's token key. (A state written before private objects' values were
// sealed holds them in clear until a login opens the token key.)
struct TokenObject {
    CK_OBJECT_HANDLE handle = 0;
    AttributeMap attributes;
    AttributeMap sealed;
};

struct Card {
    // New on every insertion, so sessions and logins of an earlier insertion
    // die with it even when the same card comes back.
    std::uint64_t uid = 0;
    // Moves on whenever the card gets a new token key (an initialization, or
    // the first key of a card from before keys were sealed), so that logins and
    // sessions of the token as it was end, in every process.
    std::uint64_t generation = 1;
    std::string model = "Vexo5-64";
    std::string serial;
    Bytes label;                   // at most 32 raw bytes, no padding
    bool initialized = false;
    bool unsupported = false;      // C_GetTokenInfo answers CKR_TOKEN_NOT_RECOGNIZED
    bool clearCardDisabled = false;
    bool countdownResults = true;  // wrong-PIN results count down (1..14) rather than CKR_PIN_INCORRECT
    CK_BYTE nsh1Flag = 0;          // as given to the last vendor initialization
    bool lastClearCard = false;
    long notReadyCalls = 0;        // IsTokenReady answers "not ready" this many times; -1: for ever
    PinState user, so;
    CK_ULONG maxRsaKeyPairs = 10;
    CK_ULONG maxCertificates = 10;
    CK_ULONG maxSecretKeys = 10;
    CK_ULONG totalMemory = 65536;
    std::vector<TokenObject> objects;

    TokenObject* findObject(CK_OBJECT_HANDLE handle);
    CK_ULONG usedMemory() const;
    CK_ULONG freeMemory() const;
};

struct Reader {
    CK_SLOT_ID slotId = 0;
    std::string name;              // as the slot description shows it, without trailing blanks
    std::optional<Card> card;
};

// An injected result: the next `remaining` calls of `call` answer `rv`
// without doing anything (-1: every call).
struct Fault {
    std::string call;
    CK_RV rv = 0;
    long remaining = 1;
};

struct State {
    std::uint64_t nextSlotId = 1;
    std::uint64_t nextCardUid = 1;
    CK_OBJECT_HANDLE nextObjectHandle = 1;
    std::vector<Reader> readers;
    std::vector<Card> pocket;      // cards taken out of their reader, kept with their objects
    std::vector<Fault> faults;

    Reader* readerBySlot(CK_SLOT_ID slotId);
    Reader* readerByName(const std::string& name);
    Card* cardInSlot(CK_SLOT_ID slotId);
    Card* cardByUid(std::uint64_t uid);
    const Fault* faultFor(const std::string& call) const;
};

// What an object costs of the card's memory.
CK_ULONG objectSize(const AttributeMap& attributes);
// The same for a stored object, counting its sealed parts at their clear size.
CK_ULONG objectSize(const TokenObject& object);
// What sealing adds to a value (nonce and tag).
constexpr std::size_t kSealOverhead = 28;

// Limits that follow from the token model.
constexpr std::size_t kMaxReaders = 16;
CK_ULONG defaultMemoryForModel(const std::string& model);
void applyModelPinDefaults(Card& card);

// A fresh, uninitialized card of the given model.
Card makeBlankCard(State& state, const std::string& model, const std::string& serial);
// A serial number that no card in this state carries yet: 12 hex digits, so
// that a label with the serial appended ("_" and the serial after at most 19
// characters) fits the token's 32-byte label field.
std::string newSerial(const State& state);

// The state the store starts from: two readers, the first holding a blank "Vexo5-64".
State makeDefaultState();

// Text helpers shared by the module and the tool.
std::string trimTrailingBlanks(std::string text);

} // namespace softtoken
