#!/usr/bin/env bash
# One browser test of the program's own screens (ctest runs each under the "browser" label): installs
# playwright-core when it is missing or changed (shared by every test of the build), then runs the test file with
# node's test runner. The test makes its device, program output and screenshots in WORK_FOLDER.
#   run.sh TEST_FILE WORK_FOLDER        (TESSALY_BUILD_DIR: the build with Tessaly.app and the device's tools)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
test_file=${1:?usage: run.sh TEST_FILE WORK_FOLDER}
work=${2:?usage: run.sh TEST_FILE WORK_FOLDER}
: "${TESSALY_BUILD_DIR:?TESSALY_BUILD_DIR names the build}"
source "$here/../platform/display/browser/setup.sh"

[[ -x $TESSALY_BUILD_DIR/Tessaly.app/Tessaly ]] || { echo "browser tests: build Tessaly first" >&2; exit 1; }
mkdir -p "$work/tmp"
browser_setup "$TESSALY_BUILD_DIR/browser/npm"
export BROWSER_WORK=$work
export TMPDIR=$work/tmp
cd "$work"
exec node --test --test-concurrency=1 --test-reporter=spec "$test_file"
