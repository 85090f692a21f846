// What every browser test of the display needs: Debian's chromium launched the same way, a program's output
// followed line by line up to its "Display:" address, a wait for a condition with a reason when it fails, and how
// readable a view is on screen.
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

// The colours a box of the page shows, as drawn: each colour (0xRRGGBB) with its number of pixels, the commonest
// first. The picture is read in a page of its own, so that the page under test is left alone.
async function drawnColours(page, box) {
  const png = await page.screenshot({ clip: box });
  const scratch = await page.context().newPage();
  try {
    return await scratch.evaluate(async (base64) => {
      const image = new Image();
      image.src = `data:image/png;base64,${base64}`;
      await image.decode();
      const canvas = document.createElement('canvas');
      [canvas.width, canvas.height] = [image.width, image.height];
      const pen = canvas.getContext('2d');
      pen.drawImage(image, 0, 0);
      const pixels = pen.getImageData(0, 0, image.width, image.height).data;
      const counts = new Map();
      for (let i = 0; i < pixels.length; i += 4) {
        const key = (pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2];
        counts.set(key, (counts.get(key) || 0) + 1);
      }
      return [...counts].sort((a, b) => b[1] - a[1]);
    }, png.toString('base64'));
  } finally {
    await scratch.close();
  }
}

// How readable a view is where the page shows it: in a screenshot of its box, the contrast of the pixel that stands
// out most against the box's commonest colour (1: nothing to see; 21: black on white).
async function contrastOf(page, locator) {
  const colours = await drawnColours(page, await locator.boundingBox());
  const channel = (c) => ((c / 255) <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
  const luminance = (key) => 0.2126 * channel(key >> 16) + 0.7152 * channel((key >> 8) & 255) +
    0.0722 * channel(key & 255);
  const [[background]] = colours;
  let best = 1;
  for (const [key] of colours) {
    const [light, dark] = [luminance(key), luminance(background)].sort((a, b) => b - a);
    best = Math.max(best, (light + 0.05) / (dark + 0.05));
  }
  return best;
}

// The colour most of a box of the page shows, as drawn (0xRRGGBB).
async function commonestColour(page, box) {
  return (await drawnColours(page, box))[0][0];
}

module.exports = { chromiumPath, chromiumFlags, launchBrowser, followOutput, until, contrastOf, commonestColour };
