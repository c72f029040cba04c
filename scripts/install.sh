#!/usr/bin/env bash
# Installs TavloMonitor for the current user, into a folder the user owns (default ~/.local):
# the program folder <prefix>/lib/tavlo-monitor (the program keeps its settings file and snapshot
# there), a link <prefix>/bin/tavlo-monitor, an application-menu entry with its icons, the
# AppStream description and the manual page, and, with --autostart, an entry that starts it with
# the desktop session. scripts/uninstall.sh removes exactly what this added.
#
#   scripts/install.sh --service-url URL --organisation CODE [--prefix DIR] [--autostart]
#       builds the program for that service (preset default) and installs it
#   scripts/install.sh [--prefix DIR] [--autostart]
#       installs the default build again, if it was made for a real service
#   scripts/install.sh --build-dir DIR [--prefix DIR] [--autostart]
#       installs a build that already exists
#
# The service's address and organisation code are compiled into the program; a build without
# them (the placeholder https://tavlo.example) could only fail to log in, so it is not installed.
set -euo pipefail
caller="$PWD"
cd "$(dirname "$0")/.."

usage() {
    echo "usage: $0 --service-url URL --organisation CODE [--prefix DIR] [--autostart]" >&2
    echo "       $0 [--build-dir DIR] [--prefix DIR] [--autostart]" >&2
    exit 2
}
refuse() {
    echo "install: $*" >&2
    exit 2
}
# The reserved example names (RFC 2606) a build gets when no service was given.
is_placeholder() {
    local host="${1#*://}"
    host="${host%%/*}"
    host="${host##*@}"
    host="${host%%:*}"
    host="${host,,}"
    case "$host" in
        "" | example | *.example | example.com | *.example.com | example.net | *.example.net | \
            example.org | *.example.org) return 0 ;;
    esac
    return 1
}
cached() {
    [ -f "$2/CMakeCache.txt" ] || return 0
    sed -n "s/^$1:[A-Z]*=//p" "$2/CMakeCache.txt" | head -n 1
}

prefix="$HOME/.local"
autostart=0
service_url=""
organisation=""
build_dir=""
while (($#)); do
    case "$1" in
        --prefix) (($# >= 2)) || usage; prefix="$(cd "$caller" && realpath -m -- "$2")"; shift 2 ;;
        --autostart) autostart=1; shift ;;
        --service-url) (($# >= 2)) || usage; service_url="$2"; shift 2 ;;
        --organisation) (($# >= 2)) || usage; organisation="$2"; shift 2 ;;
        --build-dir) (($# >= 2)) || usage; build_dir="$(cd "$caller" && realpath -m -- "$2")"; shift 2 ;;
        *) usage ;;
    esac
done

if [ -n "$service_url" ] || [ -n "$organisation" ]; then
    [ -n "$service_url" ] && [ -n "$organisation" ] ||
        refuse "--service-url and --organisation go together: the program needs both"
    [ -z "$build_dir" ] ||
        refuse "--build-dir installs a build as it was made; give the address when building it"
    case "$service_url" in
        https://* | http://*) ;;
        *) refuse "the service's address must begin with https:// (got '$service_url')" ;;
    esac
    is_placeholder "$service_url" &&
        refuse "$service_url is a placeholder, not the service's address"
fi

if [ -z "$build_dir" ]; then
    build_dir=build/default
    if [ -z "$service_url" ]; then
        earlier="$(cached TAVLO_SERVICE_URL "$build_dir")"
        if [ -z "$earlier" ] || is_placeholder "$earlier"; then
            refuse "give the service's address and organisation code:" \
                "$0 --service-url URL --organisation CODE" \
                "(a build without them could only fail to log in)"
        fi
    fi
    scripts/setup.sh
    configure=(cmake --preset default)
    [ -z "$service_url" ] ||
        configure+=("-DTAVLO_SERVICE_URL=$service_url" "-DTAVLO_ORGANISATION_CODE=$organisation")
    "${configure[@]}" >/dev/null
    cmake --build --preset default --target tavlo-monitor tavlo-browser-keeper tavlo-desktop-files
fi

[ -f "$build_dir/CMakeCache.txt" ] || refuse "no build in $build_dir"
built_for="$(cached TAVLO_SERVICE_URL "$build_dir")"
if is_placeholder "$built_for"; then
    refuse "the build in $build_dir is for the placeholder address '$built_for', not a service;" \
        "build it with $0 --service-url URL --organisation CODE"
fi

# The folders that making this one makes, outermost first.
missing_above() {
    local dir
    dir="$(realpath -m -- "$1")"
    local made=()
    while [ ! -d "$dir" ]; do
        made=("$dir" "${made[@]}")
        dir="$(dirname -- "$dir")"
    done
    ((${#made[@]})) && printf '%s\n' "${made[@]}"
    return 0
}
folders=()
while IFS= read -r dir; do
    folders+=("$dir")
done < <(missing_above "$prefix")
prefix="$(mkdir -p "$prefix" && cd "$prefix" && pwd)"

# The install goes to a stage first: what it holds tells which files it adds and which folders
# it makes, so that the uninstall removes exactly those and nothing of the user's.
stage="$(mktemp -d "${TMPDIR:-/tmp}/tavlo-install.XXXXXX")"
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$build_dir" --prefix "$prefix" >/dev/null

folder="$prefix/lib/tavlo-monitor"
manifest="$folder/.installed-files"
made="$folder/.installed-folders"
while IFS= read -r dir; do
    [ -d "$prefix${dir#.}" ] || folders+=("$prefix${dir#.}")
done < <(cd "$stage$prefix" && find . -mindepth 1 -type d | sort)
files=()
while IFS= read -r file; do
    files+=("$prefix${file#.}")
done < <(cd "$stage$prefix" && find . \( -type f -o -type l \) | sort)

cp -a "$stage$prefix/." "$prefix/"
printf '%s\n' "${files[@]}" "$manifest" "$made" >"$manifest"
: >"$made"
((${#folders[@]})) && printf '%s\n' "${folders[@]}" >"$made"

if ((autostart)); then
    autostart_dir="${XDG_CONFIG_HOME:-$HOME/.config}/autostart"
    missing_above "$autostart_dir" >>"$made"
    mkdir -p "$autostart_dir"
    cp "$prefix/share/applications/tavlo-monitor.desktop" "$autostart_dir/tavlo-monitor.desktop"
    echo "$autostart_dir/tavlo-monitor.desktop" >>"$manifest"
fi

echo "Installed TavloMonitor for $built_for: $folder/tavlo-monitor"
((autostart)) && echo "It starts with your desktop session." || true
