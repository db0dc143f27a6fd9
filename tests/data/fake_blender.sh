#!/bin/sh
# Stand-in for Blender, named by TWK_BLENDER in tests. Blender's own arguments come
# first, so the behaviour is picked by TWK_FAKE_BLENDER_MODE:
#   write    write the --out file and report it (the default)
#   nothing  write nothing, end well
#   exit3    end with 3, as Blender does when its script fails
#   error    print an error line and end with 0
#   hang     start a child, then sleep
#   empty    write an empty --out file and report it
# With TWK_FAKE_BLENDER_LOG set, every argument goes there, one per line, then
# "parent-exists" or "parent-missing" for the --out file's folder, then the pids.
# With TWK_FAKE_BLENDER_INPUT_LOG set, the first four bytes of the --in file (or
# "missing") go there on one line, then the octal mode of the --in file's folder.
out=
in=
seen_dashes=
prev=
for a in "$@"; do
    if [ -n "$seen_dashes" ] && [ "$prev" = "--out" ]; then out=$a; fi
    if [ -n "$seen_dashes" ] && [ "$prev" = "--in" ]; then in=$a; fi
    [ "$a" = "--" ] && seen_dashes=1
    prev=$a
done
if [ -n "$TWK_FAKE_BLENDER_LOG" ]; then
    : > "$TWK_FAKE_BLENDER_LOG"
    for a in "$@"; do printf '%s\n' "$a" >> "$TWK_FAKE_BLENDER_LOG"; done
    if [ -d "$(dirname "$out")" ]; then echo parent-exists; else echo parent-missing; fi >> "$TWK_FAKE_BLENDER_LOG"
fi
if [ -n "$TWK_FAKE_BLENDER_INPUT_LOG" ]; then
    { if [ -f "$in" ]; then head -c 4 "$in"; echo; else echo missing; fi
      stat -c %a "$(dirname "$in")"; } > "$TWK_FAKE_BLENDER_INPUT_LOG"
fi
echo "Blender 4.2.0 (fake)"
case "${TWK_FAKE_BLENDER_MODE:-write}" in
write)
    printf 'converted by the fake at %s\n' "$(date +%s%N)" > "$out" || exit 3
    echo "TWK:result $out" ;;
nothing) ;;
empty)
    : > "$out" || exit 3
    echo "TWK:result $out" ;;
exit3) echo "Error: script failed"; exit 3 ;;
error) echo "TWK:error boom"; exit 0 ;;
hang)
    sleep 300 &
    [ -n "$TWK_FAKE_BLENDER_LOG" ] && echo "pids $$ $!" >> "$TWK_FAKE_BLENDER_LOG"
    sleep 300 ;;
*) echo "unknown mode" >&2; exit 2 ;;
esac
