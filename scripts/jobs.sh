# shellcheck shell=bash
# Sourced by every script that builds or runs tests: how many jobs run at once. JOBS sets it for
# the build and the tests alike (for a machine shared with other work); without it, every core.
# It is exported, so that scripts and tests started from here keep to it too.
jobs=${JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "$(basename "$0"): JOBS must be a number of jobs, 1 or more, not '$jobs'" >&2
  exit 2
fi
export JOBS=$jobs
