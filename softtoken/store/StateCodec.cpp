/*
 * Turns a State into lines of text and back, and refuses text that breaks the format's rules.
 * encodeState() writes the version line, counters, faults, readers with their cards and pocket
 * cards, then sealStateBody() appends a SHA-256 check. decodeState() goes the other way: it
 * compares the check, reads the version, parses the lines through Line, with readCard() taking
 * over the stream for a card's body, then runs checkState() and, for the current version, encodes
 * the result again to compare it with the input. Writer and reader must therefore change together,
 * and a failure leaves the caller's result untouched.
 */
#include "StateCodec.h"

#include "KnownValues.h"

#include <cstdlib>
#include <openssl/evp.h>
#include <set>
#include <sstream>
#include <string_view>

namespace softtoken {

namespace {

constexpr const char* kMagic = "vexotoken-state";
// 1: PIN check values only, key material in clear. 2: PIN schemes, wrapped
// token keys and sealed key material. 3: the check over the whole file, card
// generations and fixed-width tries. Files of versions 1 and 2 are still read.
constexpr int kVersion = kStateVersion;
constexpr int kFirstCheckedVersion = 3;
constexpr std::string_view kEndLine = "end-state";

constexpr std::size_t kNameLimit = 64, kSerialLimit = 16, kLabelLimit = 32;

// Empty values become "-" because Line refuses empty words; no hex text can be mistaken for it.
std::string hexOrDash(const Bytes& bytes) { return bytes.empty() ? "-" : toHex(bytes); }
std::string hexOrDash(const std::string& text) { return text.empty() ? "-" : toHex(text); }

// The tries left, as wide as the error limit: a count going down and one
// filled up again write files of one size.
std::string paddedTries(const PinState& pin) {
    // With a limit of 10, 3 tries are written "03"; with a limit of 3 they stay "3".
    const std::string limit = std::to_string(pin.errorLimit), tries = std::to_string(pin.triesLeft);
    return tries.size() < limit.size() ? std::string(limit.size() - tries.size(), '0') + tries : tries;
}

void writePin(std::ostream& out, const char* who, const PinState& pin) {
    out << "pin " << who << ' ' << pin.set << ' ' << hexOrDash(pin.salt) << ' ' << hexOrDash(pin.hash) << ' '
        << pin.minLen << ' ' << pin.maxLen << ' ' << pin.errorLimit << ' ' << paddedTries(pin) << ' '
        << int(pin.scheme) << ' ' << hexOrDash(pin.wrappedTokenKey) << '\n';
}

// Attributes come out in the map's own order, so a decoded state encodes to the same lines again.
void writeAttributes(std::ostream& out, const char* key, const AttributeMap& attributes) {
    for (const auto& [type, value] : attributes) out << key << ' ' << type << ' ' << hexOrDash(value) << '\n';
}

void writeCard(std::ostream& out, const char* where, const Card& card) {
    out << "card " << where << ' ' << card.uid << ' ' << card.generation << '\n';
    out << "model " << hexOrDash(card.model) << '\n';
    out << "serial " << hexOrDash(card.serial) << '\n';
    out << "label " << hexOrDash(card.label) << '\n';
    // nsh1Flag is a byte type: without the cast the stream would write it as a character and not
    // as a number.
    out << "switches " << card.initialized << ' ' << card.unsupported << ' ' << card.clearCardDisabled << ' '
        << card.countdownResults << ' ' << int(card.nsh1Flag) << ' ' << card.lastClearCard << ' '
        << card.notReadyCalls << '\n';
    out << "limits " << card.maxRsaKeyPairs << ' ' << card.maxCertificates << ' ' << card.maxSecretKeys << ' '
        << card.totalMemory << '\n';
    writePin(out, "user", card.user);
    writePin(out, "so", card.so);
    for (const auto& object : card.objects) {
        out << "object " << object.handle << '\n';
        writeAttributes(out, "attribute", object.attributes);
        writeAttributes(out, "sealed", object.sealed);
        out << "end-object\n";
    }
    out << "end-card\n";
}

// One line cut into words at single blanks; every field is checked as it is
// taken, and a line with words left over is refused.
class Line {
public:
    // Two blanks in a row, a blank at either end or an empty line give an empty word, which marks
    // the whole line as bad. At least one word is stored even then, so key() has something to
    // return.
    explicit Line(const std::string& text) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t blank = text.find(' ', start);
            words_.push_back(text.substr(start, blank - start));
            if (blank == std::string::npos) break;
            start = blank + 1;
        }
        for (const auto& word : words_) ok_ &= !word.empty();
    }

    const std::string& key() const { return words_.front(); }
    std::size_t size() const { return words_.size(); }
    bool ok() const { return ok_; }
    bool finished() const { return ok_ && next_ == words_.size(); }

    // The reading methods hand back the Line itself so that calls can be chained. After the first
    // failure take() yields nothing, so later reads fail too and one finished() at the end covers
    // the whole chain.
    Line& word(std::string& out) {
        if (take()) out = words_[next_ - 1];
        return *this;
    }
    template <class Number>
    Line& number(Number& out, long long lowest = 0) {
        const std::string* text = take();
        return text && !convert(*text, out, lowest) ? fail() : *this;
    }
    // A number written with exactly `width` digits, leading zeros allowed.
    template <class Number>
    Line& padded(Number& out, std::size_t width) {
        const std::string* text = take();
        if (!text) return *this;
        if (text->size() != width || text->find_first_not_of("0123456789") != std::string::npos) return fail();
        // "03" goes to convert() as "3", since convert() refuses leading zeros; for "00" the
        // search gives npos, and the minimum keeps the last zero.
        const std::size_t first = std::min(text->find_first_not_of('0'), text->size() - 1);
        return convert(text->substr(first), out, 0) ? *this : fail();
    }
    Line& flag(bool& out) {
        int value = 0;
        // The value stays 0 when the read fails, so the switch turns false and ok_ carries the
        // error; a word such as "2" is refused by the test that follows.
        number(value);
        if (value > 1) return fail();
        out = value == 1;
        return *this;
    }
    Line& hex(Bytes& out) {
        const std::string* text = take();
        if (!text) return *this;
        if (*text == "-") {
            out.clear();
            return *this;
        }
        // fromHex() also takes upper-case digits; for the current version the final comparison in
        // decodeState() refuses them.
        if (!fromHex(*text, out) || out.empty()) return fail();
        return *this;
    }
    Line& text(std::string& out) {
        Bytes bytes;
        hex(bytes);
        out.assign(bytes.begin(), bytes.end());
        return *this;
    }

private:
    // A decimal number without leading zeros, negative only down to `lowest`.
    template <class Number>
    static bool convert(const std::string& text, Number& out, long long lowest) {
        // With a lowest of -1, "-1" passes and "-2" does not; with 0 a minus sign is refused
        // outright.
        const bool negative = !text.empty() && text[0] == '-';
        const std::string digits = negative ? text.substr(1) : text;
        if (digits.empty() || digits.size() > 20 || digits.find_first_not_of("0123456789") != std::string::npos ||
            (digits.size() > 1 && digits[0] == '0') || (negative && lowest >= 0))
            return false;
        // The largest 64-bit number, 18446744073709551615, has 20 digits, so a larger 20-digit
        // word gets this far and shows only through errno. It must be cleared first, because
        // strtoull() does not reset it on success.
        errno = 0;
        const unsigned long long magnitude = std::strtoull(digits.c_str(), nullptr, 10);
        if (errno != 0) return false;
        if (negative) {
            if (magnitude > static_cast<unsigned long long>(-lowest)) return false;
            out = static_cast<Number>(-static_cast<long long>(magnitude));
            return true;
        }
        out = static_cast<Number>(magnitude);
        // Converting back shows a number that did not fit a narrower type: 4294967296 read into a
        // 32-bit int turns to 0 and is refused.
        return static_cast<unsigned long long>(out) == magnitude;
    }

    const std::string* take() {
        if (!ok_ || next_ >= words_.size()) {
            ok_ = false;
            return nullptr;
        }
        return &words_[next_++];
    }
    Line& fail() {
        ok_ = false;
        return *this;
    }

    std::vector<std::string> words_;
    std::size_t next_ = 1; // the key is read by key()
    bool ok_ = true;
};

bool readPin(Line& line, PinState& pin, int version) {
    line.flag(pin.set).hex(pin.salt).hex(pin.hash).number(pin.minLen).number(pin.maxLen).number(pin.errorLimit);
    // The width comes from the error limit just read: with a limit of 10 the tries must be two
    // digits, as paddedTries() writes them. Older versions hold a plain number.
    if (version >= kFirstCheckedVersion) line.padded(pin.triesLeft, std::to_string(pin.errorLimit).size());
    else line.number(pin.triesLeft);
    // Version 1 lines end here: such a PIN keeps the legacy scheme and opens no token key.
    pin.scheme = PinScheme::Legacy;
    pin.wrappedTokenKey.clear();
    if (version >= 2) {
        int scheme = 0;
        line.number(scheme).hex(pin.wrappedTokenKey);
        if (scheme != int(PinScheme::Legacy) && scheme != int(PinScheme::Derived)) return false;
        pin.scheme = PinScheme(scheme);
    }
    return line.finished();
}

bool readAttribute(Line& line, AttributeMap& into) {
    CK_ATTRIBUTE_TYPE type = 0;
    Bytes value;
    line.number(type).hex(value);
    // emplace() fails on a type already in the map, so an attribute given twice makes the line
    // bad.
    return line.finished() && into.emplace(type, std::move(value)).second;
}

// The card's fields, each exactly once, in the order the encoder writes them.
constexpr const char* kCardFields[] = {"model", "serial", "label", "switches", "limits", "pin", "pin"};

// Reads the card body after its "card" line up to "end-card".
bool readCard(std::istream& lines, Card& card, int version, std::string& problem) {
    std::string text;
    // Points into card.objects and stays valid because that vector grows only while no object is
    // open.
    TokenObject* object = nullptr;
    std::size_t field = 0;
    while (std::getline(lines, text)) {
        Line line(text);
        if (!line.ok()) break;
        const std::string& key = line.key();
        bool ok = true;
        if (object) {
            if (key == "attribute") ok = readAttribute(line, object->attributes);
            else if (key == "sealed" && version >= 2) ok = readAttribute(line, object->sealed);
            else if (key == "end-object") object = nullptr, ok = line.finished();
            else ok = false;
        } else if (field < std::size(kCardFields)) {
            // Advances before the line is read, which is why the user PIN, at index 5, is handled
            // with field at 6, and the SO PIN with field at 7.
            ok = key == kCardFields[field++];
            if (!ok) break;
            if (key == "model") ok = line.text(card.model).finished();
            else if (key == "serial") ok = line.text(card.serial).finished();
            else if (key == "label") ok = line.hex(card.label).finished();
            else if (key == "switches") {
                int nsh1 = 0;
                line.flag(card.initialized).flag(card.unsupported).flag(card.clearCardDisabled)
                    .flag(card.countdownResults).number(nsh1).flag(card.lastClearCard).number(card.notReadyCalls, -1);
                // The range is tested before the cast, which would turn 256 into 0.
                ok = line.finished() && nsh1 <= 0xFF;
                card.nsh1Flag = CK_BYTE(nsh1);
            } else if (key == "limits")
                ok = line.number(card.maxRsaKeyPairs).number(card.maxCertificates).number(card.maxSecretKeys)
                         .number(card.totalMemory).finished();
            else {
                std::string who;
                line.word(who);
                ok = who == (field == 6 ? "user" : "so") && readPin(line, field == 6 ? card.user : card.so, version);
            }
        } else if (key == "object") {
            card.objects.emplace_back();
            object = &card.objects.back();
            ok = line.number(object->handle).finished();
        } else if (key == "end-card")
            return line.finished();
        else
            ok = false;
        if (!ok) {
            problem = "a card's line \"" + text.substr(0, 40) + "\" is damaged or out of place";
            return false;
        }
    }
    if (problem.empty()) problem = "a card is cut short or has a damaged line";
    return false;
}

// Expects problem to be empty on entry, since the answer is whether it still is.
bool checkPin(const PinState& pin, const char* who, std::string& problem) {
    if (pin.minLen == 0 || pin.minLen > pin.maxLen || pin.maxLen > TVL_PIN_BUFFER_SIZE)
        problem = std::string("the ") + who + " PIN's length range is impossible";
    else if (pin.triesLeft > pin.errorLimit)
        problem = std::string("the ") + who + " PIN has more tries left than its error limit";
    else if (pin.set && (pin.salt.empty() || pin.hash.empty()))
        problem = std::string("the ") + who + " PIN is set but has no check value";
    return problem.empty();
}

bool checkCard(const Card& card, std::string& problem) {
    if (!isKnownModel(card.model)) problem = "a card's model \"" + card.model.substr(0, 20) + "\" is unknown";
    else if (card.serial.empty() || card.serial.size() > kSerialLimit) problem = "a card has no valid serial number";
    else if (card.label.size() > kLabelLimit) problem = "a card's label is longer than 32 bytes";
    else if (card.maxRsaKeyPairs == 0 || card.maxRsaKeyPairs > 254) problem = "a card's key pair limit is impossible";
    else if (!checkPin(card.user, "user", problem) || !checkPin(card.so, "SO", problem)) return false;
    return problem.empty();
}

// Cross-record rules: every handle, uid, slot id and serial is unique and
// below the counter that hands out the next one, so no new object can ever
// take an existing object's handle.
bool checkState(const State& state, std::string& problem) {
    std::set<std::uint64_t> slots, uids;
    std::set<CK_OBJECT_HANDLE> handles;
    std::set<std::string> names, serials, calls;
    if (state.readers.size() > kMaxReaders) problem = "more than 16 readers";
    for (const Reader& reader : state.readers) {
        // insert() says whether the value was new, so one pass finds doubles. It runs only for an
        // id within range: with a next slot id of 3, slots 1 and 2 pass, 0 and 3 do not.
        if (reader.slotId == 0 || reader.slotId >= state.nextSlotId || !slots.insert(reader.slotId).second)
            problem = "two readers share a slot, or the slot counter is behind";
        if (reader.name.empty() || reader.name.size() > kNameLimit || !names.insert(reader.name).second)
            problem = "a reader name is empty, too long or given twice";
    }
    // Cards in readers and in the pocket go through one list, so uids, serials and handles are
    // compared across both.
    std::vector<const Card*> cards;
    for (const Reader& reader : state.readers)
        if (reader.card) cards.push_back(&*reader.card);
    for (const Card& card : state.pocket) cards.push_back(&card);
    for (const Card* card : cards) {
        // Stops at the next card once a problem was found; checkCard() and checkPin() rely on
        // starting with an empty problem.
        if (!problem.empty() || !checkCard(*card, problem)) return false;
        if (card->uid == 0 || card->uid >= state.nextCardUid || !uids.insert(card->uid).second)
            problem = "two cards share an identity, or the card counter is behind";
        if (!serials.insert(card->serial).second) problem = "two cards share the serial number " + card->serial;
        for (const TokenObject& object : card->objects) {
            if (object.handle == 0 || object.handle >= state.nextObjectHandle || !handles.insert(object.handle).second)
                problem = "two objects share the handle " + std::to_string(object.handle) +
                          ", or the object counter is behind";
            const auto cls = object.attributes.find(CKA_CLASS);
            if (cls == object.attributes.end() || cls->second.size() != sizeof(CK_OBJECT_CLASS))
                problem = "an object has no class";
        }
    }
    for (const Fault& fault : state.faults) {
        if (!isKnownCall(fault.call) || !calls.insert(fault.call).second)
            problem = "an injected result names an unknown call or one call twice";
        else if (!isKnownResult(fault.rv)) problem = "an injected result for " + fault.call + " is unknown";
        else if (fault.remaining == 0 || fault.remaining < -1)
            problem = "an injected result for " + fault.call + " has an impossible count";
    }
    return problem.empty();
}

// The SHA-256 of `body`, lower-case hex; empty when it cannot be computed.
std::string checkOf(std::string_view body) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // An empty result never matches a stored check, because checkedEnd() accepts no empty one; a
    // failed computation thus refuses the file.
    if (EVP_Digest(body.data(), body.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    return toHex(Bytes(digest, digest + length));
}

// The last line of a text when it is "end-state <check>": the check, and
// where the line starts (everything before it is what the check covers).
struct CheckedEnd {
    bool found = false;
    std::size_t start = 0;
    std::string check;
};

// Looks only at the last line, which must end in a newline. A bare "end-state", as versions 1 and
// 2 have it, is not found, since at least one character must follow the blank.
CheckedEnd checkedEnd(const std::string& text) {
    CheckedEnd end;
    if (text.size() < 2 || text.back() != '\n') return end;
    // Starts the search before the final newline, to find the one that ends the line before; with
    // none, the last line starts at 0. The size test above keeps the subtraction from wrapping.
    const std::size_t newline = text.rfind('\n', text.size() - 2);
    end.start = newline == std::string::npos ? 0 : newline + 1;
    const std::string_view last = std::string_view(text).substr(end.start, text.size() - 1 - end.start);
    if (!last.starts_with(kEndLine) || last.size() <= kEndLine.size() + 1 || last[kEndLine.size()] != ' ')
        return end;
    end.found = true;
    end.check = std::string(last.substr(kEndLine.size() + 1));
    return end;
}

} // namespace

std::string toHex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

std::string toHex(const std::string& text) { return toHex(Bytes(text.begin(), text.end())); }

// Leaves out untouched unless the whole text is valid. Empty text is valid and gives no bytes;
// Line::hex() turns that case down itself.
bool fromHex(const std::string& hex, Bytes& out) {
    if (hex.size() % 2) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Bytes bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = nibble(hex[i]), low = nibble(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        // "3a" gives 3 * 16 + 10 = 58.
        bytes.push_back(std::uint8_t(high << 4 | low));
    }
    out = std::move(bytes);
    return true;
}

std::string encodeState(const State& state) {
    std::ostringstream out;
    out << kMagic << ' ' << kVersion << '\n';
    out << "counters " << state.nextSlotId << ' ' << state.nextCardUid << ' ' << state.nextObjectHandle << '\n';
    for (const auto& fault : state.faults)
        out << "fault " << fault.call << ' ' << fault.rv << ' ' << fault.remaining << '\n';
    // A card follows its reader's line directly, because the decoder puts a "reader" card into the
    // reader read last.
    for (const auto& reader : state.readers) {
        out << "reader " << reader.slotId << ' ' << hexOrDash(reader.name) << '\n';
        if (reader.card) writeCard(out, "reader", *reader.card);
    }
    for (const auto& card : state.pocket) writeCard(out, "pocket", card);
    return sealStateBody(out.str());
}

// The check covers the body up to and including the newline before "end-state", the same span
// decodeState() hashes, so body must end in a newline. When the check cannot be computed "-" is
// written, and decodeState() refuses such a text.
std::string sealStateBody(std::string body) {
    const std::string check = checkOf(body);
    body.append(kEndLine).append(1, ' ').append(check.empty() ? "-" : check).append(1, '\n');
    return body;
}

bool decodeState(const std::string& text, State& result, std::string* why, int* versionRead) {
    std::string problem;
    // The check first: a changed byte must not get as far as being read.
    const CheckedEnd end = checkedEnd(text);
    if (end.found && end.check != checkOf(std::string_view(text).substr(0, end.start)))
        problem = "its check does not match its content: it was changed or damaged after it was written";
    std::istringstream lines(text);
    std::string content;
    int version = 0;
    if (std::getline(lines, content)) {
        Line line(content);
        // A version of 0 stands for a first line that is unreadable, has the wrong first word or
        // names a version out of range.
        if (!line.ok() || line.key() != kMagic || !line.number(version).finished() || version < 1 ||
            version > kVersion)
            version = 0;
    }
    if (problem.empty() && version == 0) problem = "it is not a token state file of a version this library reads";
    const bool checked = version >= kFirstCheckedVersion;
    // The check and the version must agree: version 3 without a check has lost its end, while
    // version 1 or 2 with one does not fit its own format, so lowering the version does not switch
    // the check off.
    if (problem.empty() && checked && !end.found) problem = "it is cut short or has lost its check";
    if (problem.empty() && !checked && end.found) problem = "its version line was changed";
    State state;
    bool counters = false, complete = false;
    // Records may come in varying order here, apart from a card needing its reader before it; the
    // comparison with encodeState() at the end settles the order for the current version.
    while (problem.empty() && !complete && std::getline(lines, content)) {
        Line line(content);
        bool ok = line.ok();
        const std::string key = ok ? line.key() : std::string();
        // A second "counters" line falls through to the last branch and is refused.
        if (ok && key == "counters" && !counters)
            ok = counters = line.number(state.nextSlotId).number(state.nextCardUid).number(state.nextObjectHandle)
                                .finished();
        else if (ok && key == "fault") {
            Fault fault;
            ok = line.word(fault.call).number(fault.rv).number(fault.remaining, -1).finished();
            state.faults.push_back(fault);
        } else if (ok && key == "reader") {
            Reader reader;
            ok = line.number(reader.slotId).text(reader.name).finished();
            state.readers.push_back(reader);
        } else if (ok && key == "card") {
            std::string where;
            Card card;
            line.word(where).number(card.uid);
            // Older files have no generation, and the card keeps its default of 1.
            if (checked) line.number(card.generation);
            ok = line.finished() && readCard(lines, card, version, problem);
            if (ok && where == "reader" && !state.readers.empty() && !state.readers.back().card)
                state.readers.back().card = std::move(card);
            else if (ok && where == "pocket")
                state.pocket.push_back(std::move(card));
            else
                ok = false;
        } else if (ok && key == kEndLine) {
            std::string check; // verified above
            complete = checked ? line.word(check).finished() : line.finished();
        }
        else
            ok = false;
        // Keeps the more exact message readCard() may have left.
        if (!ok && problem.empty()) problem = "the line \"" + content.substr(0, 40) + "\" is damaged or out of place";
    }
    if (problem.empty() && (!complete || !counters)) problem = "it is cut short";
    if (problem.empty() && std::getline(lines, content)) problem = "it goes on after its end";
    // Waits until the records are all in, because uniqueness and the counters concern the whole
    // state.
    if (problem.empty()) checkState(state, problem);
    // The token writes one form only: the same state spelled another way (its
    // attributes in another order, say) was not written by it.
    if (problem.empty() && version == kVersion && encodeState(state) != text)
        problem = "it is not in the form the token writes";
    if (!problem.empty()) {
        if (why) *why = problem;
        return false;
    }
    // Moved out only now, so a refused text leaves result and versionRead as they were.
    result = std::move(state);
    if (versionRead) *versionRead = version;
    return true;
}

} // namespace softtoken
