#!/usr/bin/env bash
# One whole run of quillo with a real window under Xvfb: a data directory installed by
# quillo-cli scan against the logger simulator, quillo started on it, the current measurement
# switched on by a click, the simulator's values checked in the list, the window closed as a
# window manager would, and the exit status 0. Pictures of every page go to OUT.
# Usage: xvfb-session.sh QUILLO QUILLO-CLI LOGGERSIM WMCLOSE SCENARIO OUT
set -euo pipefail
quillo=$1 cli=$2 sim=$3 wmclose=$4 scenario=$5 out=$6
if ! command -v xvfb-run >/dev/null || ! command -v xdotool >/dev/null || ! command -v xauth >/dev/null; then
  echo "xvfb-run, xauth or xdotool missing: skipped"
  exit 77
fi
work=$(mktemp -d)
trap 'kill "${simpid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"

"$sim" "$scenario" >"$work/sim.out" 2>&1 &
simpid=$!
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
port=$(head -n 1 "$work/sim.out")
data="$work/bases"
"$cli" -b "$data" init >/dev/null
"$cli" -b "$data" --port "$port" -BMT --timeout 75 --retries 1 scan --first 1 --last 3 >/dev/null
"$cli" -b "$data" set PortName "$port"
"$cli" -b "$data" set COMPort 1
# The window at the top left, so that the clicks below find the tab and the check box.
mkdir -p "$work/config/ZTR"
printf '[General]\nWINPOSX=0\nWINPOSY=0\nWINSIZEX=644\nWINSIZEY=593\n' >"$work/config/ZTR/quillo.conf"

cat >"$work/session.sh" <<INNER
set -euo pipefail
export XDG_CONFIG_HOME="$work/config" XDG_CONFIG_DIRS=/nonexistent XDG_RUNTIME_DIR="$work"
export QUILLO_SCREENSHOT_DIR="$out" QUILLO_SCREENSHOT_WAIT=values
unset QT_QPA_PLATFORM
"$quillo" -b "$data" -BMT >"$work/quillo.log" 2>&1 &
pid=\$!
win=\$(xdotool search --sync --onlyvisible --name '^Quillo Soft ' | head -n 1)
echo "window \$win"
# What the window manager shows names the product once (a display name set for the application
# is appended by Qt to every title that does not already end with it).
name=\$(xdotool getwindowname "\$win")
echo "title \$name"
[ "\$(grep -o 'Quillo Soft' <<<"\$name" | wc -l)" -eq 1 ] || { echo "the title names the product more than once"; kill \$pid; exit 1; }
# "Current measurement" tab, then its check box.
xdotool mousemove --window "\$win" 60 16 click 1
sleep 0.5
xdotool mousemove --window "\$win" 20 48 click 1
for _ in \$(seq 300); do [ -e "$out/done" ] && break; sleep 0.1; done
[ -e "$out/done" ] || { echo "no pictures"; kill \$pid; exit 1; }
"$wmclose" "\$win"
status=0
wait \$pid || status=\$?
echo "quillo exit status \$status"
exit \$status
INNER
xvfb-run -a -s "-screen 0 1280x800x24" bash "$work/session.sh"
echo "== current values"
cat "$out/current-measurement.txt"
for v in 21.5 18.7 55 -3.2; do
  grep -q -P "\t$v\$" "$out/current-measurement.txt" || { echo "value $v missing"; exit 1; }
done
for page in current-measurement reports configuration-devices configuration-groups configuration-settings info; do
  [ -s "$out/$page.png" ] || { echo "picture $page missing"; exit 1; }
done
# The placement written on the way out shows the closing ran through the controller.
grep -q '^WINSIZEX=' "$work/config/ZTR/quillo.conf"
echo "ok"
