#!/usr/bin/env bash
# Sets up the machine, builds the demo and starts the sample service and the monitor on this
# desktop. The monitor lives beside its settings in build/demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset demo >/dev/null
cmake --build --preset demo
exec build/demo/tavlo-monitor
