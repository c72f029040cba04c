#!/bin/sh
# Runs one test in folders of its own: run-test.sh FOLDER PROGRAM [ARGUMENTS...]
# FOLDER is emptied and gets home, data, config, state, cache and runtime; the environment
# (cmake/TavloTest.cmake) points HOME and the XDG base folders at them. Every XDG folder lies
# outside home, so whatever lands in home was written past them: a test that does fails.
set -u
root=$1
shift
rm -rf "$root"
mkdir -p "$root/home" "$root/data" "$root/config" "$root/state" "$root/cache" "$root/runtime" ||
    exit 1
chmod 700 "$root/runtime"
"$@"
status=$?
written=$(find "$root/home" -mindepth 1 2>/dev/null | head -n 20)
if [ -n "$written" ]; then
    echo "run-test: the test wrote into its home folder ($root/home), past the XDG folders:" >&2
    echo "$written" >&2
    [ "$status" -ne 0 ] || status=1
fi
exit "$status"
