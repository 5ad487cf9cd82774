#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the program needs,
# and those named as arguments (scripts that need more, such as pictures.sh).
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-svg-dev qt6-qpa-plugins libgl-dev qt6-translations-l10n
    libsqlite3-dev libsodium-dev libgtest-dev googletest mdbtools-dev mdbtools
    sqlite3 time clang-format git
    help2man locales man-db desktop-file-utils appstream dpkg-dev file lintian
    "$@"
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
fi
echo "Installazione dei pacchetti: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
