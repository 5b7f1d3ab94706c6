/*
 * BeforeOpenSslCleanup.h - an exit handler that runs before OpenSSL's own
 * clean-up.
 *
 * OpenSSL registers its clean-up with atexit when it starts, and the
 * clean-up frees its locks and tables whatever other threads are still
 * inside OpenSSL: a signature or a random draw of another thread then
 * crashes on the first lock it takes. A library whose calls use OpenSSL on
 * any thread holds those calls back at exit from a handler that must run
 * first. Exit handlers run in the reverse order of their registration, so
 * the handler is registered once OpenSSL has started.
 */
#ifndef TOVRIK_BEFORE_OPENSSL_CLEANUP_H
#define TOVRIK_BEFORE_OPENSSL_CLEANUP_H

namespace lifetime {

// Starts OpenSSL in this process (if nothing has yet) and registers
// `handler` to run at exit before OpenSSL's clean-up. Registered from a
// library, the handler also runs when the library is unloaded.
__attribute__((visibility("hidden"))) void RunBeforeOpenSslCleanup(void (*handler)());

} // namespace lifetime

#endif
