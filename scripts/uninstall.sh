#!/usr/bin/env bash
# Removes exactly what scripts/install.sh added, and the folders it made once they are empty.
# Your settings file and snapshot (in the program folder), the log and the key that protects the
# stored password (in the desktop's keyring, or in its file) stay unless you agree to remove them
# (or pass --remove-settings); without it they are kept and the script says where they are.
# Without an install (after scripts/run-demo.sh) it removes what the program keeps for you all
# the same: the key's keyring item or file, its folder, and the log.
#
#   scripts/uninstall.sh [--prefix DIR] [--remove-settings|--keep-settings]
set -euo pipefail

prefix="$HOME/.local"
remove_settings=ask
while (($#)); do
    case "$1" in
        --prefix) (($# >= 2)) || exit 2; prefix="$2"; shift 2 ;;
        --remove-settings) remove_settings=yes; shift ;;
        --keep-settings) remove_settings=no; shift ;;
        *) echo "usage: $0 [--prefix DIR] [--remove-settings|--keep-settings]" >&2; exit 2 ;;
    esac
done

folder="$prefix/lib/tavlo-monitor"
manifest="$folder/.installed-files"
made="$folder/.installed-folders"
# Without an install (after the demo, or a build run by hand) there is only what the program
# keeps for the user: the key, the log and the folders that hold them.
installed=no
folders=()
if [ -f "$manifest" ]; then
    installed=yes
    while IFS= read -r file; do
        [ -n "$file" ] && [ "$file" != "$manifest" ] && [ "$file" != "$made" ] && rm -f -- "$file"
    done <"$manifest"
    rm -f -- "$manifest"
    if [ -f "$made" ]; then
        while IFS= read -r dir; do
            [ -n "$dir" ] && folders+=("$dir")
        done <"$made"
        rm -f -- "$made"
    fi
else
    echo "uninstall: no TavloMonitor installed under $prefix; looking for what the program keeps for you"
fi

# The key protects the password of every TavloMonitor of this user: a packaged one keeps its
# settings in the configuration folder, and while those are there the key stays for them. It is
# in the desktop's keyring once the program has found one there (it moves the key file into it),
# else in the key file.
key_folder="${XDG_DATA_HOME:-$HOME/.local/share}/TavloMonitor"
[[ "$key_folder" == /* ]] || key_folder="$HOME/.local/share/TavloMonitor"
config_folder="${XDG_CONFIG_HOME:-$HOME/.config}/TavloMonitor"
[[ "$config_folder" == /* ]] || config_folder="$HOME/.config/TavloMonitor"
log_folder="${XDG_STATE_HOME:-$HOME/.local/state}/TavloMonitor"
[[ "$log_folder" == /* ]] || log_folder="$HOME/.local/state/TavloMonitor"
user_files=()
for f in "$folder/settings.ini" "$folder/tavlo_top.txt" "$log_folder/tavlo-monitor.log" \
    "$log_folder/tavlo-monitor.log.1"; do
    [ -e "$f" ] && user_files+=("$f")
done
key=""
if [ -e "$key_folder/password.key" ]; then
    if [ -e "$config_folder/settings.ini" ]; then
        echo "Kept: $key_folder/password.key (it protects the password in $config_folder/settings.ini)"
    else
        key="$key_folder/password.key"
        user_files+=("$key")
    fi
fi
keyring_item='the keyring item "TavloMonitor" (server=TavloMonitor, user=password.key)'
keyring_lookup=(server TavloMonitor user password.key)
# Only a session bus that is there is asked (none is started for it), and never for long: a
# locked keyring asks to be unlocked, and the answer may not come.
keyring=""
if command -v secret-tool >/dev/null &&
    { [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ]; }; then
    if timeout 5 secret-tool lookup "${keyring_lookup[@]}" >/dev/null 2>&1; then
        if [ -e "$config_folder/settings.ini" ]; then
            echo "Kept: $keyring_item (it protects the password in $config_folder/settings.ini)"
        else
            keyring="$keyring_item"
        fi
    fi
else
    echo "Not looked at: your desktop's keyring, which may hold the password key as" \
        "$keyring_item; secret-tool (from libsecret-tools) removes it:" \
        "secret-tool clear ${keyring_lookup[*]}"
fi
if ((${#user_files[@]})) || [ -n "$keyring" ]; then
    listed="${user_files[*]}${keyring:+${user_files[*]:+ and }$keyring}"
    if [ "$remove_settings" = ask ] && [ -t 0 ]; then
        read -r -p "Also remove your settings, snapshot and password key ($listed)? [y/N] " answer
        [[ "$answer" =~ ^[yY] ]] && remove_settings=yes || remove_settings=no
    fi
    if [ "$remove_settings" = yes ]; then
        ((${#user_files[@]})) && rm -f -- "${user_files[@]}"
        rmdir -- "$log_folder" 2>/dev/null || true
        if [ -n "$keyring" ] && ! timeout 5 secret-tool clear "${keyring_lookup[@]}"; then
            echo "uninstall: $keyring_item could not be removed; it is kept" >&2
        fi
    else
        echo "Kept: $listed"
    fi
elif [ "$installed" = no ] && [ ! -d "$key_folder" ]; then
    echo "uninstall: nothing of TavloMonitor's found for you" >&2
    exit 1
fi
# The key's folder is made at the first start even when the key goes into the keyring: empty, it
# holds nothing of yours.
rmdir -- "$key_folder" 2>/dev/null || true

# The program folder goes once it is empty, and so do the folders the install made (deepest
# first); shared folders that were there before, such as share/applications, stay.
[ "$installed" = yes ] || exit 0
rmdir -- "$folder" 2>/dev/null || true
for ((i = ${#folders[@]} - 1; i >= 0; i--)); do
    rmdir -- "${folders[i]}" 2>/dev/null || true
done
echo "TavloMonitor removed from $prefix"
