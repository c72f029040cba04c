#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test. Tests that need a desktop get a
# private Xvfb display that this script starts and ends. Then the tests without Chromium or a
# display run again, built with the address and undefined-behaviour sanitizers (the asan preset).
# With arguments (a choice of tests for ctest) only that choice runs, in the plain build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset test >/dev/null
cmake --build --preset test

display=""
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
        # -noreset: a server that resets when one test's last client leaves turns the next
        # test's first client away for a moment.
        Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
        xvfb_pid=$!
        for _ in $(seq 1 50); do
            [ -e "/tmp/.X11-unix/X$n" ] && break
            sleep 0.1
        done
        if [ -e "/tmp/.X11-unix/X$n" ]; then
            display=":$n"
            break
        fi
        kill "$xvfb_pid" 2>/dev/null || true
        xvfb_pid=""
    fi
done
[ -n "$display" ] || { echo "test: could not start Xvfb" >&2; exit 1; }
export DISPLAY="$display"

if (($#)); then
    ctest --preset test -j "$(nproc)" "$@"
    exit
fi

# Both runs go to the end, so one pass shows every failure; the last line sums them up.
mkdir -p build/logs
failed=0
ctest --preset test -j "$(nproc)" | tee build/logs/test.log || failed=1
cmake --preset asan >/dev/null
if cmake --build --preset asan; then
    # No sanitized test may reach the X display: what it opens there is not what is checked.
    env -u DISPLAY ctest --preset asan -j "$(nproc)" | tee build/logs/asan.log || failed=1
else
    failed=1
    : >build/logs/asan.log
fi

summary() {
    sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\? failed out of \([0-9]*\)$/\1 \2/p' "$1" |
        tail -n 1
}
read -r plain_failed plain_total < <(summary build/logs/test.log) || true
read -r asan_failed asan_total < <(summary build/logs/asan.log) || true
if [ -z "${plain_total:-}" ] || [ -z "${asan_total:-}" ]; then
    echo "test: a run ended before its summary (see above)" >&2
    exit 1
fi
total=$((plain_total + asan_total))
failures=$((plain_failed + asan_failed))
echo "plain and sanitized runs together:"
echo "test: $((total - failures)) passed, $failures failed"
exit "$failed"
