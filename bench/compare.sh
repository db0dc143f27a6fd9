#!/usr/bin/env bash
# Measures the hot paths next to their references on this machine and prints
# one line per figure: name, ours, reference, ratio, target.
#   bash bench/compare.sh                 Release build in build/, inputs in build/bench-inputs
#   TWK_BENCH_REPETITIONS=9 bash bench/compare.sh
#   TWK_BENCH_CPU=3 bash bench/compare.sh   pin to another core
# Each pair runs interleaved in random order, several repetitions; the table
# shows medians. The OBJ and GLB reads, batch, pack-asset and the upload run as
# whole processes, the two sides alternating. The inputs (about 1 GB) are
# rewritten by the project's own writers on every run.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${TWK_BUILD_DIR:-$root/build}
inputs=${TWK_BENCH_INPUTS:-$build_dir/bench-inputs}
reps=${TWK_BENCH_REPETITIONS:-5}
cpu=${TWK_BENCH_CPU:-1}

echo "== Building Release in $build_dir" >&2
mkdir -p "$build_dir"
TWK_BUILD_DIR="$build_dir" TWK_BUILD_TYPE=Release TWK_SANITIZE=0 TWK_BENCH=ON \
  bash "$root/scripts/setup.sh" >"$build_dir/bench-setup.log" 2>&1 || {
  cat "$build_dir/bench-setup.log" >&2
  exit 1
}
bench="$build_dir/bin/twk_bench"
cli="$build_dir/bin/Tarnwick.CLI"
desk="$build_dir/bin/Tarnwick"

# One core, as the targets are stated; children (sha256sum) inherit it.
pin=()
if command -v taskset >/dev/null; then pin=(taskset -c "$cpu"); fi

echo "== Making inputs in $inputs" >&2
rm -rf "$inputs"
mkdir -p "$inputs"
"${pin[@]}" "$bench" make-inputs "$inputs"

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT

echo "== Running the benchmarks ($reps repetitions each)" >&2
# The OBJ and GLB reads run in fresh processes (report.py): here the heap that
# earlier benchmarks left would decide their ratio.
"${pin[@]}" "$bench" --inputs="$inputs" \
  --benchmark_filter='-(obj_read|glb_read)' \
  --benchmark_repetitions="$reps" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_out="$results/bench.json" --benchmark_out_format=json \
  >"$results/bench.txt" 2>"$results/bench.err" || {
  cat "$results/bench.txt" "$results/bench.err" >&2
  exit 1
}

# Every pair first checked that both sides agree (twk_bench stops otherwise).
grep '^check ' "$results/bench.txt" || true

echo "== Peak memory of reading the OBJ" >&2
/usr/bin/time -v "${pin[@]}" "$bench" read-obj "$inputs/model.obj" \
  >"$results/read-obj.out" 2>"$results/read-obj.time"

echo "== Whole-process rows" >&2
python3 "$root/bench/report.py" \
  --bench-json "$results/bench.json" \
  --read-obj "$results/read-obj.out" "$results/read-obj.time" \
  --cli "$cli" --bench "$bench" --inputs "$inputs" --work "$results" --desk "$desk" \
  --pin "${pin[*]}" --repetitions "$reps"
