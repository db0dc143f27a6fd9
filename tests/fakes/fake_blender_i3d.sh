#!/bin/sh
# Stands in for Blender running twk_blender_i3d.py. Writes its arguments, one a line, to
# $FAKE_BLENDER_ARGS when set, reads --in and --out after "--", and acts by $FAKE_BLENDER_MODE:
#   write (default)  write --out and --out.shapes, print TWK:result, exit 0
#   silent           write nothing, exit 0
#   noshapes         write --out only, print TWK:result, exit 0
#   exit3            print a traceback line, exit 3 (what --python-exit-code 3 gives)
#   error            print "TWK:error boom", exit 1
#   sleep            start a child "sleep 300" (its own and the child's pid to $FAKE_BLENDER_CHILD), then sleep
if [ -n "$FAKE_BLENDER_ARGS" ]; then
    : > "$FAKE_BLENDER_ARGS"
    for a in "$@"; do printf '%s\n' "$a" >> "$FAKE_BLENDER_ARGS"; done
fi
out=
seen=
while [ $# -gt 0 ]; do
    if [ -n "$seen" ]; then
        case "$1" in
            --out) shift; out=$1 ;;
        esac
    elif [ "$1" = "--" ]; then
        seen=1
    fi
    shift
done
case "${FAKE_BLENDER_MODE:-write}" in
    write)
        printf 'i3d' > "$out" && printf 'shapes' > "$out.shapes" || exit 1
        echo "TWK:result $out" ;;
    silent) ;;
    noshapes)
        printf 'i3d' > "$out" || exit 1
        echo "TWK:result $out" ;;
    exit3) echo "Error: Python: Traceback (most recent call last):"; exit 3 ;;
    error) echo "TWK:error boom"; exit 1 ;;
    sleep)
        sleep 300 &
        [ -n "$FAKE_BLENDER_CHILD" ] && echo "$$ $!" > "$FAKE_BLENDER_CHILD"
        sleep 300 ;;
esac
exit 0
