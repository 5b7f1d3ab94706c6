#!/usr/bin/env bash
# Lists what a library registers to run at the process's exit: the
# destructors of its static objects and its atexit handlers, one line per
# place in its code that registers one ("HANDLER<tab>in FUNCTION", "?" when
# the handler is passed in). Read from the library's machine code, so that
# every static object counts, whether or not a test reaches its first use.
#
#   scripts/exit-handlers.sh LIBRARY           lists them
#   scripts/exit-handlers.sh --check LIBRARY   fails when one is not meant
#                                              to run at exit, listing it
#
# The exit runs these handlers on the exiting thread while the process's
# other threads may still be inside the library's calls: a table, a lock or
# a cache destroyed there is freed under those calls. Only these may run:
allowed=(
  'lifetime::KeptThroughExit<'        # objects kept through the exit, gone at an unload
  'StopUiThread()'                    # the window thread's stop, before the toolkit's handlers
  'lifetime::BeginExit()'             # marks the exit's beginning: later calls are refused
  'in lifetime::RunBeforeOpenSslCleanup(' # holds on the calls, before OpenSSL's clean-up
  'std::ios_base::Init::~Init()'      # the standard streams' own count: it only flushes
)
set -euo pipefail
check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
library=${1:?usage: exit-handlers.sh [--check] LIBRARY}

# The handler goes in the first argument register, so the last symbol
# loaded into it before the call or jump that registers is the handler.
handlers=$(objdump -d --no-show-raw-insn -C "$library" | awk '
  /^[0-9a-f]+ <.*>:$/ { fn = substr($0, index($0, "<") + 1); sub(/>:$/, "", fn); handler = "?"; next }
  /(call|jmp)[ \t]+[0-9a-f]+ <(__cxa_atexit@plt|atexit@plt|atexit)>/ {
    if (fn != "atexit") print handler "\tin " fn
    handler = "?"
    next
  }
  /,%rdi([ \t]|$)/ {
    handler = "?"
    if (match($0, /# [0-9a-f]+ <.*>$/)) {
      handler = substr($0, RSTART)
      sub(/^# [0-9a-f]+ </, "", handler)
      sub(/>$/, "", handler)
    }
  }')

if [ "$check" = 0 ]; then
  printf '%s\n' "$handlers"
  exit 0
fi
unexpected=0
while IFS= read -r line; do
  [ -n "$line" ] || continue
  known=0
  for pattern in "${allowed[@]}"; do
    [[ "$line" == *"$pattern"* ]] && known=1
  done
  if [ "$known" = 0 ]; then
    echo "registered to run at exit: $line"
    unexpected=1
  fi
done <<< "$handlers"
if [ "$unexpected" = 1 ]; then
  echo "$library: static objects with a destructor, and exit handlers, that calls may reach while the process exits"
  echo "(keep such an object in lifetime::KeptThroughExit, make it constant, or build it once and never destroy it)"
  exit 1
fi
echo "$library: every exit handler is one meant to run at exit ($(printf '%s\n' "$handlers" | grep -c .) registrations)"
