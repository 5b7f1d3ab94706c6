#include "Commands.h"

#include "Journal.h"
#include "KnownValues.h"

#include <climits>
#include <cstring>
#include <iomanip>
#include <map>
#include <ostream>

namespace softtoken::tool {

namespace {

constexpr std::size_t kReaderNameLimit = 64; // the slot description field
constexpr std::size_t kSerialLimit = 16;
// `journal` printed what is kept, but lines have rotated away.
constexpr int kJournalIncomplete = 3;

bool parseNumber(const std::string& text, unsigned long& value) {
    if (text.empty() || text[0] == '-') return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoul(text.c_str(), &end, 0);
    return errno == 0 && end && *end == '\0';
}

// Runs a change through the store; a change the store refuses or cannot
// write is reported here and makes the command fail.
void commit(CommandContext& context, const StateStore::Change& change) {
    const CK_RV rv = context.store.modify(change);
    if (rv == CKR_OK) return;
    context.failed = true;
    std::string why = context.store.problem();
    if (why.empty()) why = context.store.writeProblem();
    context.err << "vexotoken: the change was not saved: " << (why.empty() ? "the state file could not be written" : why)
                << '\n';
}

std::string modelList() {
    std::string list;
    for (const std::string_view model : knownModels()) {
        if (!list.empty()) list += ", ";
        list += model;
    }
    return list;
}

// False (with the reason printed) for a model the token family does not have.
bool checkModel(CommandContext& context, const std::string& model) {
    if (isKnownModel(model)) return true;
    context.err << "vexotoken: unknown model '" << model << "' (known: " << modelList() << ")\n";
    return false;
}

int usageError(CommandContext& context, const Command& command) {
    context.err << "usage: vexotoken " << command.usage << '\n';
    return 2;
}

const Command& commandNamed(const char* name) {
    for (const Command& command : commands())
        if (!std::strcmp(command.name, name)) return command;
    return commands().front();
}

// Runs a change on the named reader's card; prints why when there is none.
template <class Change>
int changeCard(CommandContext& context, const std::string& readerName, Change change) {
    std::string problem;
    commit(context, [&](State& state, bool& changed) -> CK_RV {
        Reader* reader = state.readerByName(readerName);
        if (!reader) problem = "no reader named '" + readerName + "'";
        else if (!reader->card) problem = "no card in reader '" + readerName + "'";
        else problem = change(*reader->card, changed);
        return CKR_OK;
    });
    if (!problem.empty()) {
        context.err << "vexotoken: " << problem << '\n';
        return 1;
    }
    return 0;
}

PinState* pinNamed(Card& card, const std::string& who) {
    if (who == "user") return &card.user;
    if (who == "so") return &card.so;
    return nullptr;
}

const char* cardKind(const Card& card) {
    if (card.unsupported) return "unsupported";
    return card.initialized ? "initialized" : "not initialized";
}

void printPin(std::ostream& out, const char* who, const PinState& pin) {
    out << "    " << who << " PIN: " << (pin.set ? "set" : "not set") << ", tries left " << pin.triesLeft << " of "
        << pin.errorLimit << ", length " << pin.minLen << ".." << pin.maxLen << (pin.locked() ? ", LOCKED" : "")
        << '\n';
}

void printCard(std::ostream& out, const Card& card) {
    static const std::map<CK_OBJECT_CLASS, const char*> classNames{{CKO_DATA, "data objects"},
                                                                   {CKO_CERTIFICATE, "certificates"},
                                                                   {CKO_PUBLIC_KEY, "public keys"},
                                                                   {CKO_PRIVATE_KEY, "private keys"},
                                                                   {CKO_SECRET_KEY, "secret keys"}};
    out << "  card: model \"" << card.model << "\", serial " << card.serial << ", " << cardKind(card) << '\n';
    out << "    label: \"" << std::string(card.label.begin(), card.label.end()) << "\"\n";
    printPin(out, "user", card.user);
    printPin(out, "SO", card.so);
    out << "    limits: " << card.maxRsaKeyPairs << " key pairs, " << card.maxCertificates << " certificates, "
        << card.maxSecretKeys << " secret keys, memory " << card.freeMemory() << " free of " << card.totalMemory
        << '\n';
    std::map<CK_OBJECT_CLASS, int> counts;
    for (const auto& object : card.objects) {
        CK_OBJECT_CLASS cls = CK_UNAVAILABLE_INFORMATION;
        const auto found = object.attributes.find(CKA_CLASS);
        if (found != object.attributes.end() && found->second.size() == sizeof cls)
            std::memcpy(&cls, found->second.data(), sizeof cls);
        ++counts[cls];
    }
    out << "    objects:";
    for (const auto& [cls, name] : classNames) out << ' ' << counts[cls] << ' ' << name << ',';
    out << " total " << card.objects.size() << '\n';
    out << "    switches: clear card " << (card.clearCardDisabled ? "disabled" : "enabled") << ", not ready for "
        << (card.notReadyCalls < 0 ? std::string("ever") : std::to_string(card.notReadyCalls) + " calls")
        << ", wrong-PIN results " << (card.countdownResults ? "count down" : "CKR_PIN_INCORRECT")
        << ", last initialization NSH1 " << int(card.nsh1Flag) << " clear card " << card.lastClearCard << '\n';
}

int status(CommandContext& context, const Arguments& arguments) {
    if (!arguments.empty()) return usageError(context, commandNamed("status"));
    const State& state = context.store.state();
    // A token that reads well may still refuse every change (and so every
    // PIN check): say what stops the writes.
    const std::string blocked = context.store.writeProblem();
    context.out << "folder: " << context.store.folder() << '\n';
    context.out << "  writes: " << (blocked.empty() ? "ok" : "blocked: " + blocked) << '\n';
    for (const Reader& reader : state.readers) {
        context.out << "reader \"" << reader.name << "\" (slot " << reader.slotId << ")"
                    << (reader.card ? "" : ": no card") << '\n';
        if (reader.card) printCard(context.out, *reader.card);
    }
    for (const Card& card : state.pocket)
        context.out << "out of the readers: card " << card.serial << " (\"" << card.model << "\")\n";
    for (const Fault& fault : state.faults)
        context.out << "fault: " << fault.call << " answers 0x" << std::hex << std::uppercase << std::setw(8)
                    << std::setfill('0') << fault.rv << std::dec << std::setfill(' ')
                    << (fault.remaining < 0 ? std::string(" on every call")
                                            : " for the next " + std::to_string(fault.remaining) + " calls")
                    << '\n';
    return blocked.empty() ? 0 : 1;
}

int addReader(CommandContext& context, const Arguments& arguments) {
    if (arguments.size() != 1) return usageError(context, commandNamed("add-reader"));
    const std::string name = trimTrailingBlanks(arguments[0]);
    if (name.empty() || name.size() > kReaderNameLimit) {
        context.err << "vexotoken: a reader name has 1 to " << kReaderNameLimit << " bytes\n";
        return 1;
    }
    std::string problem;
    commit(context, [&](State& state, bool& changed) -> CK_RV {
        if (state.readerByName(name)) problem = "a reader named '" + name + "' exists already";
        else if (state.readers.size() >= kMaxReaders) problem = "no more than 16 readers";
        else {
            Reader reader;
            reader.slotId = state.nextSlotId++;
            reader.name = name;
            state.readers.push_back(reader);
            changed = true;
        }
        return CKR_OK;
    });
    if (!problem.empty()) context.err << "vexotoken: " << problem << '\n';
    return problem.empty() ? 0 : 1;
}

int removeReader(CommandContext& context, const Arguments& arguments) {
    if (arguments.size() != 1) return usageError(context, commandNamed("remove-reader"));
    bool found = false;
    commit(context, [&](State& state, bool& changed) -> CK_RV {
        for (auto reader = state.readers.begin(); reader != state.readers.end(); ++reader) {
            if (reader->name != trimTrailingBlanks(arguments[0])) continue;
            // A card in an unplugged reader keeps its contents, like a real one.
            if (reader->card) state.pocket.push_back(std::move(*reader->card));
            state.readers.erase(reader);
            found = changed = true;
            break;
        }
        return CKR_OK;
    });
    if (!found) context.err << "vexotoken: no reader named '" << arguments[0] << "'\n";
    return found ? 0 : 1;
}

int insertCard(CommandContext& context, const Arguments& arguments) {
    const Command& self = commandNamed("insert");
    if (arguments.empty()) return usageError(context, self);
    std::string model = "Vexo5-64", serial;
    bool unsupported = false, foreign = false;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--model" && i + 1 < arguments.size()) model = arguments[++i];
        else if (arguments[i] == "--serial" && i + 1 < arguments.size()) serial = arguments[++i];
        else if (arguments[i] == "--unsupported") unsupported = true;
        else if (arguments[i] == "--foreign") foreign = true;
        else return usageError(context, self);
    }
    if (!checkModel(context, model)) return 1;
    if (serial.size() > kSerialLimit || serial.find_first_of(" \t\n") != std::string::npos) {
        context.err << "vexotoken: a serial number has at most 16 bytes and no blanks\n";
        return 1;
    }
    std::string problem;
    commit(context, [&](State& state, bool& changed) -> CK_RV {
        Reader* reader = state.readerByName(arguments[0]);
        if (!reader) {
            problem = "no reader named '" + arguments[0] + "'";
            return CKR_OK;
        }
        if (reader->card) {
            problem = "reader '" + arguments[0] + "' holds a card already";
            return CKR_OK;
        }
        // A card taken out earlier comes back with everything on it.
        for (auto card = state.pocket.begin(); !serial.empty() && card != state.pocket.end(); ++card)
            if (card->serial == serial) {
                reader->card = std::move(*card);
                state.pocket.erase(card);
                reader->card->uid = state.nextCardUid++;
                changed = true;
                return CKR_OK;
            }
        for (const Reader& other : state.readers)
            if (!serial.empty() && other.card && other.card->serial == serial) {
                problem = "a card with serial " + serial + " is in reader '" + other.name + "'";
                return CKR_OK;
            }
        Card card = makeBlankCard(state, model, serial);
        card.unsupported = unsupported;
        if (foreign) {
            // Initialized by another application: PIN lengths outside what this suite sets.
            card.initialized = true;
            card.user.minLen = card.so.minLen = 6;
            card.user.maxLen = card.so.maxLen = 32;
            const std::string label = "Foreign";
            card.label.assign(label.begin(), label.end());
        }
        reader->card = std::move(card);
        changed = true;
        return CKR_OK;
    });
    if (!problem.empty()) context.err << "vexotoken: " << problem << '\n';
    return problem.empty() ? 0 : 1;
}

int removeCard(CommandContext& context, const Arguments& arguments) {
    if (arguments.size() != 1) return usageError(context, commandNamed("remove"));
    std::string problem;
    commit(context, [&](State& state, bool& changed) -> CK_RV {
        Reader* reader = state.readerByName(arguments[0]);
        if (!reader) problem = "no reader named '" + arguments[0] + "'";
        else if (!reader->card) problem = "no card in reader '" + arguments[0] + "'";
        else {
            state.pocket.push_back(std::move(*reader->card));
            reader->card.reset();
            changed = true;
        }
        return CKR_OK;
    });
    if (!problem.empty()) context.err << "vexotoken: " << problem << '\n';
    return problem.empty() ? 0 : 1;
}

int setRetries(CommandContext& context, const Arguments& arguments) {
    unsigned long tries = 0;
    if (arguments.size() != 3 || !parseNumber(arguments[2], tries))
        return usageError(context, commandNamed("set-retries"));
    return changeCard(context, arguments[0], [&](Card& card, bool& changed) -> std::string {
        PinState* pin = pinNamed(card, arguments[1]);
        if (!pin) return "say 'user' or 'so', not '" + arguments[1] + "'";
        if (tries > pin->errorLimit) return "at most " + std::to_string(pin->errorLimit) + " tries (the error limit)";
        pin->triesLeft = tries;
        changed = true;
        return "";
    });
}

int lockPin(CommandContext& context, const Arguments& arguments) {
    if (arguments.size() != 2) return usageError(context, commandNamed("lock-pin"));
    return changeCard(context, arguments[0], [&](Card& card, bool& changed) -> std::string {
        PinState* pin = pinNamed(card, arguments[1]);
        if (!pin) return "say 'user' or 'so', not '" + arguments[1] + "'";
        if (!pin->set) return "the " + arguments[1] + " PIN is not set";
        pin->triesLeft = 0;
        changed = true;
        return "";
    });
}

int injectFault(CommandContext& context, const Arguments& arguments) {
    const Command& self = commandNamed("fail");
    if (arguments.size() == 1 && arguments[0] == "--clear") {
        commit(context, [](State& state, bool& changed) -> CK_RV {
            changed = !state.faults.empty();
            state.faults.clear();
            return CKR_OK;
        });
        return 0;
    }
    unsigned long rv = 0, count = 1;
    if (arguments.size() < 2 || arguments.size() > 3 || arguments[0].rfind("C_", 0) != 0 ||
        !parseNumber(arguments[1], rv))
        return usageError(context, self);
    const bool always = arguments.size() == 3 && arguments[2] == "always";
    if (arguments.size() == 3 && !always && (!parseNumber(arguments[2], count) || count == 0 || count > LONG_MAX))
        return usageError(context, self);
    if (!isKnownCall(arguments[0])) {
        context.err << "vexotoken: '" << arguments[0] << "' is not a call of the library\n";
        return 1;
    }
    if (rv > 0xFFFFFFFFUL || !isKnownResult(rv)) {
        context.err << "vexotoken: " << arguments[1] << " is not a PKCS#11 or vendor result\n";
        return 1;
    }
    commit(context, [&](State& state, bool& changed) -> CK_RV {
        std::erase_if(state.faults, [&](const Fault& fault) { return fault.call == arguments[0]; });
        state.faults.push_back(Fault{arguments[0], rv, always ? -1 : long(count)});
        changed = true;
        return CKR_OK;
    });
    return 0;
}

int journal(CommandContext& context, const Arguments& arguments) {
    std::string text, error;
    bool complete = true;
    const bool clearing = arguments.size() == 1 && arguments[0] == "--clear";
    if (!clearing && !arguments.empty()) return usageError(context, commandNamed("journal"));
    const HeldFolder& folder = *context.store.heldFolder();
    if (clearing ? !Journal::clear(folder, error) : !Journal::read(folder, text, complete, error)) {
        context.err << "vexotoken: " << error << '\n';
        return 1;
    }
    context.out << text;
    if (complete) return 0;
    // What is printed is true but not whole: a count of calls from it would be wrong.
    context.err << "vexotoken: the journal's older lines have rotated away since it was last emptied\n";
    return kJournalIncomplete;
}

int notReady(CommandContext& context, const Arguments& arguments) {
    unsigned long calls = 0;
    const bool always = arguments.size() == 2 && arguments[1] == "always";
    if (arguments.size() != 2 || (!always && !parseNumber(arguments[1], calls)))
        return usageError(context, commandNamed("not-ready"));
    return changeCard(context, arguments[0], [&](Card& card, bool& changed) -> std::string {
        card.notReadyCalls = always ? -1 : long(calls);
        changed = true;
        return "";
    });
}

// Switch commands: READER on|off style, one table entry each.
struct Switch {
    const char* command;
    const char* on;
    const char* off;
    bool Card::*field;
};

const Switch kSwitches[] = {
    {"clear-card", "disabled", "enabled", &Card::clearCardDisabled},
    {"countdown", "on", "off", &Card::countdownResults},
    {"unsupported", "on", "off", &Card::unsupported},
};

int setSwitch(CommandContext& context, const Arguments& arguments, const Switch& entry) {
    if (arguments.size() != 2 || (arguments[1] != entry.on && arguments[1] != entry.off))
        return usageError(context, commandNamed(entry.command));
    return changeCard(context, arguments[0], [&](Card& card, bool& changed) -> std::string {
        card.*entry.field = arguments[1] == entry.on;
        changed = true;
        return "";
    });
}

int setModel(CommandContext& context, const Arguments& arguments) {
    if (arguments.size() != 2) return usageError(context, commandNamed("set-model"));
    if (!checkModel(context, arguments[1])) return 1;
    return changeCard(context, arguments[0], [&](Card& card, bool& changed) -> std::string {
        card.model = arguments[1];
        card.totalMemory = defaultMemoryForModel(card.model);
        changed = true;
        return "";
    });
}

int setLimits(CommandContext& context, const Arguments& arguments) {
    const Command& self = commandNamed("set-limits");
    if (arguments.size() < 3 || arguments.size() % 2 == 0) return usageError(context, self);
    const std::map<std::string, CK_ULONG Card::*> fields{{"--pairs", &Card::maxRsaKeyPairs},
                                                         {"--certificates", &Card::maxCertificates},
                                                         {"--secret-keys", &Card::maxSecretKeys},
                                                         {"--memory", &Card::totalMemory}};
    std::vector<std::pair<CK_ULONG Card::*, CK_ULONG>> changes;
    for (std::size_t i = 1; i + 1 < arguments.size(); i += 2) {
        unsigned long value = 0;
        const auto field = fields.find(arguments[i]);
        if (field == fields.end() || !parseNumber(arguments[i + 1], value)) return usageError(context, self);
        if (field->first == "--pairs" && (value == 0 || value > 254)) {
            context.err << "vexotoken: 1 to 254 key pairs\n";
            return 1;
        }
        changes.emplace_back(field->second, value);
    }
    return changeCard(context, arguments[0], [&](Card& card, bool& changed) -> std::string {
        for (const auto& [field, value] : changes) card.*field = value;
        changed = true;
        return "";
    });
}

int clearCardSwitch(CommandContext& c, const Arguments& a) { return setSwitch(c, a, kSwitches[0]); }
int countdownSwitch(CommandContext& c, const Arguments& a) { return setSwitch(c, a, kSwitches[1]); }
int unsupportedSwitch(CommandContext& c, const Arguments& a) { return setSwitch(c, a, kSwitches[2]); }

} // namespace

const std::vector<Command>& commands() {
    static const std::vector<Command> all{
        {"status", "status", "readers, cards, token information, object counts, injected results and whether the folder can be "
         "written (exit code 1 when it cannot)",
         status},
        {"add-reader", "add-reader NAME", "plug in a reader (at most 16)", addReader},
        {"remove-reader", "remove-reader NAME", "unplug a reader; its card keeps its contents", removeReader},
        {"insert", "insert READER [--model M] [--serial S] [--unsupported] [--foreign]",
         "put a card in a reader: a blank one, or the one taken out earlier with serial S; --foreign: "
         "initialized by another application",
         insertCard},
        {"remove", "remove READER", "take the card out of a reader (it keeps its contents)", removeCard},
        {"set-retries", "set-retries READER user|so N", "set the attempts left for a PIN", setRetries},
        {"lock-pin", "lock-pin READER user|so", "block a PIN (no attempts left)", lockPin},
        {"fail", "fail CALL RV [COUNT|always] | fail --clear",
         "make the next COUNT calls (default 1) of CALL answer RV (e.g. fail C_TVL_Login 0x30 1)", injectFault},
        {"journal", "journal [--clear]",
         "print (or empty) the call journal (exit code 3 when its older lines have rotated away since it was "
         "last emptied)",
         journal},
        {"not-ready", "not-ready READER N|always", "C_TVL_IsTokenReady answers 'not ready' N times", notReady},
        {"clear-card", "clear-card READER disabled|enabled", "switch the card's clear-card function off or on",
         clearCardSwitch},
        {"countdown", "countdown READER on|off",
         "wrong PINs answer with the attempts left (on) or CKR_PIN_INCORRECT (off)", countdownSwitch},
        {"unsupported", "unsupported READER on|off", "make the card a token the library does not recognize",
         unsupportedSwitch},
        {"set-model", "set-model READER MODEL", "change the card's model (and its memory size)", setModel},
        {"set-limits", "set-limits READER [--pairs N] [--certificates N] [--secret-keys N] [--memory BYTES]",
         "change the card's storage limits", setLimits},
    };
    return all;
}

void printHelp(std::ostream& out) {
    out << "usage: vexotoken COMMAND [ARGUMENTS]\n"
           "Shows and changes the software token's state folder (VEXOTOKEN_DIR, else\n"
           "$XDG_DATA_HOME/vexotoken, else ~/.local/share/vexotoken). READER is the reader's\n"
           "name as the slot description shows it, without trailing blanks.\n\ncommands:\n";
    for (const Command& command : commands()) out << "  " << command.usage << "\n      " << command.help << '\n';
}

} // namespace softtoken::tool
