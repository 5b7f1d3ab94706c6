/*
 * Puts registry values in place for tests, and takes them away, each call opening its own key
 * under HKLM through CreateKey and making one registry call on it. A write that fails is recorded
 * as a non-fatal test failure, so the test runs on with the value missing. A delete's result is
 * not looked at, so removing a value that is not there fails nothing.
 */
#include "RegistrySetup.h"

#include <gtest/gtest.h>

#include "Registry.h"

namespace router {

namespace reg = tovrik::registry;

namespace {
// Checks with EXPECT because gtest's ASSERT macros return without a value and cannot stand here.
reg::Key CreateKey(const std::u16string &key) {
    reg::Key k;
    EXPECT_EQ(reg::CreateKey(reg::Hive::LocalMachine, key, reg::View::Wow64_64, k), reg::ERROR_SUCCESS);
    return k;
}
} // namespace

void SetRegString(const std::u16string &key, const std::u16string &name, const std::u16string &value) {
    reg::Key k = CreateKey(key);
    EXPECT_EQ(reg::SetString(k, name, std::u16string_view(value)), reg::ERROR_SUCCESS);
}

void SetRegDword(const std::u16string &key, const std::u16string &name, uint32_t value) {
    reg::Key k = CreateKey(key);
    EXPECT_EQ(reg::SetDword(k, name, value), reg::ERROR_SUCCESS);
}

void SetRegMultiString(const std::u16string &key, const std::u16string &name,
                       const std::vector<std::u16string> &values) {
    reg::Key k = CreateKey(key);
    EXPECT_EQ(reg::SetMultiString(k, name, values), reg::ERROR_SUCCESS);
}

void SetRegRaw(const std::u16string &key, const std::u16string &name, uint32_t type,
               const std::vector<uint8_t> &data) {
    reg::Key k = CreateKey(key);
    EXPECT_EQ(reg::SetValue(k, name, type, data.data(), static_cast<uint32_t>(data.size())),
              reg::ERROR_SUCCESS);
}

void DeleteRegValue(const std::u16string &key, const std::u16string &name) {
    reg::Key k = CreateKey(key);
    reg::DeleteValue(k, name);
}

} // namespace router
