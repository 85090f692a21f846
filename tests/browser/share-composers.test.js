// The share sheet's composers with the phone's long package list: the social post names the packages with a blank
// after each comma and its lines break between names, never inside one; the mail composer's body, with the keyboard
// up, scrolls until its last line stands above the keyboard.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { Program, text, until } = require('./program');
const { chooseShareActivity, keepProgramLog } = require('./screens');

const program = new Program('share-composers');
after(async () => {
  keepProgramLog(program);
  await program.stop();
});

// The words of a text view that its page wraps over two lines though they would fit on one: the text laid out again
// in a box styled as the text view's own, each word measured where it lands.
function wordsBrokenAcrossLines(textarea) {
  return textarea.evaluate((input) => {
    const style = getComputedStyle(input);
    const box = document.createElement('div');
    for (const property of ['font', 'letterSpacing', 'paddingLeft', 'paddingRight', 'boxSizing', 'whiteSpace',
      'overflowWrap', 'wordBreak', 'lineHeight']) box.style[property] = style[property];
    Object.assign(box.style, { position: 'absolute', visibility: 'hidden', left: '0', top: '0',
      width: `${input.clientWidth}px` });
    box.textContent = input.value;
    document.body.appendChild(box);
    const node = box.firstChild;
    const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const broken = [];
    const range = document.createRange();
    for (const match of input.value.matchAll(/\S+/g)) {
      range.setStart(node, match.index);
      range.setEnd(node, match.index + match[0].length);
      const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
      if (tops.size < 2) continue;
      const alone = document.createElement('span');
      alone.style.whiteSpace = 'pre';
      alone.textContent = match[0];
      box.appendChild(alone);
      const wider = alone.getBoundingClientRect().width > room;
      alone.remove();
      if (!wider) broken.push(match[0]);
    }
    box.remove();
    return broken;
  });
}

// Scrolls a text view with the mouse wheel until the program has it as far down as it goes.
async function scrollToEnd(view) {
  const box = await program.steady(view);
  await program.page.mouse.move(box.x + box.width / 2, box.y + box.height / 4);
  await until('the text view to reach its end', async () => {
    const { properties: p, bounds } = await program.described(view);
    const end = Math.max(0, p.contentSize.height + p.contentInset.bottom - bounds.height);
    if (p.contentOffset.y >= end - 0.5) return true;
    await program.page.mouse.wheel(0, 400);
    return false;
  }, 20000);
  return program.described(view);
}

test('the social post and the mail body read whole', async () => {
  await program.start();
  const { page } = program;
  await program.switchOnAtStart(['Scan Cydia packages']);
  await program.answer(text('NO_PREVIOUS_BACKUP'), text('OK_BUTTON'));
  await program.expectLabel(text('ESTIMATED_SIZE'), 30000);
  // The share button is on the bar of backup mode.
  await program.enterMode(text('BACKUP_TEXT'));
  await program.button(text('DETAILS_LBL')).waitFor({ timeout: 10000 });

  // The post: the names of the packages, a comma and a blank between each two.
  await chooseShareActivity(program, 'Facebook');
  const post = program.view('TextView').first();
  await program.steady(post);
  const posted = (await program.described(post)).properties.text;
  const list = /packages of my [^:]*: (.*)\.$/m.exec(posted);
  assert.ok(list, `the post names the packages: ${posted}`);
  const names = list[1].split(', ');
  assert.ok(names.length > 10, `the phone's many packages are named: ${list[1]}`);
  assert.ok(names.every((name) => name && !name.includes(',')), `each name stands apart: ${list[1]}`);
  await program.shot('facebook-post');
  const textarea = post.locator('textarea');
  assert.deepEqual(await wordsBrokenAcrossLines(textarea), [], 'the lines break between words');
  assert.ok(await textarea.evaluate((input) => input.scrollWidth <= input.clientWidth), 'no line runs off the side');
  await scrollToEnd(post);
  await program.shot('facebook-post-end');
  await program.tap(program.button('Cancel'));
  await post.waitFor({ state: 'detached', timeout: 10000 });

  // The mail: with the keyboard up, the body's end comes above the keyboard.
  await chooseShareActivity(program, 'Mail');
  await program.button('Send').waitFor({ timeout: 15000 });
  const body = program.view('TextView').last();
  const bodyArea = body.locator('textarea');
  await program.tap(bodyArea);
  await until('the keyboard to come', () => page.locator('#keyboard').isVisible());
  const keyboard = await program.steady(page.locator('#keyboard'));
  const described = await scrollToEnd(body);
  const bodyBox = await body.boundingBox();
  // Both in the page's pixels: the keyboard's share of the body is the room it scrolls into.
  const scale = bodyBox.height / described.bounds.height;
  assert.ok(Math.abs(described.properties.contentInset.bottom * scale - (bodyBox.y + bodyBox.height - keyboard.y)) < 2,
    `the part under the keyboard is room to scroll (${JSON.stringify(described.properties.contentInset)})`);
  // The page shows its own last line there: its text scrolled to its end, which lies above the keyboard.
  const shown = await bodyArea.evaluate((input) => {
    const padding = parseFloat(getComputedStyle(input).paddingBottom);
    const box = input.getBoundingClientRect();
    return { atEnd: input.scrollTop >= input.scrollHeight - input.clientHeight - 1,
      textBottom: box.top + input.clientHeight - padding };
  });
  assert.ok(shown.atEnd, 'the body shows the end of its text');
  assert.ok(shown.textBottom <= keyboard.y + 1, `the last line is above the keyboard (${shown.textBottom}, ${keyboard.y})`);
  await program.shot('mail-body-end-keyboard');
  await program.tap(program.button('Cancel'));
  await program.button('Send').waitFor({ state: 'detached', timeout: 10000 });
});
