#!/usr/bin/env bash
# Runs one fuzz target (the arguments: the program and its options) with a
# temporary folder of its own, and checks that the run, however it ended,
# left nothing behind: nothing in that folder and none of its scratch folders
# (named after its process number) in /dev/shm. Exits with the run's own
# status, or 1 when it passed but left something.
set -u
own_tmp=$(mktemp -d "${TMPDIR:-/tmp}/tovrik-fuzz-run-XXXXXX")
TMPDIR=$own_tmp "$@" &
pid=$!
wait "$pid"
status=$?

left() {
  compgen -G "/dev/shm/tovrik-fuzz-$pid-*" || true
  find "$own_tmp" -mindepth 1 -maxdepth 1
}
# After a crash the janitors remove the scratch folders just after the run
# ends; give them a moment (a bounded wait, ended as soon as all are gone).
for _ in $(seq 100); do
  [ -z "$(left)" ] && break
  sleep 0.1
done
leftovers=$(left)
rm -rf -- "$own_tmp"
if [ -n "$leftovers" ]; then
  echo "run-leaving-nothing: the run left behind:" >&2
  echo "$leftovers" >&2
  rm -rf -- $leftovers
  [ "$status" -eq 0 ] && status=1
fi
exit "$status"
