// The fifteen rows the managers write into the main window's token
// information list after a change.
#ifndef TOVRIK_MANAGERS_TOKENINFOROWS_H
#define TOVRIK_MANAGERS_TOKENINFOROWS_H

#include <wx/string.h>

#include <utility>
#include <vector>

#include "tvl_pkcs11.h"

struct SlotRecord;
struct TokenInfo;

// Name and value, top to bottom. The free-space rows come from the fresh
// read, written as the main window writes them (TokenFigureText); every
// other value from the main window's records. Names are translated.
std::vector<std::pair<wxString, wxString>> TokenInfoRows(const SlotRecord& slot,
                                                         const TokenInfo& token,
                                                         const CK_TOKEN_INFO& fresh);

#endif
