#!/usr/bin/env bash
# Runs the client's windows under Xvfb with openbox and a tray host (trayer) against a
# headless OskelServer with a sample organisation (in temporary folders) and writes PNGs
# to docs/screenshots/: at 100 %, and the main window and tray menu again at 200 %.
#   scripts/client-screenshots.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --no-build
for p in xvfb xauth openbox trayer; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$p" >/dev/null
done
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target client_screenshots
mkdir -p docs/screenshots
runtime=$(mktemp -d)
double=$(mktemp -d)
trap 'rm -rf "$runtime" "$double"' EXIT
chmod 700 "$runtime"
run() { # scale, output folder
  XDG_RUNTIME_DIR=$runtime QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$1 xvfb-run -a -s "-screen 0 1280x800x24" \
    bash -c 'openbox & trayer --edge bottom --align right --widthtype pixel --width 120 --heighttype pixel --height 28 &
             sleep 1; "$0" "$1"; kill %1 %2 2>/dev/null || true' build/tests/client/ui/client_screenshots "$2"
}
run 1 "$PWD/docs/screenshots"
run 2 "$double"
cp "$double/client-departments.png" docs/screenshots/client-departments-200.png
cp "$double/client-tray-menu.png" docs/screenshots/client-tray-menu-200.png
cp "$double/client-signed-out.png" docs/screenshots/client-signed-out-200.png
