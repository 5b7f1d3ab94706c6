/*
 * LastError.h - the per-thread "last error" of the platform's interfaces.
 * The memory, dialog and smart-card layers set it; the provider reads it.
 */
#ifndef TOVRIK_LAST_ERROR_H
#define TOVRIK_LAST_ERROR_H

#include "cng.h"

DWORD GetLastError();
void SetLastError(DWORD error);

#endif
