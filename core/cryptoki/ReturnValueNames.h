// Names of PKCS#11 return values as the trace log writes them.
#ifndef TOVRIK_RETURN_VALUE_NAMES_H
#define TOVRIK_RETURN_VALUE_NAMES_H

#include "tvl_pkcs11.h"

#include <wx/string.h>

#include <cstddef>

// With vendorCodes, the vendor's own results come first: 1 to 14 are
// "TVL_CKR_PIN_RETRIES_01".."_14" and 0xFFFFFFFF is
// "TVL_CKR_CLEAR_CARD_DISABLED". Then the standard name, else
// "UNKNOWN ERROR 0x%08X".
wxString ReturnValueName(CK_RV rv, bool vendorCodes);

// How many standard return values have a name.
std::size_t StandardReturnValueCount();

#endif
