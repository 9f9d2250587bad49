#!/usr/bin/env bash
# Fetching the bundled pack's components from the loopback component server into a fresh store,
# against curl of the same objects piped through gunzip and sha256sum (three at a time, as the fetcher).
#   bench/components/run_fetch_bench.sh [<build folder>]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
objects="$build/share/kestrum/components"
work=$(mktemp -d)
trap 'kill $server 2>/dev/null || true; rm -rf "$work"' EXIT
/usr/bin/python3 "$here/tests/servers/component_server.py" --root "$objects" --port-file "$work/port" \
  --log "$work/requests.log" --lifetime 600 &
server=$!
while [ ! -s "$work/port" ]; do sleep 0.05; done
url="http://127.0.0.1:$(cat "$work/port")/components"
echo "fetcher:"
for i in 1 2 3; do
  rm -rf "$work/data"
  /usr/bin/time -f "  wall %e s, peak %M kB" "$build/bin/component_fetch_bench" "$url" "$work/data"
done
echo "fetcher, the 3 largest objects only:"
rm -rf "$work/data"
/usr/bin/time -f "  wall %e s, peak %M kB" "$build/bin/component_fetch_bench" "$url" "$work/data" 3
echo "curl | gunzip | sha256sum, 3 at a time:"
for i in 1 2 3; do
  /usr/bin/time -f "  wall %e s" sh -c "ls '$objects' | grep '\.gz\$' | xargs -P3 -I{} sh -c \"curl -s '$url/{}' | gunzip | sha256sum >/dev/null\""
done
echo "kestrum-cli fetch --yes (slim dev build, what this machine's plan needs):"
for i in 1 2 3; do
  rm -rf "$work/cli" "$work/cli.log"
  : >"$work/requests.log"
  env KESTRUM_SLIM=1 KESTRUM_DATA="$work/cli" KESTRUM_COMPONENTS_URL="$url" \
    /usr/bin/time -f "  wall %e s, peak %M kB" "$build/bin/kestrum-cli" --accept-terms fetch --yes >/dev/null 2>"$work/cli.log" \
    || { cat "$work/cli.log"; exit 1; }
  grep "wall" "$work/cli.log"
done
echo "curl | gunzip | sha256sum of the same objects, 3 at a time:"
objs=$(grep -o '"path": "[^"]*"' "$work/requests.log" | sed 's/.*\///; s/"$//' | sort -u)
for i in 1 2 3; do
  /usr/bin/time -f "  wall %e s" sh -c "echo '$objs' | xargs -P3 -I{} sh -c \"curl -s '$url/{}' | gunzip | sha256sum >/dev/null\""
done
