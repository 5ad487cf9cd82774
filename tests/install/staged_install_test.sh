#!/usr/bin/env bash
# Installs the build into a staging folder (cmake --install with DESTDIR) and checks
# the installed tree: executables, desktop entry, icons, AppStream metainfo and manual
# pages, each validated by its own tool; then starts the window the entry names.
#   staged_install_test.sh BUILD_FOLDER
set -euo pipefail
build=$1
stage=$(mktemp -d "${TMPDIR:-/tmp}/riapertura-stage-XXXXXX")
trap 'rm -rf "$stage"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
usr=$stage/usr

for f in bin/riapertura bin/riapertura-cli; do
    [ -x "$usr/$f" ] || fail "$f is not installed as an executable"
done
entry=$usr/share/applications/riapertura.desktop
desktop-file-validate "$entry" || fail "the desktop entry does not validate"
grep -qx 'Categories=Office;Finance;' "$entry" || fail "the desktop entry is not in Office/Finance"
appstreamcli validate --no-net "$usr/share/metainfo/it.riapertura.riapertura.metainfo.xml" >/dev/null ||
    fail "the AppStream metainfo does not validate"

# The icon the entry names, in the hicolor theme: the SVG and every PNG size at its size.
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -s "$usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon.svg"
for size in 16 24 32 48 64 128 256; do
    png=$usr/share/icons/hicolor/${size}x${size}/apps/$icon.png
    file "$png" | grep -q "PNG image data, $size x $size" || fail "$png is not a ${size}x${size} PNG"
done

# The manual pages explain every option and exit status.
page() { MANWIDTH=100 man -l "$usr/share/man/man1/$1.1.gz" 2>/dev/null; }
cli_page=$(page riapertura-cli)
for phrase in --report --dry-run --source --legacy-folder --companies --seed --from --list --to --help-all --version \
    RIAPERTURA_CONFIG MDB_JET3_CHARSET riapertura.ini; do
    grep -q -- "$phrase" <<<"$cli_page" || fail "man riapertura-cli does not mention $phrase"
done
for status in 0 1 2 3 4 64 78; do
    grep -qE "^ +$status( |$)" <<<"$cli_page" || fail "man riapertura-cli does not explain exit status $status"
done
grep -q -- "--version" <<<"$(page riapertura)" || fail "man riapertura lacks its options"

# The executables answer from the staging folder, and the window the entry starts comes up
# (it is still running when stopped after a few seconds) with no settings at all.
"$usr/bin/riapertura-cli" --version | grep -q "^riapertura-cli " || fail "riapertura-cli --version"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ -x "$usr/bin/$exec_line" ] || fail "the entry's Exec=$exec_line is not installed"
home=$stage/home
mkdir -p "$home"
status=0
mkdir -m 700 "$stage/run"
env -i HOME="$home" XDG_RUNTIME_DIR="$stage/run" PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen timeout 3 "$usr/bin/$exec_line" || status=$?
[ "$status" -eq 124 ] || fail "the window did not stay up (status $status)"
echo "staged install complete: $(find "$usr" -type f | wc -l) files"
