#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test TavloMonitor.
# Quick when everything is already there: it asks apt only for packages that are missing.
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

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
