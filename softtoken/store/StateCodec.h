// The state file's text form. One record per line, texts and attribute values
// in hex so that no value can break the line structure:
//
//   vexotoken-state 1
//   counters <next slot id> <next card uid> <next object handle>
//   fault <call> <rv> <remaining>
//   reader <slot id> <name hex>
//   card reader|pocket <uid>        followed by "<field> <value>" lines
//   object <handle>                 followed by "attribute <type> <hex>" lines
//   end-object / end-card
#pragma once

#include "State.h"

#include <string>

namespace softtoken {

std::string encodeState(const State& state);
// False when the text is not a state file of this version; `state` is then untouched.
bool decodeState(const std::string& text, State& state);

std::string toHex(const Bytes& bytes);
std::string toHex(const std::string& text);
bool fromHex(const std::string& hex, Bytes& out);

} // namespace softtoken
