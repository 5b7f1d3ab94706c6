/*
 * RegistrySetup.h - registry values a test sets up under HKLM (64-bit
 * view), through the registry layer. Kept free of the interface header,
 * whose status macros share names with the registry layer's constants.
 */
#ifndef KSP_REGISTRY_SETUP_H
#define KSP_REGISTRY_SETUP_H

#include <cstdint>
#include <string>
#include <vector>

namespace router {

void SetRegString(const std::u16string &key, const std::u16string &name, const std::u16string &value);
void SetRegDword(const std::u16string &key, const std::u16string &name, uint32_t value);
void SetRegMultiString(const std::u16string &key, const std::u16string &name,
                       const std::vector<std::u16string> &values);
void SetRegRaw(const std::u16string &key, const std::u16string &name, uint32_t type,
               const std::vector<uint8_t> &data);
void DeleteRegValue(const std::u16string &key, const std::u16string &name);

inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;

} // namespace router

#endif
