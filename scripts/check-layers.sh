#!/usr/bin/env bash
# Keeps the includes of src/ pointing one way: a folder may include itself and the
# folders of lower layers, never a folder of its own layer or of one above it; and only
# src/db includes SQLite's header.
# Prints every offending include as file:line and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/../src"

# Bottom-up; folders on one line are peers of one layer.
layers=(
    "platform"
    "db"
    "installation"
    "run_state"
    "archive"
    "stock accounting sample restore import"
    "report"
    "year_opening"
    "window cli"
)

declare -A rank
for i in "${!layers[@]}"; do
    for folder in ${layers[$i]}; do
        rank[$folder]=$i
    done
done

status=0
for dir in */; do
    dir=${dir%/}
    if [ -z "${rank[$dir]+set}" ]; then
        echo "src/$dir: folder not placed in a layer (scripts/check-layers.sh)"
        status=1
    fi
done

while IFS=: read -r file line text; do
    from=${file%%/*}
    to=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]+)\/.*/\1/' <<<"$text")
    [ "$to" = "$text" ] && continue # a file of its own folder, without a folder name
    [ "$from" = "$to" ] && continue
    if [ -z "${rank[$from]+set}" ] || [ -z "${rank[$to]+set}" ]; then
        continue # reported above
    fi
    if [ "${rank[$to]}" -ge "${rank[$from]}" ]; then
        echo "src/$file:$line: $from may not include $to ($text)"
        status=1
    fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' --include='*.h' --include='*.cpp' .  | sed 's#^\./##')

# The database layer is the only code that speaks to the engine.
while IFS=: read -r file line _; do
    case $file in db/*) continue ;; esac
    echo "src/$file:$line: only src/db may include <sqlite3.h>"
    status=1
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<sqlite3\.h>' --include='*.h' --include='*.cpp' . | sed 's#^\./##')

[ "$status" -eq 0 ] && echo "includes point one way"
exit "$status"
