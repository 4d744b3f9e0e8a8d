#!/usr/bin/env bash
# Installs what is missing, builds the release preset, and opens the shell against the local
# service double: the window shows the startup page, which finds the double ready and moves on
# to the double's dashboard.
#
# The shell runs in the end-to-end sandbox (tests/e2e/sandbox.py): private network, mount and
# PID namespaces where the service host resolves to the double, trusted through a throw-away
# test CA. With DISPLAY set, the window opens on that display (when it is reachable through its
# socket file); otherwise on a virtual display, with a screenshot saved under build/release/run.
# Extra arguments go to the runner, e.g. `--seconds 30` to end the shell after 30 s.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target quorvane-shell -j "$(nproc)"

shell=build/release/quorvane-shell
[ -x "$shell" ] || shell=$(find build/release -name quorvane-shell -type f -perm -u+x | head -n 1)
if [ -z "$shell" ]; then
  echo "run.sh: build/release holds no quorvane-shell program" >&2
  exit 1
fi

args=(run --shell "$shell" --screenshots build/release/run)
if [ -n "${DISPLAY:-}" ]; then
  # Under sudo the user's X cookie is in their home, not root's.
  if [ -z "${XAUTHORITY:-}" ] && [ -n "${SUDO_USER:-}" ]; then
    user_home=$(getent passwd "$SUDO_USER" | cut -d: -f6)
    [ -f "$user_home/.Xauthority" ] && export XAUTHORITY="$user_home/.Xauthority"
  fi
  args+=(--real-display "$DISPLAY")
fi
exec /usr/bin/python3 tests/e2e/sandbox.py "${args[@]}" "$@"
