/*
 * KeyBinding.h - which key objects a key handle opened by name acts on.
 *
 * Before a login the token hides its private key objects: a key is opened
 * by its public key object alone, and any client of the token may write,
 * relabel, re-identify or destroy public key objects without a login. What
 * a name opens then may be another key's public half, or an object that
 * belongs to no key. So once the process is logged in (on whichever
 * provider handle or thread: the token's login is the process's), a handle
 * opened before the login is bound again by the name it was opened with,
 * at its first operation after the login, as OpenKey would open that name
 * then: the key whose private key object the name opens (by its label, the
 * name the application gave the key, or by its identifier), with the
 * public key object that agrees with it in modulus and exponent, if any.
 *
 * The name opens no private key object: the handle answers as for a key
 * that is not there, from then on, and acts on no object. It never takes
 * a private key object that only begins to match the name, unless it is
 * the one of the identifier the handle was opened with. The one exception
 * is a handle opened as a public key alone that the name still opens
 * alone: it stays that public key, as it was.
 */
#ifndef KSP_KEY_BINDING_H
#define KSP_KEY_BINDING_H

#include <string>

#include "EntryFrame.h"
#include "KspRecords.h"

namespace ksp {

// The key list entry a name opens, copied into `key`. A list read before
// the login, or before a key was made, is read again, and so is one whose
// entry names objects that are no longer the key listed: a key that has
// left the token is never opened. `prefixOnly` as for
// FindVexa5KSPKeyfromObjectList. NTE_BAD_KEYSET when nothing matches.
SECURITY_STATUS OpenByName(EntryFrame &f, KspProvider *provider, const std::u16string &name, KspKey *key,
                           bool *prefixOnly = nullptr);

// Binds a handle opened before a login again by its name, once the process
// is logged in; changes nothing before the login or for a handle that is
// bound. NTE_BAD_KEYSET when the name opens no key for the handle (now or
// at an earlier binding); the status of a failed read of the token, after
// which a later operation tries again.
SECURITY_STATUS BindByName(EntryFrame &f, KspProvider *provider, KspKey *key);

} // namespace ksp

#endif
