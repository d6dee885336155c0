#!/bin/sh
# Runs a test on an X server of its own with two monitors side by side, 1280 x 800 each (RandR 1.5 monitors
# on one Xvfb screen), the left one primary. -noreset: the server would forget the monitors when its last
# client leaves, before the test connects.
set -eu
dir=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2> /dev/null
    rm -rf "$dir"
}
trap cleanup EXIT
: > "$dir/number"
Xvfb -displayfd 3 -noreset -screen 0 2560x800x24 -nolisten tcp +extension XTEST +extension XInputExtension \
    3> "$dir/number" > "$dir/log" 2>&1 &
pid=$!
for _ in $(seq 600); do
    number=$(tr -dc '0-9' < "$dir/number")
    [ -n "$number" ] && [ -S "/tmp/.X11-unix/X$number" ] && break
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.05
done
if [ -z "${number:-}" ]; then
    echo "Xvfb did not come up:" >&2
    cat "$dir/log" >&2
    exit 1
fi
DISPLAY=":$number"
export DISPLAY
xrandr --setmonitor left 1280/338x800/211+0+0 screen > /dev/null
xrandr --setmonitor right 1280/338x800/211+1280+0 none > /dev/null
set +e
"$@"
exit $?
