// A PKCS#11 module for the wrapper's tests. It is not a token: every entry
// point the utility uses records its list position and arguments, copies the
// byte buffers it was handed, and returns a result the test chose.
#ifndef TOVRIK_RECORDING_MODULE_H
#define TOVRIK_RECORDING_MODULE_H

#include "tvl_pkcs11.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORDED_ARGUMENTS 6
#define RECORDED_BUFFERS 3

typedef struct RecordedCall {
    int position;                          /* list position of the entry point */
    int argumentCount;
    CK_ULONG arguments[RECORDED_ARGUMENTS]; /* in order; pointers as addresses */
    /* Copies of the byte buffers the call received, each as large as the
     * buffer the caller is meant to hand over (PIN 32, label 128, ...). */
    unsigned char buffers[RECORDED_BUFFERS][TVL_PATH_BUFFER_SIZE];
    CK_TVL_INIT_TOKEN_PARAMS params;       /* C_TVL_InitToken only */
} RecordedCall;

/* Forgets the calls, the chosen results and the removed entries. */
void RecordingModule_Reset(void);
/* Every later call at position answers rv (C_GetFunctionList is position 3). */
void RecordingModule_SetResult(int position, CK_RV rv);
/* Leaves a hole in the function list at position. */
void RecordingModule_RemoveEntry(int position);
/* All calls since the reset; the first RECORDING_CAPACITY are kept. */
size_t RecordingModule_CallCount(void);
#define RECORDING_CAPACITY 64
/* Copies out call number index; 0 when it was not kept. */
int RecordingModule_GetCall(size_t index, RecordedCall* call);
/* The most calls that were ever inside the module at the same moment. */
int RecordingModule_MaxConcurrentCalls(void);

#ifdef __cplusplus
}
#endif

#endif
