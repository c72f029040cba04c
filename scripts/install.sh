#!/usr/bin/env bash
# Installs TavloMonitor for the current user, into a folder the user owns (default ~/.local):
# the program folder <prefix>/lib/tavlo-monitor (the program keeps its settings file and snapshot
# there), an application-menu entry and its icon, and, with --autostart, an entry that starts it
# with the desktop session. scripts/uninstall.sh removes exactly what this added.
#
#   scripts/install.sh [--prefix DIR] [--autostart]
set -euo pipefail
cd "$(dirname "$0")/.."

prefix="$HOME/.local"
autostart=0
while (($#)); do
    case "$1" in
        --prefix) prefix="$2"; shift 2 ;;
        --autostart) autostart=1; shift ;;
        *) echo "usage: $0 [--prefix DIR] [--autostart]" >&2; exit 2 ;;
    esac
done
prefix="$(mkdir -p "$prefix" && cd "$prefix" && pwd)"

scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target tavlo-monitor tavlo-browser-keeper
cmake --install build/default --prefix "$prefix"

folder="$prefix/lib/tavlo-monitor"
manifest="$folder/.installed-files"
if ((autostart)); then
    autostart_dir="${XDG_CONFIG_HOME:-$HOME/.config}/autostart"
    mkdir -p "$autostart_dir"
    cp "$prefix/share/applications/tavlo-monitor.desktop" "$autostart_dir/tavlo-monitor.desktop"
    echo "$autostart_dir/tavlo-monitor.desktop" >>"$manifest"
fi

command -v update-desktop-database >/dev/null && update-desktop-database -q "$prefix/share/applications" 2>/dev/null || true
echo "Installed TavloMonitor: $folder/tavlo-monitor"
((autostart)) && echo "It starts with your desktop session." || true
