// Players in a real browser (headless Chromium through playwright-core)
// against the real native tavix-server on loopback: each page is told its
// player number and shows it, the Gamepad tab takes the pad's look, a
// rumble from the PC vibrates the phone (or, without navigator.vibrate,
// shakes the tab), and a fifth page is told that four players are there.
//
//   node --test players_test.mjs   with
//   TAVIX_SERVER_PROGRAM, TAVIX_VEXLO_LIBRARY   as for browser_test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { CHROMIUM, CHROMIUM_ARGS, startServer, closePage } from './harness.mjs';

const require = createRequire(import.meta.url);
const { chromium } = require('playwright-core');

const PHONE = { viewport: { width: 412, height: 915 }, deviceScaleFactor: 2, hasTouch: true, isMobile: true };

let server; // { process, output, page, folder, exited }
let context;
let profile;

before(async () => {
  server = await startServer(`tavix-players-${process.pid}`);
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

// A page whose navigator.vibrate calls are recorded (or that has none, as
// on iOS), and whose WebSockets the test can reach to play the PC's part.
async function openPage({ locale = 'en-US', vibrate = true } = {}) {
  const page = await context.newPage();
  await page.addInitScript(({ lang, vibrate }) => {
    Object.defineProperty(navigator, 'languages', { get: () => [lang] });
    window.__vibrations = [];
    if (vibrate) {
      navigator.vibrate = (pattern) => {
        window.__vibrations.push(pattern);
        return true;
      };
    } else {
      delete Navigator.prototype.vibrate;
    }
    const Native = window.WebSocket;
    window.__sockets = [];
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        window.__sockets.push(this);
      }
    };
  }, { lang: locale, vibrate });
  await page.goto(server.page);
  return page;
}

// Hands the page a text message as if the PC had sent it.
function fromThePc(page, text) {
  return page.evaluate((message) => {
    const socket = window.__sockets.at(-1);
    socket.onmessage(new MessageEvent('message', { data: message }));
  }, text);
}

test('two pages show Player 1 and Player 2, each with the Xbox-layout gamepad', async () => {
  const first = await openPage();
  await first.waitForSelector('#player:not([hidden])', { timeout: 10000 });
  assert.equal(await first.textContent('#player'), 'Player 1');
  const second = await openPage({ locale: 'zh-CN' });
  await second.waitForSelector('#player:not([hidden])', { timeout: 10000 });
  assert.equal(await second.textContent('#player'), '玩家 2');
  for (const page of [first, second]) {
    assert.equal(await page.getAttribute('#pane-pad', 'data-mode'), 'gamepad');
    assert.equal(await page.textContent('#button-1'), 'A');
    assert.equal(await page.textContent('#button-4'), 'Y');
    assert.equal(await page.textContent('#button-7'), 'LT');
    assert.equal(await page.isVisible('#throttle'), false);
    // The diamond: Y above A, X left of B.
    const box = async (id) => page.locator(id).boundingBox();
    const [a, b, x, y] = await Promise.all(['#button-1', '#button-2', '#button-3', '#button-4'].map(box));
    assert.ok(y.y < a.y && x.x < b.x, JSON.stringify({ a, b, x, y }));
  }
  // Both keep their places until they go; a third is player 3.
  const third = await openPage();
  await third.waitForSelector('#player:not([hidden])', { timeout: 10000 });
  assert.equal(await third.textContent('#player'), 'Player 3');
  for (const page of [first, second, third]) await closePage(page, server);
});

test('a rumble from the PC vibrates the phone, or shakes the tab where there is no vibration', async () => {
  const page = await openPage();
  await page.waitForSelector('#player:not([hidden])', { timeout: 10000 });
  await fromThePc(page, 'rumble 49152 16384 1000');
  await fromThePc(page, 'rumble 0 0 0');
  assert.deepEqual(await page.evaluate(() => window.__vibrations), [1000, 0]);

  const iphone = await openPage({ vibrate: false });
  await iphone.waitForSelector('#player:not([hidden])', { timeout: 10000 });
  await fromThePc(iphone, 'rumble 65535 0 65535');
  await iphone.waitForSelector('#pane-pad.rumbling', { timeout: 2000 });
  await iphone.waitForSelector('#pane-pad:not(.rumbling)', { timeout: 2000 });
  for (const each of [page, iphone]) await closePage(each, server);
});

test('a fifth page is told that four players are connected', async () => {
  const players = [];
  for (let n = 1; n <= 4; n++) {
    const page = await openPage();
    await page.waitForSelector('#player:not([hidden])', { timeout: 10000 });
    players.push(page);
  }
  const fifth = await openPage();
  await fifth.waitForSelector('#status[data-state="full"]', { timeout: 10000 });
  assert.match(await fifth.textContent('#status-text'), /Four players are connected to this PC/);
  assert.equal(await fifth.isVisible('#player'), false);
  const sixth = await openPage({ locale: 'zh-CN' });
  await sixth.waitForSelector('#status[data-state="full"]', { timeout: 10000 });
  assert.match(await sixth.textContent('#status-text'), /已有四个玩家/);
  // A place set free is taken at the next try.
  await closePage(players.pop(), server);
  await closePage(sixth, server);
  // A tab closed before its goodbye went out has its place kept for 10 s
  // (the PC cannot tell it from a dropped phone); the fifth page tries every 5 s.
  await fifth.waitForSelector('#status[data-state="connected"]', { timeout: 25000 });
  assert.equal(await fifth.textContent('#player'), 'Player 4');
  for (const page of [...players, fifth]) await closePage(page, server);
});
