// SettingsTestSupport.h - a throw-away settings folder and helpers that read
// the configuration file the way an outside tool would, without the store.
#ifndef TOVRIK_SETTINGS_TEST_SUPPORT_H
#define TOVRIK_SETTINGS_TEST_SUPPORT_H

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace tovrik::test {

namespace fs = std::filesystem;

// The program path the tests pretend to run from; the default log folder is
// the parent of its folder.
inline const char* const FakeExecutable = "/opt/tovrik/bin/Tovrik(BR)";
inline const char* const FakeLogFolder = "/opt/tovrik/Middleware/Logs/";

// The digest input order, written down independently of the store's table.
inline const std::vector<std::string> DigestOrder = {
    "DefaultLanguage", "IsLaunchAtStartup", "IsMinimizeToTray", "IsAskOnExit",
    "IsAskChangeDefaultPin", "IsAutoLogout", "AutoLogoutTime", "IsInstallCertificate",
    "IsRemoveCertificate", "TokenLabel", "IsAppendSerialNumberToLabel", "UserPINType",
    "UserPINDefaultValue", "UserPINMinLength", "UserPINMaxLength", "UserPINErrorLimit",
    "RandomUserPINLength", "IsRandomUserPINUseNumbers", "IsRandomUserPINUseUppercaseLetters",
    "IsRandomUserPINUseLowercaseLetters", "IsRandomUserPINUseSymbols", "SOPINType",
    "SOPINDefaultValue", "SOPINMinLength", "SOPINMaxLength", "SOPINErrorLimit",
    "RandomSOPINLength", "IsRandomSOPINUseNumbers", "IsRandomSOPINUseUppercaseLetters",
    "IsRandomSOPINUseLowercaseLetters", "IsRandomSOPINUseSymbols", "MaxRSAKeyPairs",
    "IsCSPx86LogEnabled", "CSPx86LogLocation", "IsCSPx64LogEnabled", "CSPx64LogLocation",
    "IsKSPx86LogEnabled", "KSPx86LogLocation", "IsKSPx64LogEnabled", "KSPx64LogLocation",
    "IsPKCS11x86LogEnabled", "PKCS11x86LogLocation", "IsPKCS11x64LogEnabled",
    "PKCS11x64LogLocation", "IsPINCacheEnabled"};

using Entries = std::vector<std::pair<std::string, std::string>>;

class SettingsFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tovrik-settings-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        folder = root / "tovrik";
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::permissions(root, fs::perms::owner_all, ignored);
        fs::remove_all(root, ignored);
    }

    fs::path File() const { return folder / "Tovrik_BR.CFG"; }

    std::string ReadBytes() const
    {
        std::ifstream in(File(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
    void WriteBytes(const std::string& bytes) const
    {
        std::ofstream(File(), std::ios::binary | std::ios::trunc) << bytes;
    }

    // key=value lines of the file, in file order.
    Entries ReadEntries() const
    {
        Entries entries;
        std::istringstream lines(ReadBytes());
        for (std::string line; std::getline(lines, line);) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos)
                entries.emplace_back(line.substr(0, eq), line.substr(eq + 1));
        }
        return entries;
    }
    void WriteEntries(const Entries& entries) const
    {
        std::string bytes;
        for (const auto& [key, value] : entries)
            bytes += key + "=" + value + "\n";
        WriteBytes(bytes);
    }

    fs::path root;
    fs::path folder;
};

inline std::string ValueOf(const Entries& entries, const std::string& key)
{
    for (const auto& [k, v] : entries)
        if (k == key)
            return v;
    return {};
}

// The documented digest: key + value for every key in digest order, one
// byte per character ('_' above U+007F), SHA-1, lower-case hex.
inline std::string IndependentDigest(const Entries& entries)
{
    std::string input;
    for (const std::string& key : DigestOrder) {
        input += key;
        const std::string value = ValueOf(entries, key);   // UTF-8 in the file
        for (size_t i = 0; i < value.size(); ++i) {
            const unsigned char c = value[i];
            if (c < 0x80) {
                input += static_cast<char>(c);
            } else if ((c & 0xC0) != 0x80) {   // first byte of a multi-byte character
                input += '_';
            }
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 0xF];
    }
    return text;
}

}  // namespace tovrik::test

#endif
