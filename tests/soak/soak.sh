#!/usr/bin/env bash
# Soak test (make soak): the demo network in real time under load and misbehaving clients.
# Usage: tests/soak/soak.sh [seconds]  (default 600; KV_EXE selects the executable).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
exe="${KV_EXE:-$root/build/kelvane-earth}"
exec python3 "$root/tests/soak/soak.py" --exe "$exe" --ini "$root/networks/demo.ini" \
    --seconds "${1:-600}"
