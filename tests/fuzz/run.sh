#!/bin/sh
# `make fuzz`: runs every fuzz target of a fuzzing build for a fixed time and prints, per target,
# the executions, the coverage (edges) and the features libFuzzer reached. The corpus of each
# target grows in BUILD/fuzz-corpus/<target>, started from tests/fuzz/seeds/<target> when that
# exists; a crash leaves its input in BUILD/fuzz-artifacts and makes the run fail.
#
#   run.sh BUILD_DIR SECONDS
set -eu

build=$1
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
status=0
summary=""
for target in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$build/fuzz-corpus/$name"
  artifacts="$build/fuzz-artifacts/"
  mkdir -p "$corpus" "$artifacts"
  seeds=""
  if [ -d "$here/seeds/$name" ]; then
    seeds="$here/seeds/$name"
  fi
  log="$build/fuzz-$name.log"
  echo "fuzz: $name for $seconds s"
  # shellcheck disable=SC2086
  if ! "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts" \
      -timeout=10 -rss_limit_mb=2048 "$corpus" $seeds >"$log" 2>&1; then
    echo "fuzz: $name FAILED; its input is in $artifacts, its log in $log" >&2
    tail -n 30 "$log" >&2
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | sed 's/cov: //')
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1 | sed 's/ft: //')
  files=$(find "$corpus" -type f | wc -l)
  summary="$summary$(printf '%-26s %12s %8s %8s %8s' "$name" "${runs:-?}" "${cov:-?}" "${ft:-?}" "$files")
"
done
printf '%-26s %12s %8s %8s %8s\n' target executions edges features corpus
printf '%s' "$summary"
exit $status
