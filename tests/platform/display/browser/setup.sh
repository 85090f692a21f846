# Sourced by the browser tests' run scripts: checks for Debian's chromium, node and npm, and installs
# playwright-core from this folder's lock file into an npm folder of the build (npm ci, no browser download) when it
# is missing or changed. Several tests may share one npm folder: the install runs under a lock.
#   browser_setup NPM_FOLDER     (sets NODE_PATH)
browser_setup() {
  local npm_dir=${1:?browser_setup NPM_FOLDER}
  local here
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  local chromium=${TESSALY_CHROMIUM:-/usr/bin/chromium}
  if [[ ! -x $chromium ]]; then
    echo "browser tests: $chromium is missing (apt-get install chromium)" >&2
    return 1
  fi
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    echo "browser tests: node and npm are missing (apt-get install nodejs npm)" >&2
    return 1
  fi
  mkdir -p "$npm_dir"
  (
    flock 9
    if ! cmp -s "$here/package-lock.json" "$npm_dir/package-lock.json" ||
       [[ ! -d $npm_dir/node_modules/playwright-core ]]; then
      cp "$here/package.json" "$here/package-lock.json" "$npm_dir/"
      # Everything npm keeps stays in the build folder.
      (cd "$npm_dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm_config_cache="$npm_dir/../npm-cache" \
         npm ci --no-audit --no-fund --ignore-scripts --loglevel=error)
    fi
  ) 9>"$npm_dir/.install-lock"
  export NODE_PATH=$npm_dir/node_modules
}
