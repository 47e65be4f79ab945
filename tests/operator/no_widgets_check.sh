#!/bin/sh
# Fails when a back-end library (the operator's, the install's), or its test program, reaches Qt's widget or
# GUI library: a linked library shows in the program's NEEDED entries (it is
# linked with --no-as-needed), a symbol taken from one in the library's objects.
# Usage: no_widgets_check.sh PROGRAM LIBRARY QT_SHARED_LIBRARY...
set -eu
program=$1
library=$2
shift 2
status=0

needed=$(readelf -d "$program" | grep NEEDED | grep -E 'libQt6(Widgets|Gui)' || true)
if [ -n "$needed" ]; then
    echo "$program links the screen libraries:"
    echo "$needed"
    status=1
fi

exports=$(mktemp)
trap 'rm -f "$exports"' EXIT
nm -D --defined-only "$@" | awk '$2 ~ /^[TDBR]$/ { sub(/@.*/, "", $3); print $3 }' | sort -u >"$exports"
taken=$(nm --undefined-only "$library" | awk 'NF { print $NF }' | sort -u | comm -12 - "$exports")
if [ -n "$taken" ]; then
    echo "$library takes from the screen libraries:"
    echo "$taken" | c++filt | head -n 20
    status=1
fi
[ "$status" -eq 0 ] && echo "no Qt widget or GUI library in $program or $library"
exit "$status"
