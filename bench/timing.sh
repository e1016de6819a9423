# Sourced by the scanner's speed scripts: the build they measure, and the best of several runs.
build=build/default
runs=${RUNS:-3}

# Builds the given targets of the default preset, configuring it first on a fresh tree.
build_targets() {
  [ -f "$build/build.ninja" ] || cmake --preset default >/dev/null
  cmake --build "$build" --target "$@" >/dev/null
}

# Prints the best wall-clock seconds of $runs runs of a command, the least disturbed by whatever
# else the machine is doing; the last run's output goes to $run_output (default: nowhere).
best_of() {
  local best="" start end t
  for _ in $(seq "$runs"); do
    start=$EPOCHREALTIME
    "$@" >"${run_output:-/dev/null}" 2>&1
    end=$EPOCHREALTIME
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
    if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}
