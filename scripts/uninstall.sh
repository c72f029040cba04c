#!/usr/bin/env bash
# Removes exactly what scripts/install.sh added. The settings file and the snapshot that the
# program wrote into its folder stay unless you agree to remove them (or pass --remove-settings).
#
#   scripts/uninstall.sh [--prefix DIR] [--remove-settings]
set -euo pipefail

prefix="$HOME/.local"
remove_settings=ask
while (($#)); do
    case "$1" in
        --prefix) prefix="$2"; shift 2 ;;
        --remove-settings) remove_settings=yes; shift ;;
        --keep-settings) remove_settings=no; shift ;;
        *) echo "usage: $0 [--prefix DIR] [--remove-settings|--keep-settings]" >&2; exit 2 ;;
    esac
done

folder="$prefix/lib/tavlo-monitor"
manifest="$folder/.installed-files"
if [ ! -f "$manifest" ]; then
    echo "uninstall: no TavloMonitor installed under $prefix" >&2
    exit 1
fi

while IFS= read -r file; do
    [ -n "$file" ] && [ "$file" != "$manifest" ] && rm -f -- "$file"
done <"$manifest"
rm -f -- "$manifest"

user_files=()
for f in settings.ini tavlo_top.txt; do
    [ -e "$folder/$f" ] && user_files+=("$folder/$f")
done
if ((${#user_files[@]})); then
    if [ "$remove_settings" = ask ] && [ -t 0 ]; then
        read -r -p "Also remove your settings and snapshot (${user_files[*]})? [y/N] " answer
        [[ "$answer" =~ ^[yY] ]] && remove_settings=yes || remove_settings=no
    fi
    if [ "$remove_settings" = yes ]; then
        rm -f -- "${user_files[@]}"
    else
        echo "Kept: ${user_files[*]}"
    fi
fi

# The program folder goes once it is empty; shared folders such as share/applications may hold
# other programs' files and stay.
rmdir -- "$folder" 2>/dev/null || true
echo "TavloMonitor removed from $prefix"
