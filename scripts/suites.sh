# Sourced by scripts/test and scripts/stress: configures and builds one preset's test suites.
# Only the test programs and what they run are built, not the benchmarks. ThreadSanitizer
# runs only the suites whose tests start threads of their own (the others give it nothing
# to look at).

threaded_suites=(core e2e foundations inference kit network platform postprocessing provisioning road sdk)

# build_suites PRESET JOBS [SUITE ...]: configures PRESET into build/PRESET and builds the suites
# named (every suite when none is; ThreadSanitizer only the threaded ones of them), then sets
# `suites_built` to them and `suite_labels` to the ctest arguments that select them (empty:
# every suite). A name that is no suite stops it with status 2.
build_suites() {
  local preset=$1 jobs=$2 all kept suite
  shift 2
  echo "=== ${preset}: configure and build ===" >&2
  cmake --preset "$preset" >/dev/null
  # Every suite is a target "test_<label>" (tests/<label>); each names what it runs as a dependency.
  mapfile -t all < <(ninja -C "build/${preset}" -t targets all \
    | sed -n 's/^test_\([a-z0-9_]*\): phony$/\1/p' | sort -u)
  suites_built=("${all[@]}")
  suite_labels=()
  if [ $# -gt 0 ]; then
    for suite in "$@"; do
      if [[ " ${all[*]} " != *" ${suite} "* ]]; then
        echo "no suite named ${suite}; the suites are: ${all[*]}" >&2
        return 2
      fi
    done
    suites_built=("$@")
    suite_labels=(-L "^($(IFS='|'; echo "${suites_built[*]}"))\$")
  fi
  if [ "$preset" = tsan ]; then
    kept=()
    for suite in "${suites_built[@]}"; do
      [[ " ${threaded_suites[*]} " == *" ${suite} "* ]] && kept+=("$suite")
    done
    suites_built=("${kept[@]}")
    suite_labels=(-L "^($(IFS='|'; echo "${suites_built[*]}"))\$")
  fi
  if [ ${#suites_built[@]} -gt 0 ]; then
    cmake --build --preset "$preset" -j "$jobs" --target "${suites_built[@]/#/test_}"
  fi
}
