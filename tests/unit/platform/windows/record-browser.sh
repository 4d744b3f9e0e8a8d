#!/bin/sh
# Wine's browser setting points here in the opener's test: records the URL it is asked to open,
# beside the test's own wine prefix (the one variable the test and this script both see).
printf '%s' "$1" > "$WINEPREFIX.opened.partial" && mv "$WINEPREFIX.opened.partial" "$WINEPREFIX.opened"
