// What the state may name: the library's calls (for injected results), the
// results that can be injected, and the token models. The state decoder and
// the vexotoken tool both check against these lists, so a typing slip never
// reaches the state file.
#pragma once

#include "tvl_pkcs11.h"

#include <span>
#include <string>
#include <string_view>

namespace softtoken {

// The entry points that answer an injected result (every guarded call).
bool isKnownCall(const std::string& name);

// PKCS#11 v2.20 results, the vendor's wrong-PIN results 1 to 14 and the
// vendor-defined range (TVL_CKR_CLEAR_CARD_DISABLED among them).
bool isKnownResult(CK_RV rv);

// The models of the vendor's token family. A model is known in any letter
// case, kept as written: cards of the family report it as their maker wrote
// it, and callers that compare it exactly must be testable with that.
std::span<const std::string_view> knownModels();
bool isKnownModel(const std::string& model);

} // namespace softtoken
