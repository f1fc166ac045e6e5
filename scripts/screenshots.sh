#!/usr/bin/env bash
# Renders the four message boxes as the user sees them (Wine, Xvfb, a CJK font) and saves
# them, cut to the box, as docs/*.png. The end-to-end test e2e_install_folder takes the shots
# while each box is up, with the host run from C:\Program Files\Zelvar\ in the Wine prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
shots=$root/build/win32/tests/e2e/screenshots
rm -f "$shots"/*.png
log=$root/build/win32/screenshots.log
(cd "$root" && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset win32 -R '^e2e_install_folder$') >"$log" 2>&1 ||
    { echo "the screenshot test failed; its output is in $log:" >&2; tail -30 "$log" >&2; exit 1; }
mkdir -p "$root/docs"
for box in missing-module wrong-version restart-prompt integrity-alarm; do
    [ -f "$shots/$box.png" ] || { echo "no screenshot of the $box box was taken" >&2; exit 1; }
    # No time stamps in the file: the same picture gives the same bytes.
    convert "$shots/$box.png" -trim +repage -strip -define png:exclude-chunks=date,time "$root/docs/$box.png"
    echo "docs/$box.png"
done
