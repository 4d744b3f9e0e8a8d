#!/bin/sh
# Runs a Windows program under wine64 in the prefix WINEPREFIX (a folder of the build's own),
# making the prefix first: once, under a lock, so that tests started side by side wait for it
# rather than each making it. Wine's own messages are off unless WINEDEBUG says otherwise, and
# no Mono or Gecko set-up is asked for. A new prefix shares one copy of wine's own Windows files
# with the build's other prefixes, in QUORVANE_WINE_SHARED_FILES (wine-share-files.sh).
set -eu
: "${WINEPREFIX:?WINEPREFIX names the wine prefix to run in}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES-mscoree,mshtml=}"
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
if [ ! -f "$WINEPREFIX/.made" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.made" ]; then
      "$wine" wineboot --init >/dev/null 2>&1 || true
      "$(dirname "$wine")/wineserver" -w 2>/dev/null || wineserver -w 2>/dev/null || true
      [ -d "$WINEPREFIX/drive_c" ] || { echo "wine-run: could not make the prefix $WINEPREFIX" >&2; exit 1; }
      "$(dirname "$0")/wine-share-files.sh" "$WINEPREFIX" \
        "${QUORVANE_WINE_SHARED_FILES:-$(dirname "$WINEPREFIX")/shared-files}"
      touch "$WINEPREFIX/.made"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec "$wine" "$@"
