#!/bin/sh
# Writes a gzipped manual page from a program's help text:
#   make-manpage.sh PROGRAM HELP-OPTION NAME-LINE OUTPUT.1.gz LOCALE-FOLDER
# help2man recognises the Italian headings ("Uso:", "Opzioni:", "File:") only in an
# Italian locale; when the system has none, one is made in LOCALE-FOLDER.
set -eu
program=$1 help_option=$2 name=$3 output=$4 locales=$5

locale=C.UTF-8
if [ ! -e "$locales/it_IT.UTF-8/LC_CTYPE" ]; then
    mkdir -p "$locales"
    localedef -i it_IT -f UTF-8 "$locales/it_IT.UTF-8" >/dev/null 2>&1 || true
fi
if [ -e "$locales/it_IT.UTF-8/LC_CTYPE" ]; then
    export LOCPATH="$locales"
    locale=it_IT.UTF-8
fi
mkdir -p "$(dirname "$output")"
# The page describes the program as built, not the settings of whoever builds it.
export RIAPERTURA_CONFIG="$locales/no-settings.ini"
# The version alone: the year --version also names is today's, not the page's.
version=$("$program" --version | head -n 1 | awk '{ print $2 }')
help2man --no-info --section=1 --locale="$locale" --name="$name" \
    --help-option="$help_option" --version-string="$version" "$program" | gzip -9n >"$output.part"
mv "$output.part" "$output"
