#include "StateCodec.h"

#include <sstream>

namespace softtoken {

namespace {

constexpr const char* kMagic = "vexotoken-state";
constexpr int kVersion = 1;

void writePin(std::ostream& out, const char* who, const PinState& pin) {
    out << "pin " << who << ' ' << pin.set << ' ' << (pin.salt.empty() ? "-" : toHex(pin.salt)) << ' '
        << (pin.hash.empty() ? "-" : toHex(pin.hash)) << ' ' << pin.minLen << ' ' << pin.maxLen << ' '
        << pin.errorLimit << ' ' << pin.triesLeft << '\n';
}

void writeCard(std::ostream& out, const char* where, const Card& card) {
    out << "card " << where << ' ' << card.uid << '\n';
    out << "model " << toHex(card.model) << '\n';
    out << "serial " << toHex(card.serial) << '\n';
    out << "label " << (card.label.empty() ? "-" : toHex(card.label)) << '\n';
    out << "switches " << card.initialized << ' ' << card.unsupported << ' ' << card.clearCardDisabled << ' '
        << card.countdownResults << ' ' << int(card.nsh1Flag) << ' ' << card.lastClearCard << ' '
        << card.notReadyCalls << '\n';
    out << "limits " << card.maxRsaKeyPairs << ' ' << card.maxCertificates << ' ' << card.maxSecretKeys << ' '
        << card.totalMemory << '\n';
    writePin(out, "user", card.user);
    writePin(out, "so", card.so);
    for (const auto& object : card.objects) {
        out << "object " << object.handle << '\n';
        for (const auto& [type, value] : object.attributes)
            out << "attribute " << type << ' ' << (value.empty() ? "-" : toHex(value)) << '\n';
        out << "end-object\n";
    }
    out << "end-card\n";
}

bool readHexField(std::istream& in, Bytes& out) {
    std::string hex;
    if (!(in >> hex)) return false;
    if (hex == "-") {
        out.clear();
        return true;
    }
    return fromHex(hex, out);
}

bool readHexText(std::istream& in, std::string& out) {
    Bytes bytes;
    if (!readHexField(in, bytes)) return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

bool readPin(std::istream& in, PinState& pin) {
    return bool(in >> pin.set) && readHexField(in, pin.salt) && readHexField(in, pin.hash) &&
           bool(in >> pin.minLen >> pin.maxLen >> pin.errorLimit >> pin.triesLeft);
}

// Reads the card body after its "card" line up to "end-card".
bool readCard(std::istream& lines, Card& card) {
    std::string line;
    TokenObject* object = nullptr;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string key;
        in >> key;
        if (key == "end-card") return true;
        bool ok = true;
        if (key == "model") ok = readHexText(in, card.model);
        else if (key == "serial") ok = readHexText(in, card.serial);
        else if (key == "label") ok = readHexField(in, card.label);
        else if (key == "switches") {
            int nsh1 = 0;
            ok = bool(in >> card.initialized >> card.unsupported >> card.clearCardDisabled >>
                      card.countdownResults >> nsh1 >> card.lastClearCard >> card.notReadyCalls);
            card.nsh1Flag = CK_BYTE(nsh1);
        } else if (key == "limits")
            ok = bool(in >> card.maxRsaKeyPairs >> card.maxCertificates >> card.maxSecretKeys >> card.totalMemory);
        else if (key == "pin") {
            std::string who;
            in >> who;
            ok = (who == "user" || who == "so") && readPin(in, who == "user" ? card.user : card.so);
        } else if (key == "object") {
            card.objects.emplace_back();
            object = &card.objects.back();
            ok = bool(in >> object->handle);
        } else if (key == "attribute") {
            CK_ATTRIBUTE_TYPE type = 0;
            Bytes value;
            ok = object && bool(in >> type) && readHexField(in, value);
            if (ok) object->attributes[type] = std::move(value);
        } else if (key == "end-object")
            object = nullptr;
        else
            ok = false;
        if (!ok) return false;
    }
    return false; // no end-card: a cut file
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
    for (const auto& reader : state.readers) {
        out << "reader " << reader.slotId << ' ' << toHex(reader.name) << '\n';
        if (reader.card) writeCard(out, "reader", *reader.card);
    }
    for (const auto& card : state.pocket) writeCard(out, "pocket", card);
    out << "end-state\n";
    return out.str();
}

bool decodeState(const std::string& text, State& result) {
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line)) return false;
    {
        std::istringstream in(line);
        std::string magic;
        int version = 0;
        if (!(in >> magic >> version) || magic != kMagic || version != kVersion) return false;
    }
    State state;
    bool complete = false;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string key;
        in >> key;
        bool ok = true;
        if (key == "counters")
            ok = bool(in >> state.nextSlotId >> state.nextCardUid >> state.nextObjectHandle);
        else if (key == "fault") {
            Fault fault;
            ok = bool(in >> fault.call >> fault.rv >> fault.remaining);
            state.faults.push_back(fault);
        } else if (key == "reader") {
            Reader reader;
            ok = bool(in >> reader.slotId) && readHexText(in, reader.name);
            state.readers.push_back(reader);
        } else if (key == "card") {
            std::string where;
            Card card;
            ok = bool(in >> where >> card.uid) && readCard(lines, card);
            if (ok && where == "reader" && !state.readers.empty() && !state.readers.back().card)
                state.readers.back().card = std::move(card);
            else if (ok && where == "pocket")
                state.pocket.push_back(std::move(card));
            else
                ok = false;
        } else if (key == "end-state")
            complete = true;
        else
            ok = false;
        if (!ok) return false;
    }
    if (!complete) return false;
    result = std::move(state);
    return true;
}

} // namespace softtoken
