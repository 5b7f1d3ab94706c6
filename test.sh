#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test; then builds
# the suite once more under AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/) and runs the tests again there, the first report failing them,
# and fuzzes every parser of outside input under the same sanitizers
# (build-fuzz/).
# GUI tests run under a virtual X display, one at a time.
#   TOVRIK_SKIP_SANITIZERS=1 ./test.sh   skips the sanitizer build and run
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
export GDK_BACKEND=x11 NO_AT_BRIDGE=1

# The tests, and the toolkit under them, get a home and XDG folders of their
# own inside the build folder: nothing of a run (recent files, settings
# caches) lands in the user's own home. GSettings keeps its values in memory.
run_tests() {
  local home="$PWD/$1/test-home"
  rm -rf "$home"
  mkdir -p "$home"/{config,cache,data,state,runtime}
  chmod 700 "$home/runtime"
  (cd "$1" && HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" \
     XDG_DATA_HOME="$home/data" XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime" \
     GSETTINGS_BACKEND=memory \
     xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j"$(nproc)" "${@:2}")
}

scripts/build.sh
echo "== running the tests (build/)"
run_tests build "$@"

if [ "${TOVRIK_SKIP_SANITIZERS:-0}" = 1 ]; then
  echo "== sanitizer build skipped"
  exit 0
fi
scripts/build.sh --sanitizers
echo "== running the tests under the sanitizers (build-asan/)"
# Every report ends the program that made it. Leaks are checked; the few that
# system libraries (GTK, fontconfig, ...) leave at exit are listed in the
# suppression file, with why.
# The runtime's record of each thread's dynamic TLS blocks (the TLS of a
# library opened with dlopen) is a guess on this glibc: a block that happens
# to start 16 bytes past a page boundary is taken to have a header before it,
# whose bytes give a bogus range, and the leak check at exit then dies
# scanning it ("Tracer caught signal 11"), about once in a few dozen runs of a
# program that loads the token. Not tracking those blocks only leaves them out
# of the roots the leak check scans, so it can report more, never hide a leak.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# Reports name functions and lines through clang's own symbolizer.
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-19/bin/llvm-symbolizer
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
# The standard PKCS#11 clients are not instrumented: wrappers first on PATH
# preload the sanitizer runtime so that they can load our instrumented library.
export TOVRIK_SANITIZER_RUNTIME="$(clang++-19 -print-file-name=libclang_rt.asan-x86_64.so)"
export PATH="$PWD/scripts/sanitizer-clients:$PATH"
run_tests build-asan "$@"

# Every parser of outside input meets a coverage-guided fuzzer for a bounded
# time (TOVRIK_FUZZ_SECONDS each), under the same sanitizers.
scripts/build.sh --fuzz
echo "== fuzzing every parser of outside input (build-fuzz/)"
run_tests build-fuzz -L fuzz
