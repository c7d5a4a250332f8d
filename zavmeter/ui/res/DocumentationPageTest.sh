#!/usr/bin/env bash
# Checks the built documentation page: valid XHTML 1.0 Strict (against the DTD of the local
# XML catalog), its title block sources and sections in order, jQuery 1.7.2 inline, both
# scripts parse, and the example program of the page builds, feeds a FIFO until its reader
# goes away, and reports a missing pipe.
#
# Usage: DocumentationPageTest.sh PAGE CXX
set -uo pipefail

page=$1
cxx=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

check() {  # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        echo "FAILED: $what" >&2
        failed=$((failed + 1))
        return 1
    fi
}

xpath() { xmllint --nonet --xpath "$1" "$page" 2>/dev/null; }

equals() {  # equals EXPECTED ACTUAL
    [ "$1" = "$2" ] || { echo "  expected: $1" >&2; echo "  actual:   $2" >&2; return 1; }
}

ids() { xpath "$1" | grep -o 'id="[^"]*"' | sed 's/^id="//; s/"$//' | paste -s -d ' '; }

# --- the document --------------------------------------------------------------------------
check "the page is valid XHTML 1.0 Strict" xmllint --valid --nonet --noout "$page"
check "title" equals "ZAVmeter 3.6 Documentation" "$(xpath "string(//*[local-name()='title'])")"
check "doc_version" equals "2019.11.15" "$(xpath "string(//*[@id='doc_version'])")"
check "a notice line" test -n "$(xpath "string(//*[@id='doc_notice'])")"
check "toc and content" equals "toc content" "$(ids "/*/*[local-name()='body']/*/@id")"
check "sections in order" equals \
    "Overview Tests_Description Notes External_Interface Terms_of_Use" \
    "$(ids "//*[@id='content']/*[@class='toc_section']/@id")"
check "sections of the notes in order" equals \
    "Starting_a_Test Block_Sizes Levels_of_Testing The_Meter Test_Report_Files" \
    "$(ids "//*[@id='Notes']/*[@class='toc_section']/@id")"

# --- the scripts ---------------------------------------------------------------------------
xpath "string(//*[local-name()='script'][1])" >"$work/library.js"
xpath "string(//*[local-name()='script'][2])" >"$work/page.js"
# The library's own text, whole: its header first, about 250 KB, its closing call last.
check "jQuery 1.7.2 header" grep -q -x ' \* jQuery JavaScript Library v1.7.2' "$work/library.js"
library_size=$(stat -c %s "$work/library.js")
check "jQuery size $library_size" test "$library_size" -gt 250000 -a "$library_size" -lt 256000
check "jQuery's closing line" grep -q -x '})( window );' "$work/library.js"
check "jQuery parses" node --check "$work/library.js"
check "the page's script parses" node --check "$work/page.js"
check "the page's script uses jQuery" grep -q 'document).ready' "$work/page.js"

# --- the example program -------------------------------------------------------------------
xpath "string(//*[@id='Example_Program'])" >"$work/zavfeed.cpp"
if check "the example builds" "$cxx" -std=c++20 -Wall -Wextra -Werror -o "$work/zavfeed" \
    "$work/zavfeed.cpp"; then
    # No meter: the pipe does not exist, and the program says so.
    mkdir "$work/none"
    XDG_RUNTIME_DIR="$work/none" "$work/zavfeed" >/dev/null 2>"$work/none.err"
    check "no pipe: exit status 1" equals 1 "$?"
    check "no pipe: the message names it" grep -q "$work/none/ZAVmeter" "$work/none.err"

    # A reader takes 65536 bytes and goes away: the program sees its write fail and ends.
    mkdir "$work/run"
    mkfifo -m 0600 "$work/run/ZAVmeter"
    exec 3<>"$work/run/ZAVmeter"
    XDG_RUNTIME_DIR="$work/run" timeout 30 "$work/zavfeed" 3<&- >"$work/run.out" &
    feeder=$!
    timeout 30 head -c 65536 <&3 >"$work/bytes"
    exec 3<&-
    wait "$feeder"
    check "feeding: exit status 0" equals 0 "$?"
    check "feeding: 65536 bytes read" equals 65536 "$(stat -c %s "$work/bytes")"
    written=$(sed -n 's/^\([0-9]*\) bytes written$/\1/p' "$work/run.out")
    check "feeding: the count of written bytes" test "${written:-0}" -ge 65536
    distinct=$(od -An -v -tu1 "$work/bytes" | tr -s ' ' '\n' | sed '/^$/d' | sort -u | wc -l)
    check "feeding: varied bytes ($distinct values)" test "$distinct" -eq 256
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
