#!/bin/sh
# Stands in for Blender running twk_blender_job.py. Writes its arguments, one a line, to
# $FAKE_BLENDER_ARGS when set, and to $FAKE_BLENDER_SEEN the number of "v" lines of the
# --in file and the octal mode of its folder, one a line. Reads --in, --blend and --glb
# after "--", and acts by $FAKE_BLENDER_MODE:
#   write (default)  write --blend and, when given, --glb; print TWK:result, exit 0
#   silent           write nothing, exit 0
#   exit3            print a traceback line, exit 3 (what --python-exit-code 3 gives)
#   error            print "TWK:error boom", exit 1
#   sleep            sleep 300
if [ -n "$FAKE_BLENDER_ARGS" ]; then
    : > "$FAKE_BLENDER_ARGS"
    for a in "$@"; do printf '%s\n' "$a" >> "$FAKE_BLENDER_ARGS"; done
fi
in=
blend=
glb=
seen=
while [ $# -gt 0 ]; do
    if [ -n "$seen" ]; then
        case "$1" in
            --in) shift; in=$1 ;;
            --blend) shift; blend=$1 ;;
            --glb) shift; glb=$1 ;;
        esac
    elif [ "$1" = "--" ]; then
        seen=1
    fi
    shift
done
if [ -n "$FAKE_BLENDER_SEEN" ]; then
    { grep -c '^v ' "$in"; stat -c %a "$(dirname "$in")"; } > "$FAKE_BLENDER_SEEN"
fi
case "${FAKE_BLENDER_MODE:-write}" in
    write)
        printf 'blend %s\n' "$(date +%s%N)" > "$blend" || exit 1
        if [ -n "$glb" ]; then printf 'glTF' > "$glb" || exit 1; fi
        echo "TWK:result $blend" ;;
    silent) ;;
    exit3) echo "Error: Python: Traceback (most recent call last):"; exit 3 ;;
    error) echo "TWK:error boom"; exit 1 ;;
    sleep) sleep 300 ;;
esac
exit 0
