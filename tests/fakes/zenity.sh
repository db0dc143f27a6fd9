#!/bin/sh
# A stand-in for zenity in the desktop tests: it speaks zenity's arguments and
# exit codes, shows nothing, and answers from a queue.
#
#   TWK_FAKE_ZENITY_LOG    each call appends its arguments as one JSON array line
#   TWK_FAKE_ZENITY_QUEUE  answers, one line each, taken from the top: "RC [STDOUT]"
#
# RC is the exit code (0 OK / Yes, 1 Cancel or the extra button), "kill" for
# a dialog killed by a signal, or "hold" for one that no one answers (it stays
# until its caller ends it, at most 10 minutes). STDOUT is printed with zenity's trailing line
# break; in it "\n" stands for a line break, "\0" for a NUL and "\\" for a
# backslash. An --error box takes no answer and exits 0 (its OK). With the
# queue empty a --question answers No (the extra button: "No", exit 1) and any
# other call is cancelled (exit 1). Like zenity, it writes a warning on
# standard error.

json_string() {
    printf '"'
    printf '%s' "$1" | sed -e ':a' -e '$!{N' -e 'ba' -e '}' -e 's/\\/\\\\/g' -e 's/"/\\"/g' -e 's/\t/\\t/g' \
        -e 's/\r/\\r/g' -e 's/\n/\\n/g'
    printf '"'
}

if [ -n "$TWK_FAKE_ZENITY_LOG" ]; then
    {
        printf '['
        sep=''
        for a in "$@"; do
            printf '%s' "$sep"
            json_string "$a"
            sep=', '
        done
        printf ']\n'
    } >> "$TWK_FAKE_ZENITY_LOG"
fi
echo "Gtk-Message: 00:00:00.000: GtkDialog mapped without a transient parent." >&2

question=0
for a in "$@"; do
    case "$a" in
    --error) exit 0 ;;
    --question) question=1 ;;
    esac
done

queue=$TWK_FAKE_ZENITY_QUEUE
if [ -z "$queue" ] || [ ! -s "$queue" ]; then
    [ "$question" = 1 ] && echo No
    exit 1
fi
answer=$(head -n 1 "$queue")
tail -n +2 "$queue" > "$queue.tmp" && mv "$queue.tmp" "$queue"

rc=${answer%% *}
[ "$rc" = kill ] && kill -KILL $$
[ "$rc" = hold ] && exec sleep 600
case "$answer" in
*" "*) printf '%b\n' "${answer#* }" ;;
esac
exit "$rc"
