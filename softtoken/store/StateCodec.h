// The state file's text form. One record per line, texts and attribute values
// in hex so that no value can break the line structure:
//
//   vexotoken-state 2
//   counters <next slot id> <next card uid> <next object handle>
//   fault <call> <rv> <remaining>
//   reader <slot id> <name hex>
//   card reader|pocket <uid>        followed by its seven field lines
//   object <handle>                 followed by "attribute <type> <hex>" and
//                                   "sealed <type> <hex>" lines
//   end-object / end-card / end-state
//
// An empty value is written "-". The decoder takes nothing on trust: every
// field must be there exactly once and well formed, and handles, identities,
// slot ids and serial numbers must be unique and below their counters.
#pragma once

#include "State.h"

#include <string>

namespace softtoken {

std::string encodeState(const State& state);
// False when the text is not a sound state file of a version this library
// reads; `state` is then untouched and `why` (when given) says what is wrong.
bool decodeState(const std::string& text, State& state, std::string* why = nullptr);

std::string toHex(const Bytes& bytes);
std::string toHex(const std::string& text);
bool fromHex(const std::string& hex, Bytes& out);

} // namespace softtoken
