#!/bin/sh
# Runs one test in folders of its own: run-test.sh FOLDER PROGRAM [ARGUMENTS...]
# FOLDER is emptied and gets home, data, config, state, cache and runtime; the environment
# (cmake/TavloTest.cmake) points HOME and the XDG base folders at them. Every XDG folder lies
# outside home, so whatever lands in home was written past them: a test that does fails.
#
# No test reaches the session bus of the desktop it runs on, nor makes one: with no address,
# D-Bus starts a bus of its own for the X display (where dbus-x11 is installed, as on every
# desktop), which writes into home and outlives the test. A test with
# TAVLO_TEST_SESSION_BUS=private gets a bus daemon of its own, ended with the test; every other
# test gets an address where no bus listens, so whatever asks for the session bus is told at once
# that there is none.
set -u
root=$1
shift
rm -rf "$root"
mkdir -p "$root/home" "$root/data" "$root/config" "$root/state" "$root/cache" "$root/runtime" ||
    exit 1
chmod 700 "$root/runtime"

# A D-Bus address carries a path with every byte but a few safe ones written as %XX.
bus_address_of() {
    printf '%s' "$1" | LC_ALL=C od -An -v -tx1 | LC_ALL=C awk '
        BEGIN { for (i = 0; i < 256; i++) byte[sprintf("%02x", i)] = sprintf("%c", i) }
        { for (i = 1; i <= NF; i++) {
              c = byte[$i]
              out = out (c ~ /^[-0-9A-Za-z_\/.]$/ ? c : "%" toupper($i))
          } }
        END { print "unix:path=" out }'
}

bus_pid=""
bus_running() {
    # A daemon that has ended but is not yet reaped is a zombie, which kill -0 still finds.
    state=$(cut -d ' ' -f 3 "/proc/$bus_pid/stat" 2>/dev/null) && [ "$state" != Z ]
}
stop_bus() {
    [ -n "$bus_pid" ] || return 0
    kill "$bus_pid" 2>/dev/null
    tries=0
    while bus_running && [ "$tries" -lt 50 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    bus_running && kill -KILL "$bus_pid" 2>/dev/null
    wait "$bus_pid" 2>/dev/null
    bus_pid=""
}

if [ "${TAVLO_TEST_SESSION_BUS:-}" = private ]; then
    if ! command -v dbus-daemon >/dev/null; then
        echo "run-test: the test needs dbus-daemon for a session bus of its own" \
            "(scripts/setup.sh installs it)" >&2
        exit 1
    fi
    # A plain session bus that starts no services: nothing the test did not start itself
    # (a keyring, a portal) may answer on it, nor outlive it.
    cat >"$root/session-bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>$(bus_address_of "$root/runtime/bus")</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
    # The daemon ends with this script, even when the script is killed (as ctest does on a
    # timeout) and cannot stop it.
    setpriv --pdeathsig TERM dbus-daemon --config-file="$root/session-bus.conf" --nofork \
        --nopidfile --print-address=3 3>"$root/session-bus.address" \
        </dev/null >"$root/session-bus.log" 2>&1 &
    bus_pid=$!
    tries=0
    while [ ! -s "$root/session-bus.address" ] && bus_running && [ "$tries" -lt 100 ]; do
        sleep 0.05
        tries=$((tries + 1))
    done
    DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$root/session-bus.address")
    if [ -z "$DBUS_SESSION_BUS_ADDRESS" ] || ! bus_running; then
        echo "run-test: the test's session bus did not start:" >&2
        cat "$root/session-bus.log" >&2
        stop_bus
        exit 1
    fi
else
    DBUS_SESSION_BUS_ADDRESS=$(bus_address_of "$root/runtime/no-bus")
fi
export DBUS_SESSION_BUS_ADDRESS

"$@"
status=$?
stop_bus
written=$(find "$root/home" -mindepth 1 2>/dev/null | head -n 20)
if [ -n "$written" ]; then
    echo "run-test: the test wrote into its home folder ($root/home), past the XDG folders:" >&2
    echo "$written" >&2
    [ "$status" -ne 0 ] || status=1
fi
exit "$status"
