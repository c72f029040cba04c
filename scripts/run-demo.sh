#!/usr/bin/env bash
# Sets up the machine, builds the demo and starts the sample service and the monitor on this
# desktop. The demo account's password is empty, so no secret is written anywhere; the sample
# service adds an article shortly after the monitor's first check, so the notice appears about
# two minutes after the start without anything to do. The monitor's folder is build/demo.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset demo >/dev/null
cmake --build --preset demo

folder=build/demo
port=18080
if [ ! -f "$folder/settings.ini" ]; then
    printf '[mail]\naddress=demo@example.com\npwd=\n' >"$folder/settings.ini"
    chmod 600 "$folder/settings.ini"
fi
# Every demo starts from the same page, so an old snapshot would only hide the first article.
rm -f "$folder/tavlo_top.txt"

"$folder/sample-service/tavlo-sample-service" --port "$port" --email demo@example.com \
    --password "" --demo-new-article-after 70 &
service_pid=$!
trap 'kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true' EXIT
sleep 0.5
echo "demo: sample service on http://127.0.0.1:$port (pid $service_pid); starting the monitor"
"$folder/tavlo-monitor"
