#!/usr/bin/env bash
# Draws the pictures of the documentation into docs/: the settings dialog, the window before,
# during and after a year opening on a sample installation, the confirmation before it, the summary
# of a run left to itself, the safety copies Ripristina... offers and the history, the question about
# a year already open and the report of the update it leads to (offscreen, a
# 1920x1080 screen), the window half-way
# through on a 1366x768 screen at scale 1 and 2, and the top of that run's HTML report as a
# browser shows it (headless Chromium). Run it again when the window or the
# report changes, look at the pictures, and commit them.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup-debian.sh chromium fonts-dejavu-core pngquant
build=${BUILD_DIR:-build-pictures}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" -j "$(nproc)" --target riapertura_window_pictures

work=$(mktemp -d /tmp/riapertura-pictures-XXXXXX)
trap 'rm -rf "$work"' EXIT
# An offscreen screen of the given size (the window fits the screen's available area).
screen() { # width height -> the platform option
    printf '{ "screens": [ { "name": "schermo", "x": 0, "y": 0, "width": %d, "height": %d, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1 } ] }\n' \
        "$1" "$2" >"$work/screen-$1x$2.json"
    echo "offscreen:configfile=$work/screen-$1x$2.json"
}
# Italian time, as the program's users see it in the report's header.
report=$(TZ=Europe/Rome QT_QPA_PLATFORM=$(screen 1920 1080) "$build/tests/riapertura_window_pictures" "$work" | tail -n 1)
for scale in 1 2; do
    mkdir -p "$work/scale$scale"
    QT_SCALE_FACTOR=$scale QT_QPA_PLATFORM=$(screen 1366 768) \
        "$build/tests/riapertura_window_pictures" "$work/scale$scale" >/dev/null
    cp "$work/scale$scale/window-during.png" "$work/window-1366x768-scale$scale.png"
done

# Chromium's sandbox refuses to run as root; a local page of our own needs no sandbox then.
sandbox=()
if [ "$(id -u)" -eq 0 ]; then
    sandbox=(--no-sandbox)
fi
chromium --headless "${sandbox[@]}" --disable-gpu --hide-scrollbars --user-data-dir="$work/browser" \
    --window-size=1000,1250 --screenshot="$work/report.png" "file://$report" 2>/dev/null
[ -s "$work/report.png" ] || { echo "Chromium drew no picture of $report" >&2; exit 2; }
update_report=$(cat "$work/update-report.txt")
chromium --headless "${sandbox[@]}" --disable-gpu --hide-scrollbars --user-data-dir="$work/browser" \
    --window-size=1000,1250 --screenshot="$work/update-report.png" "file://$update_report" 2>/dev/null
[ -s "$work/update-report.png" ] || { echo "Chromium drew no picture of $update_report" >&2; exit 2; }

mkdir -p docs
for name in window-before window-during window-after window-1366x768-scale1 window-1366x768-scale2 report \
    confirmation settings-dialog run-summary restore-choice history open-year-question update-report; do
    # 256 colours are plenty for controls and text, and make the files a fraction of the size.
    pngquant --force --skip-if-larger --quality=80-100 --output "docs/$name.png" "$work/$name.png" ||
        cp "$work/$name.png" "docs/$name.png"
    echo "docs/$name.png ($(stat -c %s "docs/$name.png") bytes)"
done
