// The state file's text form. One record per line, texts and attribute values
// in hex so that no value can break the line structure:
//
//   vexotoken-state 3
//   counters <next slot id> <next card uid> <next object handle>
//   fault <call> <rv> <remaining>
//   reader <slot id> <name hex>
//   card reader|pocket <uid> <generation>   followed by its seven field lines
//   object <handle>                 followed by "attribute <type> <hex>" and
//                                   "sealed <type> <hex>" lines
//   end-object / end-card
//   end-state <SHA-256 of every line above, hex>
//
// An empty value is written "-". A PIN's tries left take as many digits as its
// error limit, so that a counter going down or filled up again never changes
// the file's size. The check on the last line is verified before anything
// else is read: a file changed by a single byte is refused whatever the byte.
// Beyond it the decoder takes nothing on trust: every field must be there
// exactly once and well formed, and handles, identities, slot ids and serial
// numbers must be unique and below their counters.
//
// Files of versions 1 and 2 (written before the check existed) have a bare
// "end-state" line and no generation; they are still read.
#pragma once

#include "State.h"

#include <string>

namespace softtoken {

// The version encodeState writes.
constexpr int kStateVersion = 3;

std::string encodeState(const State& state);
// `body` (every line before the end line) followed by the end line with its
// check, as encodeState finishes a file.
std::string sealStateBody(std::string body);
// False when the text is not a sound state file of a version this library
// reads; `state` is then untouched and `why` (when given) says what is wrong.
// `version` (when given) receives the version the text was written in.
bool decodeState(const std::string& text, State& state, std::string* why = nullptr, int* version = nullptr);

std::string toHex(const Bytes& bytes);
std::string toHex(const std::string& text);
bool fromHex(const std::string& hex, Bytes& out);

} // namespace softtoken
