#!/usr/bin/env bash
# Builds everything and runs the stress, race and soak suites at full size under Wine, in a
# throw-away prefix and HOME exactly as scripts/test.sh does. Every test run (CI included)
# runs the same suites with a short seed set; this runs their full rounds and sizes.
set -u
export ZORVEK_STRESS=full
exec bash "$(dirname "${BASH_SOURCE[0]}")/test.sh" -L stress "$@"
