// What every browser test of the display needs: Debian's chromium launched the same way, a program's output
// followed line by line up to its "Display:" address, and a wait for a condition with a reason when it fails.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { chromium } = require('playwright-core');

const chromiumPath = process.env.TESSALY_CHROMIUM || '/usr/bin/chromium';
// Without a network, Chromium's own connections (updates, sync, QUIC probes) are refused many at a time.
const chromiumFlags = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// launch() gives the browser a new empty --user-data-dir of its own, removed when it closes.
function launchBrowser() {
  assert.ok(fs.existsSync(chromiumPath), `${chromiumPath} is missing (apt-get install chromium)`);
  return chromium.launch({ executablePath: chromiumPath, args: chromiumFlags });
}

const displayLine = /^Display: (http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]+))$/;

// A started child's output lines, its standard error, its end, and the display address it prints
// ({ url, port, token }; rejected when it ends first).
function followOutput(child, name = 'the program') {
  const run = { child, lines: [], stderr: '', exit: null };
  run.exited = new Promise((resolve) => child.on('exit', (code, signal) => {
    run.exit = { code, signal };
    resolve(run.exit);
  }));
  let buffer = '';
  run.address = new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      buffer += chunk;
      let newline;
      while ((newline = buffer.indexOf('\n')) >= 0) {
        const line = buffer.slice(0, newline);
        buffer = buffer.slice(newline + 1);
        run.lines.push(line);
        const match = displayLine.exec(line);
        if (match) resolve({ url: match[1], port: Number(match[2]), token: match[3] });
      }
    });
    child.stderr.on('data', (chunk) => { run.stderr += chunk; });
    run.exited.then(() => reject(new Error(`${name} ended before it showed its address: ${run.stderr}`)));
  });
  return run;
}

async function until(what, check, timeout = 5000, explain = async () => '') {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    if (await check()) return;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  assert.fail(`timed out waiting for ${what}${await explain()}`);
}

module.exports = { chromiumPath, chromiumFlags, launchBrowser, followOutput, until };
