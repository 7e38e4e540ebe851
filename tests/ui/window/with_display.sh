#!/bin/sh
# Runs a command on a display: $DISPLAY when it is set, otherwise a private
# Xvfb with openbox on it. JUCE 7 editors die at once on a bare Xvfb (an X
# error from a window-manager property), so the window manager is part of
# the display. Fails, never skips, when no display can be had.
# MARLUME_DISPLAY_SIZE sets the private screen (default 1920x1080x24).
set -u

if [ -n "${DISPLAY:-}" ]; then
    exec "$@"
fi

for tool in Xvfb openbox; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "with_display: $tool is missing and DISPLAY is not set (scripts/setup.sh installs it)" >&2
        exit 1
    fi
done

dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 "${MARLUME_DISPLAY_SIZE:-1920x1080x24}" -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!

tries=0
while [ ! -s "$dir/display" ] && [ "$tries" -lt 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
done
if [ ! -s "$dir/display" ]; then
    echo "with_display: Xvfb did not start" >&2
    cat "$dir/xvfb.log" >&2
    kill "$xvfb" 2>/dev/null
    rm -rf "$dir"
    exit 1
fi

DISPLAY=":$(head -n 1 "$dir/display")"
export DISPLAY
openbox --sm-disable >"$dir/openbox.log" 2>&1 &
wm=$!
sleep 1

"$@"
status=$?

kill "$wm" "$xvfb" 2>/dev/null
wait 2>/dev/null
rm -rf "$dir"
exit "$status"
