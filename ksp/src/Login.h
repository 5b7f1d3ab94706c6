/*
 * Login.h - logging the user in to the provider's token before an
 * operation that uses a key object.
 *
 * The User PIN is asked for once per token and process: the PIN typed in
 * the PIN dialog is cached, keyed by the token's serial number, and later
 * logins present it without asking. A cached PIN that the token refuses is
 * removed at once and never presented again, so a PIN changed elsewhere
 * costs the token at most one wrong attempt.
 */
#ifndef KSP_LOGIN_H
#define KSP_LOGIN_H

#include "KspRecords.h"
#include "cng.h"

namespace ksp {

// Answers 0 when the token is logged in on the provider's session. With
// NCRYPT_SILENT_FLAG in `flags` no dialog is shown: a token whose PIN is
// not cached answers NTE_SILENT_CONTEXT.
SECURITY_STATUS Login(KspProvider *provider, DWORD flags);

} // namespace ksp

#endif
