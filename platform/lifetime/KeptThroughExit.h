/*
 * KeptThroughExit.h - a process-wide object of a library whose calls run on
 * any thread: it lives through the process's exit, and goes when the
 * library is unloaded.
 *
 * A process may end (exit() on one thread, main returning) while its other
 * threads are still inside the library's calls: PKCS#11 asks applications
 * to call C_Finalize last, and many never do. The exit runs every handler
 * registered with atexit, static objects' destructors among them, on the
 * exiting thread alone, while the others run on until the process is gone.
 * A table, a lock or a cache destroyed there is freed under the calls still
 * reading it. An object held here is made on first use and is not destroyed
 * by the exit: the operating system takes its memory back.
 *
 * An unload (the last dlclose) is different: no call may be inside the
 * library then, and an object left behind at every load would add up in a
 * host that loads and unloads it for years. When the C library unloads a
 * library, it runs the library's destructor functions before the static
 * objects' destructors; when the process exits, after them. So the flag
 * that the destructor function below sets tells an unload from an exit.
 */
#ifndef TOVRIK_KEPT_THROUGH_EXIT_H
#define TOVRIK_KEPT_THROUGH_EXIT_H

#include <new>
#include <utility>

namespace lifetime {

// True once the library (or program) holding this code is being unloaded.
// Each library that links this code has a flag of its own.
__attribute__((visibility("hidden"))) bool BeingUnloaded();

template <class T>
class KeptThroughExit {
public:
    template <class... Args>
    explicit KeptThroughExit(Args &&...args) {
        new (storage_) T(std::forward<Args>(args)...);
    }
    ~KeptThroughExit() {
        if (BeingUnloaded())
            Get().~T();
    }
    KeptThroughExit(const KeptThroughExit &) = delete;
    KeptThroughExit &operator=(const KeptThroughExit &) = delete;

    T &Get() { return *std::launder(reinterpret_cast<T *>(storage_)); }

private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

} // namespace lifetime

#endif
