#!/bin/sh
# Stops what session-start.sh started under $1, and every input method framework a test left running there
# (each in a process group of its own, whose leader's id is in frameworks/).
dir=${1:?state folder}
for pidfile in "$dir"/frameworks/*.pid "$dir/launcher.pid"; do
    [ -f "$pidfile" ] || continue
    pid=$(cat "$pidfile")
    kill -- "-$pid" 2> /dev/null || kill "$pid" 2> /dev/null || true
    rm -f "$pidfile"
done
if [ -f "$dir/dbus.pid" ]; then
    kill "$(cat "$dir/dbus.pid")" 2> /dev/null || true
    rm -f "$dir/dbus.pid"
fi
rm -rf "$dir/runtime" "$dir/bus" "$dir/config" "$dir/cache" "$dir/data"
exit 0
