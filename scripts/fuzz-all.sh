#!/usr/bin/env bash
# Runs every libFuzzer target of the fuzz preset for a chosen time, each on its seeds and on
# its growing corpus in build/fuzz/corpus/<target>/. Inputs that crash a target are kept in
# build/fuzz/findings/<target>/; the script fails when any target found one.
#
#   scripts/fuzz-all.sh [--seconds N] [--jobs N] [--build] [TARGET...]
#
# --seconds: time per target (default 60); --jobs: targets at once (default 4, run with nice);
# --build: configure and build the fuzz preset first. TARGET names (fuzz_ipp_reply, ...) pick
# some targets; without them all run.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

seconds=60
jobs=4
build=0
picked=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --build) build=1; shift ;;
    *) picked+=("$1"); shift ;;
  esac
done

if [ "$build" -eq 1 ]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
fi

list="build/fuzz/fuzz/targets.tsv"
[ -f "$list" ] || { echo "no $list: build the fuzz preset first (--build)" >&2; exit 2; }

run_one() {
  local name="$1" exe="$2"; shift 2
  local corpus="build/fuzz/corpus/$name" findings="build/fuzz/findings/$name" log="build/fuzz/logs/$name.log"
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  # New inputs go to the first folder only; the seed folders are read.
  if nice -n 10 "$exe" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$corpus" "$@" >"$log" 2>&1; then
    echo "ok     $name: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs"
  else
    echo "FAILED $name (log $log, inputs in $findings/):"
    grep -E "ERROR|SUMMARY|Test unit written" "$log" | head -5
    return 1
  fi
}
status=0
running=0
while IFS=$'\t' read -r -a fields; do
  [ "${#fields[@]}" -ge 2 ] || continue
  if [ "${#picked[@]}" -gt 0 ] && ! printf '%s\n' "${picked[@]}" | grep -qx "${fields[0]}"; then continue; fi
  run_one "${fields[@]}" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done <"$list"
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
exit "$status"
