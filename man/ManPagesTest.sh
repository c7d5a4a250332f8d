#!/usr/bin/env bash
# The manual pages: each renders without a warning, holds its program's --help text word for
# word, and is compressed as Debian wants (gzip -9n); and each program answers --version
# with its name and the release, without a display.
# Usage: ManPagesTest.sh VERSION RUN...   (RUN: the script that runs a program for help2man,
# its page RUN.1.gz beside it)
set -uo pipefail
version=$1
shift
failed=0
fail() { echo "FAIL $name: $*"; failed=1; }

# Text with every run of white space made one blank, on one line.
flat() { tr -s ' \t\n' '   ' | sed 's/^ //;s/ $//'; }

for run in "$@"; do
    name=$(basename "$run")
    page=$run.1.gz

    said=$(env -u DISPLAY -u WAYLAND_DISPLAY "$run" --version 2>&1)
    [ "$said" = "$name $version" ] || fail "--version says '$said'"

    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man --warnings: $warnings"
    warnings=$(zcat "$page" | groff -man -ww -z 2>&1)
    [ -z "$warnings" ] || fail "groff -ww: $warnings"

    # gzip's header: no flags (no file name), no time, the best compression (XFL 2).
    header=$(od -An -tu1 -N9 "$page" | flat)
    read -r -a byte <<<"$header"
    [ "${byte[3]}:${byte[4]}${byte[5]}${byte[6]}${byte[7]}:${byte[8]}" = "0:0000:2" ] ||
        fail "not compressed with gzip -9n (header $header)"

    # The page as plain text on lines long enough for any paragraph, without hyphenation.
    text=$(zcat "$page" | groff -man -Tascii -rLL=5000n -rHY=0 -P-cbou 2>/dev/null | flat)
    help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$run" --help)
    [ -n "$help" ] || fail "no --help text"
    while IFS= read -r line; do
        line=$(printf '%s' "$line" | flat)
        line=${line#Usage: }  # the synopsis
        case $line in '' | Options: | Environment:) continue ;; esac
        [[ $text == *"$line"* ]] || fail "the page lacks the --help line '$line'"
    done <<<"$help"
done
exit $failed
