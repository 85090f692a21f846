#!/usr/bin/env bash
# The display's browser tests (ctest runs them under the "browser" label): installs playwright-core when it is
# missing or changed (setup.sh), then drives Debian's chromium against the sample program with node's test runner.
#   run.sh SAMPLE_PROGRAM WORK_FOLDER
# The screenshot of the sample screen is kept as WORK_FOLDER/artifacts/display-sample.png.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
sample=${1:?usage: run.sh SAMPLE_PROGRAM WORK_FOLDER}
work=${2:?usage: run.sh SAMPLE_PROGRAM WORK_FOLDER}
source "$here/setup.sh"

mkdir -p "$work/artifacts"
browser_setup "$work/npm"
export DISPLAY_SAMPLE=$sample
export DISPLAY_ARTIFACTS=$work/artifacts
export TMPDIR=${TMPDIR:-$work}
cd "$work"
exec node --test --test-concurrency=1 --test-reporter=spec "$here/display.test.js"
