#!/bin/sh
# Runs one test of the ThreadSanitizer build. Every process of the test (the test program and all it
# starts: the bus daemon, the monitor, client programs, apps) inherits TSAN_OPTIONS and writes its
# reports into the test's own folder, wherever its standard error goes; any report there fails the
# test and its text joins the test's output.
#   TsanRun.sh <report folder> <program> [arguments...]
dir=$1
shift
rm -rf "$dir"
mkdir -p "$dir" || exit 1
TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}log_path=$dir/report"
export TSAN_OPTIONS

"$@" &
child=$!
# A time-out of CTest ends this shell: pass it on, so that the test does not run on alone.
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
wait "$child"
rc=$?
while kill -0 "$child" 2>/dev/null; do
  wait "$child"
  rc=$?
done

found=0
for report in "$dir"/report.*; do
  [ -f "$report" ] || continue
  found=1
  echo "==== ThreadSanitizer report ($report)"
  cat "$report"
done
if [ $found -eq 1 ] && [ $rc -eq 0 ]; then
  rc=1
fi
exit $rc
