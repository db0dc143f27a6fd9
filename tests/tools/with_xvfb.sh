#!/usr/bin/env bash
# Runs CMD... with DISPLAY set to a private Xvfb server that is started for it
# and stopped afterwards. The server picks a free display number itself
# (-displayfd), so parallel runs never collide. Exit code: CMD's; 77 (a skip
# for CTest) when Xvfb is not installed; 1 when the server does not start.
set -u
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "Xvfb not installed" >&2
  exit 77
fi
if [ $# -eq 0 ]; then
  echo "usage: with_xvfb.sh CMD [ARG...]" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/twk_xvfb.XXXXXX")
xvfb_pid=
stop() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# -noreset: a driver starts one program after another on this server, and a server that resets
# when its last client leaves refuses a connection made during the reset.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!

# Waits for the display number up to the hang ceiling of the tests (120 s times
# $TWK_TEST_TIME_SCALE): a busy machine starts Xvfb late, never too late.
ceiling=$(python3 "$(dirname "${BASH_SOURCE[0]}")/twk_wait.py" 2>/dev/null || echo 120)
end=$((SECONDS + ceiling))
display=
while [ "$SECONDS" -le "$end" ]; do
  if [ -s "$work/display" ] && IFS= read -r display <"$work/display" && [ -n "$display" ]; then
    break
  fi
  if ! kill -0 "$xvfb_pid" 2>/dev/null; then
    break
  fi
  sleep 0.05
done
if [ -z "$display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi

DISPLAY=":$display" "$@"
