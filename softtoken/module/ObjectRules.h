// What an object of each class must carry, which attributes callers may give
// or change, and how keys get their key index. The object calls apply these
// rules; they know nothing of sessions or the store.
#pragma once

#include "attributes.h"

#include <vector>

namespace softtoken {

Bytes ulongBytes(CK_ULONG value);
Bytes boolBytes(bool value);
bool readBool(const AttributeMap& attributes, CK_ATTRIBUTE_TYPE type, bool fallback);
CK_ULONG readUlong(const AttributeMap& attributes, CK_ATTRIBUTE_TYPE type, CK_ULONG fallback);
CK_OBJECT_CLASS objectClass(const AttributeMap& attributes);

// Copies a caller's template. Equal duplicates are fine, unequal ones are
// CKR_TEMPLATE_INCONSISTENT; CK_ULONG values must be sizeof(CK_ULONG) and
// CK_BBOOL values one byte (CKR_ATTRIBUTE_VALUE_INVALID). The vendor's
// secret key type (4 or 8 bytes) becomes CKA_KEY_TYPE. The key index is the
// token's to give: CKR_ATTRIBUTE_READ_ONLY, except in a search template.
CK_RV parseTemplate(const CK_ATTRIBUTE* attributes, CK_ULONG count, AttributeMap& out, bool forSearch = false);

// How an object came about; generated keys are "local" and never were extractable.
enum class Origin { Created, Generated, Imported };

// Checks a new object's attributes for its class and fills in every default
// the callers read. Does not assign a key index.
CK_RV completeNewObject(AttributeMap& attributes, Origin origin);

// Private objects show only while the user is logged in.
bool isVisible(const AttributeMap& attributes, bool userLoggedIn);
// Secret parts that C_GetAttributeValue must not hand out.
bool isSensitive(const AttributeMap& attributes, CK_ATTRIBUTE_TYPE type);
// May C_SetAttributeValue change this attribute of this object to this value?
CK_RV checkSettable(const AttributeMap& object, CK_ATTRIBUTE_TYPE type, const Bytes& value);

bool templateMatches(const AttributeMap& object, const AttributeMap& wanted);

// Key containers 1..maxPairs: each holds at most one private and one public
// key, both carrying the container number as their key index. `keys` are the
// keys already on the card. A public key joins the container whose private key
// has its modulus and no public key yet, a private key likewise; otherwise
// both take a free container. 0 when none is free (the token is full).
CK_BYTE chooseKeyIndex(const std::vector<const AttributeMap*>& keys, const AttributeMap& newKey,
                       CK_ULONG maxPairs);

} // namespace softtoken
