#!/bin/sh
# Stand-in for an outside tool: speaks the TWK: line protocol and misbehaves on request.
# The first argument picks the behaviour; some take a second one.
mode=$1
case "$mode" in
protocol)
    printf 'TWK:progress 0.25 Meshing walls\n'
    printf 'TWK:progress  0.5  done\n'
    printf 'TWK:result a\n'
    printf 'TWK:result b\n'
    printf 'TWK:error \n'
    printf 'TWK:error first\n'
    printf 'TWK:error second\n'
    printf 'twk:error x\n'
    printf 'plain\r\n'
    printf 'tail\r'
    exit 0 ;;
spam)      # 3000 log lines of 99 bytes each
    i=0
    while [ $i -lt 3000 ]; do printf '%099d\n' $i; i=$((i + 1)); done ;;
exit)      exit "$2" ;;
segv)      kill -SEGV $$ ;;
hang)      # a background grandchild whose pid goes to the file $2, then a long sleep
    sleep 300 &
    echo $! > "$2"
    sleep 300 ;;
leftover)  # a background grandchild, then a normal end
    sleep 300 &
    echo $! > "$2"
    exit 0 ;;
escape)    # a background grandchild in a session of its own, its pid to the file $2, then a normal end
    setsid sleep 300 &
    echo $! > "$2"
    exit 0 ;;
forker)    # sleepers forked a few at a time for a while, in its group and in sessions of their own;
           # once the first ones run, its tree guard's pid (its parent's) to the file $2, then a long sleep
    ( i=0; while [ $i -lt 400 ]; do sleep 300 & setsid sleep 300 & i=$((i + 1)); sleep 0.02; done ) &
    setsid sh -c 'i=0; while [ $i -lt 400 ]; do sleep 300 & i=$((i + 1)); sleep 0.02; done' &
    sleep 300 &
    echo $PPID > "$2.part"
    mv "$2.part" "$2"
    sleep 300 ;;
sleep)     echo started; sleep "$2" ;;
env)
    echo "PYTHONUNBUFFERED=$PYTHONUNBUFFERED"
    echo "PYTHONIOENCODING=$PYTHONIOENCODING"
    echo "TWK_FAKE_NEW=$TWK_FAKE_NEW"
    echo "twk_fake_new=$twk_fake_new" ;;
stdin)     cat; echo "stdin done" ;;
fds)       ls -l /proc/self/fd ;;
pwd)       echo "caller's tool in $(pwd)" ;;
longline)  head -c 2097152 /dev/zero | tr '\0' x ;;
stderr)    echo out; echo err >&2 ;;
*)         echo "unknown mode: $mode" >&2; exit 2 ;;
esac
