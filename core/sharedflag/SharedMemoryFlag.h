// The flag word shared with the certificate propagation side of the maker's
// middleware: that side creates the mapping "DORXFLAG" holding one 32-bit
// word; the utility only opens it and replaces one 16-bit half at a time.
#pragma once

#include <cstdint>

// The name of the mapping; the propagation side creates it.
inline constexpr const char* SharedFlagName = "DORXFLAG";

// Writes an accepted flag into its half of the word and leaves the other half
// as it is. Accepted flags: 0x00000001 and 0x00000011 (low half), 0x10000000,
// 0x10010000 and 0x11000000 (high half).
// Returns 0 on success; the Windows error of the open when there is no
// mapping (2 when it does not exist or is shorter than a word); 87 for any
// other flag, which changes nothing.
uint32_t SetSharedMemoryFlag(uint32_t flag);

// The same on the mapping of another name. The utility always writes
// SharedFlagName; tests name one of their own, since the real one is shared
// by every program of this user on the machine.
uint32_t SetSharedMemoryFlagNamed(const char* mappingName, uint32_t flag);
