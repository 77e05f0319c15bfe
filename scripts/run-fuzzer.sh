#!/usr/bin/env bash
# run-fuzzer.sh PROGRAM SEEDS WORKDIR DEFAULT_SECONDS
# Fuzzes PROGRAM for FUZZ_SECONDS (or DEFAULT_SECONDS) from the seed corpus
# SEEDS, keeping the inputs it learns and any crash in WORKDIR. Prints the
# figures of the run and exits non-zero when it found a fault.
set -uo pipefail

program=$1 seeds=$2 work=$3
seconds=${FUZZ_SECONDS:-$4}
name=$(basename "$program")
mkdir -p "$work/corpus"

"$program" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=8192 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" "$seeds" >"$work/log" 2>&1
status=$?

# The last status line carries coverage and corpus size; final stats the runs.
last=$(grep -E '^#[0-9]+' "$work/log" | tail -n 1)
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
features=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
corpus=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
summary="$name: ${runs:-?} runs in ${seconds}s, cov ${cov:-?}, ft ${features:-?}, corpus ${corpus:-?}"
echo "$summary"
echo "$summary" >"$work/summary"
if [ $status -ne 0 ]; then
  echo "$name found a fault; the log is $work/log:"
  tail -n 60 "$work/log"
fi
exit $status
