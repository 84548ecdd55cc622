# Shared by the test scripts: messages, and what to do about a leg that
# cannot run (skipped with a notice outside CI, a failure with CI=true).
say() { printf '\n==> %s\n' "$*"; }
skip_or_fail() {  # what cannot run, why
  if [ "${CI:-false}" = true ]; then
    echo "error: $1 cannot run: $2" >&2
    exit 1
  fi
  say "SKIPPED $1: $2."
}
