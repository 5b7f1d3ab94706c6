/*
 * SmartCard.h - the PC/SC calls the reader dialog makes.
 *
 * By default the calls go to pcsc-lite, loaded at run time
 * (libpcsclite.so.1), so that a machine without it still runs the provider:
 * the calls then answer SCARD_E_NO_SERVICE. A scripted reader list replaces
 * pcsc-lite for tests (set through pcsc_script) and for demonstrations (the
 * environment variable TOVRIK_PCSC_READERS, names separated by ';').
 *
 * Reader lists are UTF-16 multi-strings ending with an empty string. With
 * *pcchReaders == SCARD_AUTOALLOCATE the list is allocated here and must be
 * released with SCardFreeMemory.
 */
#ifndef TOVRIK_SMART_CARD_H
#define TOVRIK_SMART_CARD_H

#include <string>
#include <vector>

#include "cng.h"

LONG SCardEstablishContext(DWORD dwScope, const void *pvReserved1, const void *pvReserved2,
                           SCARDCONTEXT *phContext);
LONG SCardReleaseContext(SCARDCONTEXT hContext);
LONG SCardListReadersW(SCARDCONTEXT hContext, LPCWSTR mszGroups, LPWSTR mszReaders,
                       DWORD *pcchReaders);
LONG SCardFreeMemory(SCARDCONTEXT hContext, const void *pvMem);

namespace pcsc_script {

enum class Call { Establish, ListReaders };

// Replaces pcsc-lite by this reader list (in this order) until Reset.
void UseReaders(const std::vector<std::u16string> &readers);
void AddReader(const std::u16string &reader);
// The next `count` calls of `call` answer `status` after `skip` successful ones.
void FailCall(Call call, LONG status, int count = 1, int skip = 0);
// Back to pcsc-lite (or the environment's list), counters at zero.
void Reset();

struct Counters {
    int established = 0;
    int released = 0;
    int listsAllocated = 0;
    int listsFreed = 0;
};
Counters GetCounters();

} // namespace pcsc_script

#endif
