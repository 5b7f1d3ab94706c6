/*
 * Holds each token's PIN in a heap buffer that moves through a fixed cycle: a write fills it,
 * encrypts it in place and locks it, and a read unlocks and decrypts it, copies the PIN out, then
 * encrypts and locks it again. PinCacheEntry owns that buffer, and a null protectedPin marks an
 * entry whose PIN is gone. PinManager searches its list by serial and erases an entry when a
 * lookup finds the buffer missing, before or after the read. None of these methods takes cs, so
 * the caller has to hold it around them.
 */
#include "PinManager.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "DebugSink.h"
#include "ForkChild.h"
#include "LastError.h"
#include "MemProtect.h"

namespace ksp {

namespace {

// CryptProtectMemory accepts only whole blocks. With 16-byte blocks a length of 8 gives (8 + 15) /
// 16 * 16 = 16, 16 stays 16, and 17 gives 32.
uint32_t RoundUpToBlock(uint32_t length) {
    const uint32_t block = CRYPTPROTECTMEMORY_BLOCK_SIZE;
    return (length + block - 1) / block * block;
}

} // namespace

PinCacheEntry::PinCacheEntry() = default;

PinCacheEntry::~PinCacheEntry() {
    if (protectedPin != nullptr)
        VirtualUnlock(protectedPin, protectedSize);
    DiscardBuffer();
}

void PinCacheEntry::DiscardInChild() { DiscardBuffer(); }

void PinCacheEntry::DiscardBuffer() {
    // Wipes the padded size, not just the PIN's length, and clears the pointer. That makes a
    // second call harmless and tells the destructor and LookupPin that nothing is left.
    if (protectedPin != nullptr) {
        SecureZeroMemory(protectedPin, protectedSize);
        std::free(protectedPin);
        protectedPin = nullptr;
    }
}

SECURITY_STATUS PinCacheEntry::WritePin(const uint8_t *pin, uint32_t length) {
    if (pin == nullptr || length == 0)
        return NTE_INVALID_PARAMETER;
    if (protectedPin != nullptr) {
        // A buffer that is already unlocked counts as success. Any other failure returns before
        // the discard, so the old PIN stays in place.
        if (!VirtualUnlock(protectedPin, protectedSize) && GetLastError() != ERROR_NOT_LOCKED) {
            log_.LogHexValue("NTE_INTERNAL_ERROR: Failed to unlock memory block - ", GetLastError());
            return NTE_INTERNAL_ERROR;
        }
        DiscardBuffer();
    }
    pinLength = length;
    // The two lengths differ: for an 8-character PIN pinLength is 8 and protectedSize is 16. The
    // protect, lock and wipe calls take the padded size, and calloc leaves the padding zero.
    protectedSize = RoundUpToBlock(length);
    protectedPin = static_cast<uint8_t *>(std::calloc(1, protectedSize));
    if (protectedPin == nullptr)
        return NTE_NO_MEMORY;
    std::memcpy(protectedPin, pin, length);
    if (!CryptProtectMemory(protectedPin, protectedSize, CRYPTPROTECTMEMORY_SAME_PROCESS)) {
        DiscardBuffer();
        log_.LogHexValue("Failed to encrypt memory block - ", GetLastError());
        return NTE_INTERNAL_ERROR;
    }
    if (!VirtualLock(protectedPin, protectedSize)) {
        DiscardBuffer();
        log_.LogHexValue("Failed to lock memory block - ", GetLastError());
        return NTE_INTERNAL_ERROR;
    }
    return 0;
}

SECURITY_STATUS PinCacheEntry::ReadPin(uint8_t *buffer, uint32_t *length) {
    if (length == nullptr || protectedPin == nullptr)
        return NTE_INVALID_PARAMETER;
    if (buffer == nullptr) {
        *length = pinLength;
        return 0;
    }
    // A buffer sized for another length gets nothing: answering success
    // here would hand the caller a buffer that holds no PIN.
    if (*length != pinLength) {
        *length = pinLength;
        return NTE_BUFFER_TOO_SMALL;
    }
    if (!VirtualUnlock(protectedPin, protectedSize) && GetLastError() != ERROR_NOT_LOCKED) {
        log_.LogHexValue("NTE_INTERNAL_ERROR: Failed to unlock memory block - ", GetLastError());
        return NTE_INTERNAL_ERROR;
    }
    // Decrypts in place, so from here until CryptProtectMemory succeeds again the buffer holds the
    // plain PIN. Each way out in between has to encrypt it or discard it.
    if (!CryptUnprotectMemory(protectedPin, protectedSize, CRYPTPROTECTMEMORY_SAME_PROCESS)) {
        log_.LogHexValue("NTE_INTERNAL_ERROR: Failed to decrypt memory block - ", GetLastError());
        // Still encrypted: lock it again and keep it.
        VirtualLock(protectedPin, protectedSize);
        return NTE_INTERNAL_ERROR;
    }
    std::memcpy(buffer, protectedPin, pinLength);
    // A buffer that cannot be encrypted again must not stay in the cache in plain form, so it is
    // wiped. The null pointer this leaves is what LookupPin tests after the read.
    if (!CryptProtectMemory(protectedPin, protectedSize, CRYPTPROTECTMEMORY_SAME_PROCESS)) {
        log_.LogHexValue("Failed to encrypt memory block - ", GetLastError());
        DiscardBuffer();
        return NTE_INTERNAL_ERROR;
    }
    if (!VirtualLock(protectedPin, protectedSize)) {
        log_.LogHexValue("Failed to lock memory block - ", GetLastError());
        DiscardBuffer();
        return NTE_INTERNAL_ERROR;
    }
    return 0;
}

PinManager::PinManager() {
    OutputDebugStringW(u"PinManager ctor - Entry");
    OutputDebugStringW(u"PinManager ctor - Exit");
}

SECURITY_STATUS PinManager::LookupPin(const uint8_t serial[kSerialBytes], uint8_t *buffer,
                                      uint32_t *length) {
    if (length == nullptr)
        return NTE_INVALID_PARAMETER;
    log_.WriteLogLine("PIN Manager - Retrieving PIN from PIN Cache");
    log_.LogBytes("pbSerial: ", serial, kSerialBytes);
    log_.LogHexValue("cbSerial: ", kSerialBytes);
    log_.WriteLogLine("PIN Manager - Iterating through PIN caches");
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        PinCacheEntry &entry = **it;
        if (std::memcmp(entry.serial, serial, kSerialBytes) != 0)
            continue;
        // An entry whose PIN could not be protected again after a read has
        // lost it: it goes, so that the next login asks the user.
        if (entry.protectedPin == nullptr) {
            log_.WriteLogLine("PIN Manager - The cached PIN was lost, removing the entry");
            entries_.erase(it);
            break;
        }
        if (buffer == nullptr) {
            log_.WriteLogLine("PIN Manager - PIN buffer is NULL, returning PIN length");
            *length = entry.pinLength;
            return 0;
        }
        const SECURITY_STATUS status = entry.ReadPin(buffer, length);
        // A failed read alone does not cost the entry its place: after NTE_BUFFER_TOO_SMALL or a
        // failed decryption the PIN is still there. The status is held in a local because erase
        // destroys the entry.
        if (status != 0 && entry.protectedPin == nullptr) {
            log_.WriteLogLine("PIN Manager - The cached PIN was lost, removing the entry");
            entries_.erase(it);
        }
        return status;
    }
    log_.WriteLogLine("PIN Manager - PIN is not found");
    return NTE_NOT_FOUND;
}

bool PinManager::AddPin(const uint8_t serial[kSerialBytes], const uint8_t *pin, uint32_t length) {
    if (serial == nullptr || pin == nullptr || length == 0)
        return false;
    log_.WriteLogLine("Creating cache to store token PIN");
    auto entry = std::make_unique<PinCacheEntry>();
    log_.WriteLogLine("Setting cache label");
    std::memcpy(entry->serial, serial, kSerialBytes);
    log_.WriteLogLine("Setting PIN");
    if (entry->WritePin(pin, length) != 0)
        return false;
    // The new entry is complete before the old one goes: a failure above
    // leaves the cache as it was.
    RemovePin(serial);
    log_.WriteLogLine("Saving cache to pool");
    entries_.push_back(std::move(entry));
    log_.WriteLogLine("PIN securely saved");
    return true;
}

bool PinManager::RemovePin(const uint8_t serial[kSerialBytes]) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
        if (std::memcmp((*it)->serial, serial, kSerialBytes) == 0) {
            log_.WriteLogLine("PIN Manager - Removing cached PIN");
            entries_.erase(it); // the entry wipes its buffer
            return true;
        }
    return false;
}

void PinManager::ForgetParent() {
    if (LockWasFreeAtFork(cs)) {
        // DiscardInChild nulls each protectedPin, so the destructors that clear() runs next find
        // no buffer and skip VirtualUnlock.
        for (auto &entry : entries_)
            entry->DiscardInChild();
        entries_.clear();
    } else {
        // A login of a thread the child does not have was using the cache,
        // perhaps changing the list: it is left as it is, its PINs still
        // encrypted.
        new (&entries_) std::list<std::unique_ptr<PinCacheEntry>>;
    }
    dialogActive = 0;
}

std::size_t PinManager::EntryCount() { return entries_.size(); }

const PinCacheEntry *PinManager::EntryAt(std::size_t index) {
    // Counts index down to 0 in list order, so index 1 gives the second entry and an index past
    // the end gives null. The list keeps ownership, and the pointer dies with the entry.
    for (auto &entry : entries_)
        if (index-- == 0)
            return entry.get();
    return nullptr;
}

} // namespace ksp
