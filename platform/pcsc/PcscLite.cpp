/*
 * Forwards three smart card calls to pcsc-lite, whose functions are looked up at run time, and
 * converts between its types and the fixed-width ones of the interface. Each call goes through
 * Load, which tries the library once per process and gives the same result from then on; without
 * the library the call answers kNoService.
 */
#include "PcscLite.h"

#include <dlfcn.h>
#include <mutex>

#include <PCSC/winscard.h>

namespace pcsclite {
namespace {

constexpr int32_t kNoService = static_cast<int32_t>(0x8010001D);

struct Library {
    decltype(&::SCardEstablishContext) establish = nullptr;
    decltype(&::SCardReleaseContext) release = nullptr;
    decltype(&::SCardListReaders) list = nullptr;
    bool loaded = false;
};

const Library &Load() {
    static Library lib;
    static std::once_flag once;
    std::call_once(once, [] {
        // The handle is never closed, so the function pointers stay valid. A failed load is final:
        // call_once does not run this again.
        void *handle = dlopen("libpcsclite.so.1", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        lib.establish = reinterpret_cast<decltype(lib.establish)>(dlsym(handle, "SCardEstablishContext"));
        lib.release = reinterpret_cast<decltype(lib.release)>(dlsym(handle, "SCardReleaseContext"));
        lib.list = reinterpret_cast<decltype(lib.list)>(dlsym(handle, "SCardListReaders"));
        // A library lacking one of the three functions counts as not loaded, so callers test only
        // this flag.
        lib.loaded = lib.establish != nullptr && lib.release != nullptr && lib.list != nullptr;
    });
    return lib;
}

} // namespace

int32_t EstablishContext(uint32_t scope, uintptr_t &context) {
    const Library &lib = Load();
    if (!lib.loaded)
        return kNoService;
    SCARDCONTEXT ctx = 0;
    const LONG rv = lib.establish(scope, nullptr, nullptr, &ctx);
    context = static_cast<uintptr_t>(ctx);
    return static_cast<int32_t>(rv);
}

int32_t ReleaseContext(uintptr_t context) {
    const Library &lib = Load();
    if (!lib.loaded)
        return kNoService;
    return static_cast<int32_t>(lib.release(static_cast<SCARDCONTEXT>(context)));
}

int32_t ListReaders(uintptr_t context, std::vector<std::string> &readers) {
    const Library &lib = Load();
    readers.clear();
    if (!lib.loaded)
        return kNoService;
    DWORD size = 0;
    // With no buffer, pcsc-lite only reports the size needed; the second call fills a buffer of
    // that size.
    LONG rv = lib.list(static_cast<SCARDCONTEXT>(context), nullptr, nullptr, &size);
    if (rv != SCARD_S_SUCCESS)
        return static_cast<int32_t>(rv);
    std::string buffer(size, '\0');
    rv = lib.list(static_cast<SCARDCONTEXT>(context), nullptr, buffer.data(), &size);
    if (rv != SCARD_S_SUCCESS)
        return static_cast<int32_t>(rv);
    // Each name ends with a NUL and an empty name ends the list: for A, NUL, B, NUL, NUL the loop
    // takes A at 0 and B at 2, and stops at 4.
    for (std::size_t pos = 0; pos < buffer.size() && buffer[pos] != '\0';) {
        const std::size_t end = buffer.find('\0', pos);
        readers.push_back(buffer.substr(pos, end - pos));
        pos = end + 1;
    }
    return 0;
}

} // namespace pcsclite
