#!/usr/bin/env bash
# Renders the four message boxes as the user sees them (Wine, Xvfb, a CJK font) and saves
# them, cut to the box, as docs/*.png. The end-to-end tests take the shots while each box is up.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
shots=$root/build/win32/tests/e2e/screenshots
rm -f "$shots"/*.png
(cd "$root" && xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset win32 -R '^e2e_tests$' >/dev/null)
mkdir -p "$root/docs"
for box in missing-module wrong-version restart-prompt integrity-alarm; do
    [ -f "$shots/$box.png" ] || { echo "no screenshot of the $box box was taken" >&2; exit 1; }
    convert "$shots/$box.png" -trim +repage "$root/docs/$box.png"
    echo "docs/$box.png"
done
