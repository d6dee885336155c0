#!/bin/sh
# Starts the desktop session the input-method tests run in, under $1: a private session bus with the
# accessibility bus switched on, and private HOME and XDG folders, so the input method frameworks the tests
# start there (their configuration, IBus's address file, the dictionaries they learn into) never reach the
# developer's own. The frameworks are started and stopped by the tests; the stop script ends any left over.
set -eu
dir=${1:?state folder}
sh "$(dirname "$0")/session-stop.sh" "$dir"
mkdir -p "$dir/runtime" "$dir/data" "$dir/home" "$dir/config" "$dir/cache" "$dir/frameworks"
chmod 700 "$dir/runtime"
export XDG_RUNTIME_DIR="$dir/runtime" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" \
    XDG_CACHE_HOME="$dir/cache" HOME="$dir/home"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
# The frameworks are D-Bus activatable: a client still asking for one the test has just stopped would have
# the bus start another, outside the test's hands, which then answers for the next test's framework. Here
# their names cannot be activated (the session's own service folder comes first).
mkdir -p "$dir/data/dbus-1/services"
for name in org.fcitx.Fcitx5 org.freedesktop.IBus org.freedesktop.portal.IBus; do
    printf '[D-BUS Service]\nName=%s\nExec=/bin/false\n' "$name" > "$dir/data/dbus-1/services/$name.service"
done
unset AT_SPI_BUS_ADDRESS
dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --fork --print-pid > "$dir/dbus.pid"
env -u DISPLAY setsid /usr/libexec/at-spi-bus-launcher --launch-immediately --a11y=1 \
    > "$dir/launcher.log" 2>&1 &
echo $! > "$dir/launcher.pid"
for _ in $(seq 600); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2> /dev/null | grep -q "boolean true"; then
        dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus \
            org.freedesktop.DBus.Properties.Set string:org.a11y.Status string:IsEnabled variant:boolean:true \
            > /dev/null
        exit 0
    fi
    sleep 0.05
done
echo "the accessibility bus did not come up:" >&2
cat "$dir/launcher.log" >&2
sh "$(dirname "$0")/session-stop.sh" "$dir"
exit 1
