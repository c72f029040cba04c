#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test TavloMonitor.
# Quick when everything is already there: it asks apt only for packages that are missing.
#
# A package counts as there once it is installed, whatever its triggers wait for: an automatic
# upgrade that runs meanwhile leaves packages "triggers-pending" until it ends, and they work.
# While another apt or dpkg run holds the package lock, the script says so and waits for it, up
# to TAVLO_SETUP_LOCK_WAIT seconds (600). Not root and without sudo, it names what is missing and
# the command to run as root, and ends with status 1.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config clang-format clang-tidy
    qt6-base-dev qt6-base-dev-tools libgl1-mesa-dev
    libsodium-dev libcpp-httplib-dev qtkeychain-qt6-dev libsecret-1-0
    dbus-daemon gnome-keyring
    chromium chromium-headless-shell
    fonts-noto-cjk
    xvfb xauth trayer xdotool x11-utils imagemagick
    librsvg2-bin file desktop-file-utils appstream lintian
    weston xwayland qt6-wayland qt6-translations-l10n
)
# The locks apt and dpkg take (fcntl locks, listed in /proc/locks while held); a test names
# files of its own in TAVLO_SETUP_LOCK_FILES.
lock_files=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock
    /var/cache/apt/archives/lock)
[ -z "${TAVLO_SETUP_LOCK_FILES:-}" ] || read -r -a lock_files <<<"$TAVLO_SETUP_LOCK_FILES"
lock_wait=${TAVLO_SETUP_LOCK_WAIT:-600}

# One question for every package; a package dpkg has never heard of is not listed at all.
declare -A status=()
while IFS=$'\t' read -r name state; do
    status[$name]=$state
done < <(dpkg-query -W -f='${Package}\t${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
    case "${status[$p]:-}" in
        *" installed" | *" triggers-pending" | *" triggers-awaited") ;;
        *) missing+=("$p") ;;
    esac
done
((${#missing[@]})) || exit 0

as_root="apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
        echo "setup: these packages are missing: ${missing[*]}" >&2
        echo "setup: you are not root and there is no sudo here; as root, run:" >&2
        echo "    $as_root" >&2
        echo "setup: then run this command again." >&2
        exit 1
    fi
    sudo=(sudo)
fi

# The process that holds one of the locks, as "pid (name)"; nothing when none is held.
lock_holder() {
    local file dev inode id
    local -A wanted=()
    for file in "${lock_files[@]}"; do
        read -r dev inode < <(stat -L -c '%d %i' -- "$file" 2>/dev/null) || continue
        # /proc/locks names the file as major:minor:inode, the numbers of the device in hex.
        id=$(printf '%02x:%02x:%d' $(((dev >> 8) & 0xfff)) $(((dev & 0xff) | ((dev >> 12) & 0xfff00))) "$inode")
        wanted[$id]=1
    done
    local _n _kind _advisory _mode pid where _rest
    while read -r _n _kind _advisory _mode pid where _rest; do
        # A waiter's line starts "->" and shifts the fields; it holds nothing.
        [ "$_kind" != "->" ] || continue
        if [ -n "${wanted[$where]:-}" ]; then
            echo "$pid ($(cat "/proc/$pid/comm" 2>/dev/null || echo "?"))"
            return
        fi
    done </proc/locks
}

waited=0
while holder=$(lock_holder) && [ -n "$holder" ]; do
    if ((waited == 0)); then
        echo "setup: another apt or dpkg run holds the package lock (process $holder);" \
            "waiting up to $lock_wait s for it to end"
    fi
    if ((waited >= lock_wait)); then
        echo "setup: the package lock is still held after $lock_wait s (process $holder);" \
            "run this command again once it has ended" >&2
        exit 1
    fi
    sleep 2
    waited=$((waited + 2))
done
((waited == 0)) || echo "setup: the package lock is free after $waited s"

echo "setup: installing ${missing[*]}"
# apt waits for a lock taken between the look above and its own start, within the same bound.
lock_option=(-o "DPkg::Lock::Timeout=$lock_wait")
if ! "${sudo[@]}" apt-get "${lock_option[@]}" update -qq ||
    ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "${lock_option[@]}" install -y -qq \
        --no-install-recommends "${missing[@]}"; then
    echo "setup: the packages could not be installed; as root, run:" >&2
    echo "    $as_root" >&2
    exit 1
fi
