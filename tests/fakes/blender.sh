#!/bin/sh
# Stands in for Blender 4.x in every test that runs it (named by TWK_BLENDER). It takes
# Blender's command line as the programs build it ("--python SCRIPT ... -- ARGS") and
# answers as a shipped script would: TWK:result and TWK:error lines, the exit codes of
# "--python-exit-code 3". Of the script's arguments it reads --in, --out (convert, .i3d
# build), --blend and --glb (the Blender node's job script).
#
# TWK_FAKE_BLENDER_MODE, what the run does:
#   write     the default: writes --out ("fake", or a copy of TWK_FAKE_BLENDER_COPY when
#             that names a file; and --out.shapes for twk_blender_i3d.py) or --blend (a new
#             text each run) and --glb when given; prints TWK:result
#   noshapes  as write, without the .shapes file
#   empty     writes an empty --out; prints TWK:result
#   nothing   writes nothing, exits 0
#   exit3     prints a traceback line, exits 3 (the script raised)
#   error     prints "TWK:error $TWK_FAKE_BLENDER_ERROR" (default "boom"), exits 1
#   hang      writes "part" to --out when given (a file Blender has begun), starts a child
#             "sleep 300", then sleeps
# Records, each written only when its variable names a file:
#   TWK_FAKE_BLENDER_LOG    every argument, one a line
#   TWK_FAKE_BLENDER_FOUND  what the run found, one a line: the first four bytes of --in
#                           (or "missing"), the number of its lines starting "v ", the octal
#                           mode of its folder, then "parent-exists" or "parent-missing" for
#                           the folder of --out (or --blend), then the octal mode of that
#                           folder (or "missing")
#   TWK_FAKE_BLENDER_PIDS   in mode hang: the fake's pid and its child's
if [ -n "$TWK_FAKE_BLENDER_LOG" ]; then
    : > "$TWK_FAKE_BLENDER_LOG"
    for a in "$@"; do printf '%s\n' "$a" >> "$TWK_FAKE_BLENDER_LOG"; done
fi
script=
in=
out=
blend=
glb=
seen=
while [ $# -gt 0 ]; do
    if [ -n "$seen" ]; then
        case "$1" in
            --in) shift; in=$1 ;;
            --out) shift; out=$1 ;;
            --blend) shift; blend=$1 ;;
            --glb) shift; glb=$1 ;;
        esac
    elif [ "$1" = --python ]; then
        shift; script=$1
    elif [ "$1" = -- ]; then
        seen=1
    fi
    [ $# -gt 0 ] && shift
done
if [ -n "$TWK_FAKE_BLENDER_FOUND" ]; then
    target=${out:-$blend}
    { if [ -f "$in" ]; then head -c 4 "$in"; echo; else echo missing; fi
      if [ -f "$in" ]; then grep -c '^v ' "$in"; else echo 0; fi
      stat -c %a "$(dirname "$in")"
      if [ -d "$(dirname "$target")" ]; then echo parent-exists; else echo parent-missing; fi
      if [ -d "$(dirname "$target")" ]; then stat -c %a "$(dirname "$target")"; else echo missing; fi
    } > "$TWK_FAKE_BLENDER_FOUND"
fi
echo "Blender 4.2.0 (fake)"
case "${TWK_FAKE_BLENDER_MODE:-write}" in
write | noshapes)
    if [ -n "$out" ]; then
        if [ -n "$TWK_FAKE_BLENDER_COPY" ]; then
            cat "$TWK_FAKE_BLENDER_COPY" > "$out" || exit 1
        else
            printf 'fake' > "$out" || exit 1
        fi
        case "$TWK_FAKE_BLENDER_MODE:$script" in
            noshapes:*) ;;
            *twk_blender_i3d.py) printf 'shapes' > "$out.shapes" || exit 1 ;;
        esac
        echo "TWK:result $out"
    else
        printf 'blend %s\n' "$(date +%s%N)" > "$blend" || exit 1
        if [ -n "$glb" ]; then printf 'glTF' > "$glb" || exit 1; fi
        echo "TWK:result $blend"
    fi ;;
empty)
    : > "$out" || exit 1
    echo "TWK:result $out" ;;
nothing) ;;
exit3) echo "Error: Python: Traceback (most recent call last):"; exit 3 ;;
error) echo "TWK:error ${TWK_FAKE_BLENDER_ERROR:-boom}"; exit 1 ;;
hang)
    if [ -n "$out" ]; then printf 'part' > "$out" || exit 1; fi
    sleep 300 &
    [ -n "$TWK_FAKE_BLENDER_PIDS" ] && echo "$$ $!" > "$TWK_FAKE_BLENDER_PIDS"
    sleep 300 ;;
*) echo "unknown TWK_FAKE_BLENDER_MODE" >&2; exit 2 ;;
esac
exit 0
