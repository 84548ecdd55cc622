# Shared by the test scripts: messages, what to do about a leg that cannot
# run (skipped with a notice outside CI, a failure with CI=true), and ctest
# with the reasons of the tests it skipped.
say() { printf '\n==> %s\n' "$*"; }
skip_or_fail() {  # what cannot run, why
  if [ "${CI:-false}" = true ]; then
    echo "error: $1 cannot run: $2" >&2
    exit 1
  fi
  say "SKIPPED $1: $2."
  # scripts/test.sh gives the reason in its verdict.
  if [ -n "${MM_SKIP_NOTES:-}" ]; then printf '%s\n' "$2" >>"$MM_SKIP_NOTES"; fi
}
# ctest shows a skipped test as "(Skipped)" alone; the reason is in the
# test's output, which the results file keeps.
run_ctest() {  # seconds, preset, further ctest arguments
  local seconds=$1 preset=$2 status=0 shown=0
  shift 2
  local results="$PWD/build/$preset/Testing/results.xml"
  rm -f "$results"
  timeout "$seconds" ctest --preset "$preset" --output-junit "$results" "$@" || status=$?
  [ ! -f "$results" ] || timeout 5 python3 tools/ctest_skip_reasons.py "$results" || shown=$?
  [ "$status" -ne 0 ] || status=$shown
  return "$status"
}
