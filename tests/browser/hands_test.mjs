// The page in players' hands, in headless Chromium with real touch input
// (CDP) against the real native tavix-server on loopback: nothing stays held
// when the page goes to the background or falls silent, a turn of the phone
// under a thumb does not swing the stick, renames keep each player's number,
// the pad's look is known before the PC answers, and a page whose file did
// not come loads again by itself.
//
//   node --test hands_test.mjs   with
//   TAVIX_SERVER_PROGRAM, TAVIX_VEXLO_LIBRARY   as for browser_test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { CHROMIUM, CHROMIUM_ARGS, waitFor, startServer, fingers, closePage } from './harness.mjs';

const require = createRequire(import.meta.url);
const { chromium } = require('playwright-core');

const PORTRAIT = { width: 390, height: 844 };
const LANDSCAPE = { width: 844, height: 390 };
const PHONE = { viewport: PORTRAIT, deviceScaleFactor: 2, hasTouch: true, isMobile: true };

let server; // { process, output, page, folder, exited }
let context;
let profile;

before(async () => {
  server = await startServer(`tavix-hands-${process.pid}`);
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tavix-chromium-'));
  context = await chromium.launchPersistentContext(profile, { executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS, ...PHONE });
});

after(async () => {
  await context?.close();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
  if (server) {
    if (server.process.exitCode === null) server.process.kill('SIGTERM');
    const ended = await server.exited;
    fs.rmSync(server.folder, { recursive: true, force: true });
    assert.deepEqual(ended, { code: 0, signal: null }, `the server did not shut down cleanly:\n${server.output.slice(-3000)}`);
  }
});

// What pad 1 was told, from the library's log: [field, value] in order.
function padUpdates() {
  let text = '';
  try {
    text = fs.readFileSync(path.join(server.folder, 'qzvlog.log'), 'latin1');
  } catch {
    return [];
  }
  return [...text.matchAll(/MakeMSG Name (\S+)\s+val:0x([0-9a-f]+)/g)].map((m) => [m[1], parseInt(m[2], 16) << 0]);
}

// The last value pad 1 was told for `field` among `updates`.
function lastValue(updates, field) {
  const found = updates.findLast(([name]) => name === field);
  return found ? found[1] : undefined;
}

async function openPage({ locale = 'en-US', address = server.page } = {}) {
  const page = await context.newPage();
  await page.addInitScript((lang) => Object.defineProperty(navigator, 'languages', { get: () => [lang] }), locale);
  await page.goto(address);
  return page;
}

async function openPlayer(options) {
  const page = await openPage(options);
  await page.waitForSelector('#status[data-state="connected"]', { timeout: 15000 });
  await page.waitForSelector('#player:not([hidden])', { timeout: 10000 });
  return page;
}

async function boxOf(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return { ...box, cx: box.x + box.width / 2, cy: box.y + box.height / 2 };
}

// A thumb on A and another on the left stick, pushed right and up; returns
// the fingers, still down.
async function holdAAndStick(page) {
  const a = await boxOf(page, '#button-1');
  const stick = await boxOf(page, '#stick-left');
  const from = padUpdates().length;
  const hand = await fingers(page);
  const at = [[a.cx, a.cy], [stick.cx + stick.width * 0.3, stick.cy - stick.height * 0.2]];
  await hand.send('touchStart', at);
  await waitFor('A and the stick on the PC', () => {
    const seen = padUpdates().slice(from);
    return lastValue(seen, 'JOY_B_1') === 1 && lastValue(seen, 'JOY_X') > 50 && lastValue(seen, 'JOY_Y') < -20;
  });
  return { hand, at };
}

test('hiding the page lets go of its pad: A up, the stick at rest', async () => {
  const page = await openPlayer();
  await page.click('#tab-pad');
  // The page leaving comes last: it also says goodbye to the PC.
  for (const hide of ['visibilitychange', 'blur', 'pagehide']) {
    const { hand } = await holdAAndStick(page);
    const from = padUpdates().length;
    await page.evaluate((how) => {
      if (how === 'visibilitychange') {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
        document.dispatchEvent(new Event('visibilitychange'));
      } else {
        window.dispatchEvent(new Event(how));
      }
    }, hide);
    await waitFor(`A and the stick let go on ${hide}`, () => {
      const seen = padUpdates().slice(from);
      return lastValue(seen, 'JOY_B_1') === 0 && lastValue(seen, 'JOY_X') === 0 && lastValue(seen, 'JOY_Y') === 0;
    });
    // The page shows nothing held either.
    assert.equal(await page.locator('#button-1.active').count(), 0, hide);
    assert.equal(await page.locator('#stick-left.active').count(), 0, hide);
    await hand.send('touchEnd', []);
    await hand.done();
    if (hide === 'visibilitychange') {
      await page.evaluate(() => {
        delete document.visibilityState;
        document.dispatchEvent(new Event('visibilitychange'));
      });
    }
  }
  await waitFor('the PC told the page left', () => /当前状态: 未连接/.test(server.output));
  await page.close();
});

test('a page that falls silent while holding has its pad let go by the PC; one that keeps talking stays held', async () => {
  const page = await openPlayer();
  await page.click('#tab-pad');
  // Held for three times the PC's limit, the page alive: still held.
  const { hand } = await holdAAndStick(page);
  const from = padUpdates().length;
  const resends = () => padUpdates().slice(from).filter(([name, value]) => name === 'JOY_B_1' && value === 1).length;
  await waitFor('the held state sent again a few times', () => resends() >= 10, 15000);
  assert.equal(padUpdates().slice(from).some(([name, value]) => name === 'JOY_B_1' && value === 0), false, 'A let go while the page talked');

  // The page's script stopped (a phone locked with the page open, its tab
  // frozen): its WebSocket stays open and says nothing. The PC lets go by
  // itself.
  const frozenAt = padUpdates().length;
  const startedAt = Date.now();
  await hand.session.send('Debugger.enable');
  await hand.session.send('Debugger.pause');
  await waitFor('the PC letting go of A and the stick', () => {
    const seen = padUpdates().slice(frozenAt);
    return lastValue(seen, 'JOY_B_1') === 0 && lastValue(seen, 'JOY_X') === 0 && lastValue(seen, 'JOY_Y') === 0;
  }, 15000);
  const took = Date.now() - startedAt;
  assert.ok(took >= 1000, `let go after ${took} ms: the PC waits for silence`);
  await hand.session.send('Debugger.resume');
  await hand.send('touchEnd', []);
  await hand.done();
  await closePage(page, server);
});

test('turning the phone with a thumb on the stick keeps the stick where it was', async () => {
  const page = await openPlayer();
  await page.click('#tab-pad');
  const stick = await boxOf(page, '#stick-left');
  const from = padUpdates().length;
  const hand = await fingers(page);
  // A little up: y about -51.
  await hand.send('touchStart', [[stick.cx, stick.cy - stick.height * 0.2]]);
  await waitFor('the stick a little up', () => {
    const y = lastValue(padUpdates().slice(from), 'JOY_Y');
    return y !== undefined && y < -40 && y > -60;
  });
  const held = lastValue(padUpdates().slice(from), 'JOY_Y');
  await page.setViewportSize(LANDSCAPE);
  await page.waitForFunction(() => innerWidth > innerHeight);
  const turned = await boxOf(page, '#stick-left');
  // The thumb's first moves in the new layout, a pixel at a time.
  const afterTurn = padUpdates().length;
  const ys = () => padUpdates().slice(afterTurn).filter(([name]) => name === 'JOY_Y').map(([, value]) => value);
  for (const dy of [0, 2, 4, 6]) await hand.send('touchMove', [[turned.cx, turned.cy + dy]]);
  // The moves are a few pixels down from where the thumb was after the turn:
  // the stick comes a little back towards the centre, and never swings.
  await waitFor('a move after the turn on the PC', () => ys().length > 0);
  for (const y of ys()) assert.ok(y >= held && y - held <= 15, `the stick jumped from ${held} to ${y}: ${ys()}`);
  await hand.send('touchEnd', []);
  await hand.done();
  await waitFor('the stick back at rest', () => lastValue(padUpdates(), 'JOY_Y') === 0);
  await page.setViewportSize(PORTRAIT);
  await closePage(page, server);
});

test('ten renames with two players: each keeps its number and its connection', async () => {
  const first = await openPlayer();
  const second = await openPlayer({ locale: 'zh-CN' });
  const numbers = [await first.textContent('#player'), await second.textContent('#player')];
  assert.match(numbers[0], /^Player [1-4]$/);
  assert.match(numbers[1], /^玩家 [1-4]$/);
  const joinsBefore = server.output.split('网页客户端接入').length;
  for (let round = 1; round <= 10; round++) {
    for (const [page, name] of [[first, `Ann ${round}`], [second, `小明 ${round}`]]) {
      const from = server.output.length;
      await page.fill('#device-name', name);
      await page.press('#device-name', 'Enter');
      await waitFor(`"${name}" on the PC`, () => server.output.slice(from).includes(`当前状态: 已连接到${name}`));
      assert.match(await page.textContent('#status-text'), new RegExp(name));
    }
    assert.equal(await first.textContent('#player'), numbers[0], `round ${round}`);
    assert.equal(await second.textContent('#player'), numbers[1], `round ${round}`);
  }
  assert.equal(server.output.split('网页客户端接入').length, joinsBefore, 'a rename connected again');
  // The browser keeps the last name given, for the next page it opens.
  assert.equal(await first.evaluate(() => localStorage.getItem('tavix.deviceName')), '小明 10');
  for (const page of [first, second]) await closePage(page, server);
});

// The page says goodbye as it goes (pagehide, as a tab closes or the page
// is left). Whether the browser still sends it out before it tears the tab
// down is the browser's race, so the page goes away in two steps here.
test('a page that leaves gives its player up at once; the next page takes that number', async () => {
  const stays = await openPlayer();
  const leaving = await openPlayer();
  const number = await leaving.textContent('#player');
  const from = server.output.length;
  await leaving.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false })));
  await waitFor('the PC told the page left', () => /当前状态: 未连接/.test(server.output.slice(from)));
  await leaving.close();
  const next = await openPlayer();
  assert.equal(await next.textContent('#player'), number);
  for (const page of [stays, next]) await closePage(page, server);
});

test('before the PC answers, the Gamepad tab shows the pad the page saw last, not the joystick', async () => {
  // A stale key: the PC never says which pad this page drives.
  const stale = new URL(server.page);
  stale.searchParams.set('t', '0'.repeat(32));
  const page = await context.newPage();
  const html = await (await context.request.get(server.page)).text();
  const isStalePage = (url) => url.pathname === '/' && url.searchParams.get('t') === stale.searchParams.get('t');
  await page.route(isStalePage, (route) =>
    route.fulfill({ status: 200, contentType: 'text/html', body: html }));
  for (const [remembered, shown, label] of [[null, 'gamepad', 'A'], ['joystick', 'joystick', '1'], ['gamepad', 'gamepad', 'A']]) {
    await page.goto(stale.href);
    await page.evaluate((kind) => (kind ? localStorage.setItem('tavix.padKind', kind) : localStorage.removeItem('tavix.padKind')), remembered);
    await page.reload();
    await page.waitForSelector('#status[data-state="refused"]', { timeout: 20000 });
    assert.equal(await page.getAttribute('#pane-pad', 'data-mode'), shown, String(remembered));
    assert.equal(await page.textContent('#button-1'), label, String(remembered));
  }
  await page.evaluate(() => localStorage.removeItem('tavix.padKind'));
  await page.close();
});

test('a page whose script did not come says so and loads again by itself', async () => {
  const page = await context.newPage();
  let failures = 0;
  await page.route('**/pad.js', (route) => {
    if (failures++ === 0) return route.abort('connectionreset');
    return route.continue();
  });
  await page.goto(server.page);
  await page.waitForFunction(() => /did not load completely/.test(document.getElementById('status-text').textContent), null, { timeout: 10000 });
  await page.waitForSelector('#status[data-state="connected"]', { timeout: 20000 });
  assert.equal(failures, 2);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('tavix.loadTries')), null, 'the count of tries starts afresh');
  await closePage(page, server);
});
