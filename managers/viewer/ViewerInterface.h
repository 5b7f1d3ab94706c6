/* The certificate viewer library's interface: one exported symbol,
 * GetFunctionList, which fills a table of three entries. The manager loads
 * the library from the program folder for each View and unloads it after. */
#ifndef TOVRIK_VIEWER_INTERFACE_H
#define TOVRIK_VIEWER_INTERFACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 when the viewer can show a window in this process. */
typedef int (*ViewerInitialise)(void);
/* Shows the DER certificate and returns once its window is closed: 0, or
 * 1223 when the user closed it with the close box; another code (13 for data
 * that is no certificate) on failure. The manager always passes flag 1. */
typedef uint32_t (*ViewerShowCertificate)(int flag, const unsigned char* der, uint32_t length);

typedef struct ViewerFunctionList {
    void* unused;
    ViewerInitialise initialise;
    ViewerShowCertificate showCertificate;
} ViewerFunctionList;

typedef int (*ViewerGetFunctionList)(ViewerFunctionList* list);

#define VIEWER_RESULT_CANCELLED 1223u
#define VIEWER_RESULT_INVALID_DATA 13u

#ifdef __cplusplus
}
#endif

#endif
