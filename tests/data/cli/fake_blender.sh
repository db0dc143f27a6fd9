#!/bin/sh
# Stands in for Blender running one of the shipped scripts. Writes its arguments, one a line, to
# $FAKE_BLENDER_ARGS when set, reads --out after "--" and then:
#   without $FAKE_BLENDER_ERROR  writes --out (and --out.shapes for the .i3d script), exit 0
#   with it                      prints "TWK:error $FAKE_BLENDER_ERROR", exit 3
if [ -n "$FAKE_BLENDER_ARGS" ]; then
    : > "$FAKE_BLENDER_ARGS"
    for a in "$@"; do printf '%s\n' "$a" >> "$FAKE_BLENDER_ARGS"; done
fi
script=
out=
seen=
while [ $# -gt 0 ]; do
    if [ -n "$seen" ]; then
        [ "$1" = --out ] && { shift; out=$1; }
    elif [ "$1" = --python ]; then
        shift; script=$1
    elif [ "$1" = -- ]; then
        seen=1
    fi
    shift
done
if [ -n "$FAKE_BLENDER_ERROR" ]; then
    echo "TWK:error $FAKE_BLENDER_ERROR"
    exit 3
fi
printf 'fake' > "$out" || exit 1
case "$script" in
    *twk_blender_i3d.py) printf 'shapes' > "$out.shapes" || exit 1 ;;
esac
echo "TWK:result $out"
exit 0
