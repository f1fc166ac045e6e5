#!/usr/bin/env bash
# Makes (or refreshes) the Wine prefix the Windows tests run in: Chinese dialog fonts, and
# the browser setting pointed at a script that records what it is asked to open.
set -euo pipefail
prefix=$1
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$prefix/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
fi
browser=$prefix/record-browser.sh
cat >"$browser" <<'SCRIPT'
#!/bin/sh
# Stands in for a browser: records the address it was asked to open.
printf '%s\n' "$1" >>"${ZELVAR_BROWSER_LOG:-/tmp/zelvar-browser.log}"
SCRIPT
chmod +x "$browser"
reg() { wine reg add "$@" /f >/dev/null; }
reg 'HKCU\Software\Wine\Fonts\Replacements' /v 'MS Shell Dlg' /d 'WenQuanYi Micro Hei'
reg 'HKCU\Software\Wine\Fonts\Replacements' /v 'MS Shell Dlg 2' /d 'WenQuanYi Micro Hei'
reg 'HKCU\Software\Wine\Fonts\Replacements' /v 'Tahoma' /d 'WenQuanYi Micro Hei'
reg 'HKCU\Software\Wine\WineBrowser' /v 'Browsers' /d "$browser"
# Xvfb has no window manager; unmanaged windows close at once instead of after about 2 s.
reg 'HKCU\Software\Wine\X11 Driver' /v 'Managed' /d 'N'
wineserver -w
