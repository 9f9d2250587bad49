#!/usr/bin/env bash
# `kestrum-cli verify` of the bundled pack against `openssl dgst -sha256` over the same files, in turns,
# round after round; prints each round's wall times and the medians and their ratio.
#   bench/native/run_verify_bench.sh [<build folder>] [rounds]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$here/build}
rounds=${2:-9}
pack="$build/share/kestrum/workloads"
[ -f "$pack/manifest.json" ] || { echo "no pack in $pack" >&2; exit 1; }
cli="$build/bin/kestrum-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
find "$pack" -type f -print0 | sort -z >"$work/files"
echo "pack $pack: $(tr -cd '\0' <"$work/files" | wc -c) files, $(du -shL "$pack" | cut -f1)"
"$cli" verify | tail -1

now() { date +%s.%N; }
v=() o=()
for i in $(seq "$rounds"); do
  t0=$(now); KESTRUM_DATA="$work/data" "$cli" verify >/dev/null; t1=$(now)
  xargs -0 openssl dgst -sha256 <"$work/files" >/dev/null; t2=$(now)
  v+=("$(echo "$t1 - $t0" | bc)") o+=("$(echo "$t2 - $t1" | bc)")
  printf '  round %d: verify %.3f s, openssl dgst %.3f s\n' "$i" "${v[-1]}" "${o[-1]}"
done
med() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mv=$(med "${v[@]}") mo=$(med "${o[@]}")
printf 'median: verify %.3f s, openssl dgst %.3f s, ratio %.2f\n' "$mv" "$mo" "$(echo "$mv / $mo" | bc -l)"
