#!/usr/bin/env bash
# Builds the Debian package with CPack and checks its contents, its dependencies
# (computed from the binaries, mdbtools' library for the import among them, plus the
# translations) and what lintian says of it.
#   debian_package_test.sh BUILD_FOLDER
set -euo pipefail
build=$(cd "$1" && pwd)
out=$(mktemp -d "${TMPDIR:-/tmp}/riapertura-deb-XXXXXX")
trap 'rm -rf "$out"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || {
    cat "$out/cpack.log" >&2
    fail "cpack did not build the package"
}
deb=$(ls "$out"/*.deb)
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/riapertura ./usr/bin/riapertura-cli ./usr/share/applications/riapertura.desktop \
    ./usr/share/icons/hicolor/scalable/apps/riapertura.svg ./usr/share/icons/hicolor/48x48/apps/riapertura.png \
    ./usr/share/metainfo/it.riapertura.riapertura.metainfo.xml ./usr/share/man/man1/riapertura.1.gz \
    ./usr/share/man/man1/riapertura-cli.1.gz ./usr/share/doc/riapertura/copyright \
    ./usr/share/doc/riapertura/changelog.gz; do
    grep -qx -- "$f" <<<"$contents" || fail "the package lacks $f"
done
if grep -q -e '_tests$' -e 'render_icon' -e 'fault_shim' <<<"$contents"; then
    fail "the package carries build tools or tests"
fi

depends=$(dpkg-deb -f "$deb" Depends)
for d in libc6 libqt6core6 libqt6widgets6 libqt6svg6 libsqlite3-0 libsodium23 libmdb3 qt6-translations-l10n \
    qt6-qpa-plugins; do
    grep -qE "(^|, )$d( |,|$)" <<<"$depends" || fail "Depends lacks $d: $depends"
done

# What the package unpacks runs: the console answers, the window its entry names comes up.
dpkg-deb -x "$deb" "$out/root"
"$out/root/usr/bin/riapertura-cli" --version | grep -q "^riapertura-cli " || fail "the packed riapertura-cli does not run"
exec_line=$(sed -n 's/^Exec=//p' "$out/root/usr/share/applications/riapertura.desktop")
mkdir -p "$out/home" && mkdir -m 700 "$out/run"
status=0
env -i HOME="$out/home" XDG_RUNTIME_DIR="$out/run" PATH=/usr/bin:/bin QT_QPA_PLATFORM=offscreen \
    timeout 3 "$out/root/usr/bin/$exec_line" || status=$?
[ "$status" -eq 124 ] || fail "the packed window did not stay up (status $status)"

echo "Depends: $depends"
lintian --fail-on error "$deb" 2>&1 | tee "$out/lintian.txt" ||
    fail "lintian finds errors"
echo "package $(basename "$deb"): $(wc -l <<<"$contents") entries, lintian: $(grep -c '^[EW]:' "$out/lintian.txt" || true) errors and warnings"
