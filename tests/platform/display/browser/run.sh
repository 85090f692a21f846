#!/usr/bin/env bash
# The display's browser tests (ctest runs them under the "browser" label): installs playwright-core from the lock
# file when it is missing or changed (npm ci, into the build folder, no browser download), then drives Debian's
# chromium against the sample program with node's test runner.
#   run.sh SAMPLE_PROGRAM WORK_FOLDER
# The screenshot of the sample screen is kept as WORK_FOLDER/artifacts/display-sample.png.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
sample=${1:?usage: run.sh SAMPLE_PROGRAM WORK_FOLDER}
work=${2:?usage: run.sh SAMPLE_PROGRAM WORK_FOLDER}
chromium=${TESSALY_CHROMIUM:-/usr/bin/chromium}

if [[ ! -x $chromium ]]; then
  echo "browser tests: $chromium is missing (apt-get install chromium)" >&2
  exit 1
fi
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "browser tests: node and npm are missing (apt-get install nodejs npm)" >&2
  exit 1
fi

mkdir -p "$work/npm" "$work/artifacts"
if ! cmp -s "$here/package-lock.json" "$work/npm/package-lock.json" || [[ ! -d $work/npm/node_modules/playwright-core ]]; then
  cp "$here/package.json" "$here/package-lock.json" "$work/npm/"
  # Everything npm keeps stays in the build folder.
  (cd "$work/npm" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm_config_cache="$work/npm-cache" \
     npm ci --no-audit --no-fund --ignore-scripts --loglevel=error)
fi

export NODE_PATH=$work/npm/node_modules
export DISPLAY_SAMPLE=$sample
export DISPLAY_ARTIFACTS=$work/artifacts
export TMPDIR=${TMPDIR:-$work}
cd "$work"
exec node --test --test-concurrency=1 --test-reporter=spec "$here/display.test.js"
