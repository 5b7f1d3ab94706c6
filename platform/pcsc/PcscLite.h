/*
 * PcscLite.h - pcsc-lite reached through dlopen. Kept apart from SmartCard.h
 * because pcsc-lite's own types (8-byte DWORD) differ from the interface's.
 */
#ifndef TOVRIK_PCSC_LITE_H
#define TOVRIK_PCSC_LITE_H

#include <cstdint>
#include <string>
#include <vector>

namespace pcsclite {

// Results are the PC/SC status codes, as 32-bit values.
int32_t EstablishContext(uint32_t scope, uintptr_t &context);
int32_t ReleaseContext(uintptr_t context);
// Reader names as pcsc-lite gives them (UTF-8).
int32_t ListReaders(uintptr_t context, std::vector<std::string> &readers);

} // namespace pcsclite

#endif
