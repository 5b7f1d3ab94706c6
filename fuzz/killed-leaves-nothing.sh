#!/usr/bin/env bash
# A fuzz run that dies leaves nothing behind either. Starts the target (the
# first argument) on the seed folders that follow (new inputs go to a
# folder of its own, so the seeds stay as they are), waits for its scratch
# folder in /dev/shm, kills it outright (no handler of its own runs, as
# after a crash that ends through _Exit), and checks that the folder goes:
# its janitor removes it.
set -u
program=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/tovrik-fuzz-killed-XXXXXX")
trap 'rm -rf -- "$work"' EXIT
mkdir "$work/corpus"
"$program" -max_total_time=300 -artifact_prefix="$work/" "$work/corpus" "$@" >"$work/log" 2>&1 &
pid=$!
made=
for _ in $(seq 300); do
  made=$(compgen -G "/dev/shm/tovrik-fuzz-$pid-*" || true)
  [ -n "$made" ] && break
  sleep 0.1
done
if [ -z "$made" ]; then
  kill -KILL "$pid" 2>/dev/null
  echo "killed-leaves-nothing: the run never made its scratch folder" >&2
  cat "$work/log" >&2
  exit 1
fi
kill -KILL "$pid"
wait "$pid" 2>/dev/null
for _ in $(seq 100); do
  [ -z "$(compgen -G "/dev/shm/tovrik-fuzz-$pid-*" || true)" ] && break
  sleep 0.1
done
left=$(compgen -G "/dev/shm/tovrik-fuzz-$pid-*" || true)
if [ -n "$left" ]; then
  echo "killed-leaves-nothing: the killed run left behind: $left" >&2
  rm -rf -- $left
  exit 1
fi
echo "killed-leaves-nothing: the killed run's scratch folders are gone: $made"
