// tovrikreg: reads and changes the registry store from the command line,
// the way installers and scripts use the platform's own registry tool.
//
//   tovrikreg [--view 32|64] set KEY NAME TYPE DATA
//   tovrikreg [--view 32|64] get KEY NAME
//   tovrikreg [--view 32|64] delete KEY [NAME]
//   tovrikreg [--view 32|64] list KEY
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <strings.h>
#include <vector>

#include "Registry.h"

namespace reg = tovrik::registry;

namespace {

// Scripts can tell the two failures apart by exit code: 1 comes from Fail after a store call, 2
// from Usage before the store has been changed.
constexpr int kExitFailure = 1;   // the store answered with an error
constexpr int kExitUsage = 2;     // the command line was wrong

// Pairs a type number with its text form. The table serves both directions: TypeToName for output
// and NameToType for input, so a new entry becomes printable at once but writable only when
// NameToType admits it too.
struct TypeName {
    uint32_t type;
    const char* name;
};
constexpr TypeName kTypeNames[] = {
    {reg::REG_SZ, "REG_SZ"},
    {reg::REG_DWORD, "REG_DWORD"},
    {reg::REG_MULTI_SZ, "REG_MULTI_SZ"},
    {reg::REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {reg::REG_BINARY, "REG_BINARY"},
    {reg::REG_NONE, "REG_NONE"},
};

// One line of error output: Fail prints the symbolic name, the number and the meaning. A status
// without an entry here is still reported, by number alone.
struct StatusName {
    reg::LSTATUS status;
    const char* name;
    const char* meaning;
};
constexpr StatusName kStatusNames[] = {
    {reg::ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND", "the key or value does not exist"},
    {reg::ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED", "access is denied"},
    {reg::ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER", "a name or the data is not valid"},
    {reg::ERROR_UNSUPPORTED_TYPE, "ERROR_UNSUPPORTED_TYPE", "the value has another type"},
    {reg::ERROR_INVALID_DATA, "ERROR_INVALID_DATA", "the value's data is damaged"},
    {reg::ERROR_BADDB, "ERROR_BADDB", "the hive file is damaged or not a regular file; it was left as it is"},
    {reg::ERROR_REGISTRY_IO_FAILED, "ERROR_REGISTRY_IO_FAILED", "the store could not be read or written"},
    {reg::ERROR_KEY_DELETED, "ERROR_KEY_DELETED", "the key was deleted meanwhile"},
};

// Returns a pointer into the constant table, so the caller frees nothing. An unlisted type gives
// nullptr, which must be checked before the result goes into a std::string.
const char* TypeToName(uint32_t type)
{
    for (const auto& entry : kTypeNames)
        if (entry.type == type) return entry.name;
    return nullptr;
}

// The match is exact and case-sensitive, so "reg_sz" is refused. REG_BINARY is in the table but
// fails the type test, so it ends in false as well. On false, type keeps its old value.
bool NameToType(const std::string& name, uint32_t& type)
{
    // Only the three types the suite stores can be written from here.
    for (const auto& entry : kTypeNames) {
        if (name == entry.name && (entry.type == reg::REG_SZ || entry.type == reg::REG_DWORD ||
                                   entry.type == reg::REG_MULTI_SZ)) {
            type = entry.type;
            return true;
        }
    }
    return false;
}

// Returns the exit code as well as printing, so that a command can end with "return Fail(status)".
// Callers test for ERROR_SUCCESS first; a success passed in would be printed as "error" with its
// number.
int Fail(reg::LSTATUS status)
{
    for (const auto& entry : kStatusNames) {
        if (entry.status == status) {
            std::cerr << "tovrikreg: " << entry.name << " (" << status << "): " << entry.meaning << '\n';
            return kExitFailure;
        }
    }
    std::cerr << "tovrikreg: error " << status << '\n';
    return kExitFailure;
}

// Prints the optional problem line and then the help, all to stderr, so that a script capturing
// stdout never takes the help for a value's data. Every caller returns the result except --help,
// which drops it and exits with success.
int Usage(const std::string& problem = {})
{
    if (!problem.empty()) std::cerr << "tovrikreg: " << problem << '\n';
    std::cerr << "usage: tovrikreg [--view 32|64] COMMAND\n"
                 "  set KEY NAME TYPE DATA   create KEY if needed and set a value\n"
                 "                           TYPE: REG_SZ, REG_DWORD (decimal or 0x hex) or\n"
                 "                           REG_MULTI_SZ (entries separated by \\0)\n"
                 "  get KEY NAME             print a value's data\n"
                 "  delete KEY [NAME]        delete a value, or the key with everything below it\n"
                 "  list KEY                 print a key's values and sub-keys\n"
                 "KEY begins with HKLM\\ or HKCU\\; NAME \"\" is the key's default value.\n"
                 "The store is in $TOVRIK_REGISTRY_DIR when set.\n";
    return kExitUsage;
}

// The parsed KEY argument: hive and path go to the store calls, while shown keeps the user's
// spelling for the output of list.
struct KeyPath {
    reg::Hive hive;
    std::u16string path;
    std::string shown;   // as the user wrote it, for output
};

// Splits at the first backslash and compares the part before it, ignoring case, with the four root
// names. "hklm\Software\Demo" gives LocalMachine and the path "Software\Demo". The whole head must
// match, so "HKLMX\Demo" is refused. On false, key is left untouched.
bool ParseKey(const std::string& text, KeyPath& key)
{
    struct Root {
        const char* prefix;
        reg::Hive hive;
    };
    static const Root roots[] = {{"HKLM", reg::Hive::LocalMachine}, {"HKEY_LOCAL_MACHINE", reg::Hive::LocalMachine},
                                 {"HKCU", reg::Hive::CurrentUser}, {"HKEY_CURRENT_USER", reg::Hive::CurrentUser}};
    const auto separator = text.find('\\');
    // Without a backslash, separator is npos and substr takes the whole text, so a bare "HKCU" is
    // accepted too, with an empty path.
    const std::string head = text.substr(0, separator);
    for (const auto& root : roots) {
        if (strcasecmp(head.c_str(), root.prefix) == 0) {
            key.hive = root.hive;
            key.path = separator == std::string::npos ? u"" : reg::Utf8ToUtf16(text.substr(separator + 1));
            key.shown = text;
            return true;
        }
    }
    return false;
}

// Decimal digits, or 0x (0X) and hexadecimal digits: nothing else, no blanks
// or signs, and a leading zero is still decimal.
bool ParseDword(const std::string& text, uint32_t& value)
{
    // The size test makes a bare "0x" fall through to decimal, where the x is not an allowed digit
    // and the text is refused.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    const char* allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
    if (digits.empty() || digits.find_first_not_of(allowed) != std::string::npos) return false;
    uint64_t parsed = 0;
    for (char c : digits) {
        // Digits sort before letters in ASCII, so one comparison tells them apart. Setting bit
        // 0x20 turns capitals into small letters: 'B' (0x42) becomes 'b' (0x62), and 'b' - 'a' +
        // 10 is 11.
        const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        parsed = parsed * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
        // Checked after each digit, so parsed can never outgrow its 64 bits however long the text
        // is. For "4294967296" the value is 429496729 before the last digit and 4294967296 after
        // it, one above the limit, so it is refused.
        if (parsed > 0xFFFFFFFFull) return false;
    }
    value = static_cast<uint32_t>(parsed);
    return true;
}

// "a\0b" -> {"a", "b"}: the two characters backslash and zero separate entries.
std::vector<std::string> SplitMulti(const std::string& data)
{
    std::vector<std::string> entries;
    size_t start = 0;
    for (;;) {
        // The literal is two characters, a backslash and a zero, not a NUL byte; hence the step of
        // 2 below. For "a\0b" the first find gives 1, "a" is stored, start becomes 3, and the
        // second round stores "b" and stops.
        const size_t end = data.find("\\0", start);
        entries.push_back(data.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    // A trailing separator ("a\0b\0") ends the list, as the platform's tool allows.
    if (entries.size() > 1 && entries.back().empty()) entries.pop_back();
    // Empty data means a list with no entries, not a list with one empty string. A lone separator
    // ends up here as well: it splits into two empty entries, one of which was just dropped.
    if (entries.size() == 1 && entries[0].empty()) entries.clear();
    return entries;
}

// The data of a value as text; false when its type has no text form here.
reg::LSTATUS FormatValue(const reg::Key& key, const std::u16string& name, std::string& typeName, std::string& text)
{
    uint32_t type = 0;
    // Asks for the type alone, because the type decides which of the typed readers below fetches
    // the data.
    reg::LSTATUS status = reg::QueryValue(key, name, &type, nullptr, nullptr);
    if (status != reg::ERROR_SUCCESS) return status;
    const char* known = TypeToName(type);
    // An unlisted type is no error: it is shown by number, such as "type 11", and its data goes to
    // the hexadecimal branch at the end.
    typeName = known ? known : "type " + std::to_string(type);
    text.clear();
    if (type == reg::REG_SZ || type == reg::REG_EXPAND_SZ) {
        return reg::GetString(key, name, text);
    }
    if (type == reg::REG_DWORD) {
        uint32_t value = 0;
        status = reg::GetDword(key, name, value);
        text = std::to_string(value);
        return status;
    }
    if (type == reg::REG_MULTI_SZ) {
        std::vector<std::u16string> entries;
        status = reg::GetMultiString(key, name, entries);
        // The inverse of SplitMulti: the separator goes before every entry but the first, so {"a",
        // "b"} prints as a\0b and can be passed back to set.
        for (size_t i = 0; i < entries.size(); ++i) text += (i ? "\\0" : "") + reg::Utf16ToUtf8(entries[i]);
        return status;
    }
    // Any other type: its bytes in hexadecimal.
    uint32_t size = 0;
    // The first call asks only for the size, so that the buffer can be allocated; the second one
    // fills it and supplies the status that is returned.
    reg::QueryValue(key, name, nullptr, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    status = reg::QueryValue(key, name, nullptr, bytes.data(), &size);
    // Room for two hexadecimal digits and the terminating NUL that snprintf writes.
    char hex[3];
    for (uint32_t i = 0; i < size; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        text += hex;
    }
    return status;
}

// Type and number are checked before CreateKey, so a mistyped command line ends in the usage text
// without leaving a new key in the store.
int CommandSet(const KeyPath& where, reg::View view, const std::string& name, const std::string& typeText,
               const std::string& data)
{
    uint32_t type = 0;
    if (!NameToType(typeText, type)) return Usage("unknown type " + typeText);
    uint32_t number = 0;
    // The type test comes first, so text data never goes through ParseDword; number stays 0 and
    // unused for the other two types.
    if (type == reg::REG_DWORD && !ParseDword(data, number)) return Usage("not a 32-bit number: " + data);

    reg::Key key;
    reg::LSTATUS status = reg::CreateKey(where.hive, where.path, view, key);
    if (status != reg::ERROR_SUCCESS) return Fail(status);
    const std::u16string valueName = reg::Utf8ToUtf16(name);
    if (type == reg::REG_SZ) status = reg::SetString(key, valueName, std::string_view(data));
    else if (type == reg::REG_DWORD) status = reg::SetDword(key, valueName, number);
    else status = reg::SetMultiString(key, valueName, SplitMulti(data));
    return status == reg::ERROR_SUCCESS ? EXIT_SUCCESS : Fail(status);
}

// Opens the key without creating it and prints the bare data with a newline. The type name that
// FormatValue also delivers is not shown, which lets a script capture the output directly.
int CommandGet(const KeyPath& where, reg::View view, const std::string& name)
{
    reg::Key key;
    reg::LSTATUS status = reg::OpenKey(where.hive, where.path, view, key);
    if (status != reg::ERROR_SUCCESS) return Fail(status);
    std::string typeName, text;
    status = FormatValue(key, reg::Utf8ToUtf16(name), typeName, text);
    if (status != reg::ERROR_SUCCESS) return Fail(status);
    std::cout << text << '\n';
    return EXIT_SUCCESS;
}

// A null name means that the whole key goes, with everything below it. An empty name is a
// different request: it deletes the key's default value. That is why the parameter is a pointer
// and not a string.
int CommandDelete(const KeyPath& where, reg::View view, const std::string* name)
{
    if (!name) {
        const reg::LSTATUS status = reg::DeleteTree(where.hive, where.path, view);
        return status == reg::ERROR_SUCCESS ? EXIT_SUCCESS : Fail(status);
    }
    reg::Key key;
    reg::LSTATUS status = reg::OpenKey(where.hive, where.path, view, key);
    if (status == reg::ERROR_SUCCESS) status = reg::DeleteValue(key, reg::Utf8ToUtf16(*name));
    return status == reg::ERROR_SUCCESS ? EXIT_SUCCESS : Fail(status);
}

int CommandList(const KeyPath& where, reg::View view)
{
    reg::Key key;
    reg::LSTATUS status = reg::OpenKey(where.hive, where.path, view, key);
    if (status != reg::ERROR_SUCCESS) return Fail(status);
    std::vector<std::u16string> values, subKeys;
    // Both enumerations finish before the first line is printed, so a failure in either one leaves
    // stdout empty.
    if ((status = reg::EnumValues(key, values)) != reg::ERROR_SUCCESS) return Fail(status);
    if ((status = reg::EnumKeys(key, subKeys)) != reg::ERROR_SUCCESS) return Fail(status);

    std::cout << where.shown << '\n';
    for (const auto& name : values) {
        std::string typeName, text;
        // A value that cannot be read ends the listing with an error, after the lines already
        // printed.
        if ((status = FormatValue(key, name, typeName, text)) != reg::ERROR_SUCCESS) return Fail(status);
        const std::string shownName = name.empty() ? "(Default)" : reg::Utf16ToUtf8(name);
        std::cout << "    " << shownName << "    " << typeName << "    " << text << '\n';
    }
    // Trailing backslashes are cut before the sub-key names are joined on, so "HKLM\Software\" and
    // "HKLM\Software" both print "HKLM\Software\Demo". Each printed line can be used as a KEY
    // again.
    std::string base = where.shown;
    while (!base.empty() && base.back() == '\\') base.pop_back();
    for (const auto& sub : subKeys) std::cout << base << '\\' << reg::Utf16ToUtf8(sub) << '\n';
    return EXIT_SUCCESS;
}

}  // namespace

// Collects the options first, then validates the remaining arguments and picks the command by its
// name and exact argument count. The 64-bit view is the default.
int main(int argc, char** argv)
{
    reg::View view = reg::View::Wow64_64;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            Usage();
            return EXIT_SUCCESS;
        }
        if (arg == "--view") {
            if (i + 1 >= argc) return Usage("--view needs 32 or 64");
            // The increment consumes the option's operand, so it does not end up among the
            // positional arguments. When --view is repeated, the last one counts.
            const std::string bits = argv[++i];
            if (bits == "32") view = reg::View::Wow64_32;
            else if (bits == "64") view = reg::View::Wow64_64;
            else return Usage("--view needs 32 or 64, not " + bits);
            continue;
        }
        args.push_back(arg);
    }
    // Every command needs at least a name and a KEY, and args[1] is read below without another
    // check.
    if (args.size() < 2) return Usage();
    // Keys, names and data are UTF-8 text; anything else would be stored
    // as replacement characters.
    for (const auto& arg : args)
        if (!reg::IsValidUtf8(arg)) return Usage("not valid UTF-8: " + arg);

    const std::string& command = args[0];
    KeyPath where;
    if (!ParseKey(args[1], where)) return Usage("KEY must begin with HKLM\\ or HKCU\\: " + args[1]);

    if (command == "set" && args.size() == 5) return CommandSet(where, view, args[2], args[3], args[4]);
    if (command == "get" && args.size() == 3) return CommandGet(where, view, args[2]);
    // The pointer refers to an element of args, which outlives the call and is not changed any
    // more.
    if (command == "delete" && (args.size() == 2 || args.size() == 3))
        return CommandDelete(where, view, args.size() == 3 ? &args[2] : nullptr);
    if (command == "list" && args.size() == 2) return CommandList(where, view);
    return Usage("unknown command or wrong number of arguments");
}
