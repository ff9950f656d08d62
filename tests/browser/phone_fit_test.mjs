// The page in players' hands, in headless Chromium emulating phones (touch,
// mobile viewport) against the real tavix-server on loopback:
//   - the whole page fits every phone, landscape 640×360 to 932×430 and
//     portrait 360×740 to 412×915, in English and Chinese, in both looks of
//     the pad, on every tab: nothing off screen or cut off by its container,
//     no sideways scroll, every target 44 × 44 CSS px or more;
//   - on a phone 360 px wide the offline status is read whole, unreachable
//     (counting down, with Retry now) and refused (scan the new QR code, no
//     Retry), and every other line the status can say fits its two lines;
//   - the name field says it is the name on the PC (a row in portrait, a
//     button that opens it in landscape);
//   - a drag on the Touchpad shows the left button held while the PC holds it;
//   - the Screen tab, Off, says what each mode does, offers full screen only
//     with a picture, and Quality says which choice is faster, which sharper.
//
//   node --test phone_fit_test.mjs   with TAVIX_SERVER_PROGRAM, TAVIX_VEXLO_LIBRARY
//   and DISPLAY (an Xvfb: Live needs a screen), as phone_test.mjs;
//   TAVIX_PAGE_SCREENSHOTS optional: a folder where the README's landscape
//   picture of the pad is written.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { CHROMIUM, CHROMIUM_ARGS, waitFor, freeUdpPortBlock } from './harness.mjs';

const require = createRequire(import.meta.url);
const { chromium } = require('playwright-core');

const LANDSCAPES = [[640, 360], [667, 375], [740, 360], [844, 390], [915, 412], [932, 430]];
const PORTRAITS = [[360, 740], [390, 844], [412, 915]];
const LOCALES = { en: 'en-US', zh: 'zh-CN' };
const LOOKS = ['gamepad', 'joystick'];
const TABS = ['pad', 'keys', 'touchpad', 'screen'];
const NARROW = [360, 740];

const phone = ([width, height]) => ({ viewport: { width, height }, deviceScaleFactor: 2, hasTouch: true, isMobile: true });
const sizeName = ([width, height]) => `${width}×${height}`;
const ids = (prefix, from, to) => Array.from({ length: to - from + 1 }, (_, k) => `#${prefix}${from + k}`);

// What each tab must show, whole and on screen: the table's rows name them,
// so a control that vanished (display: none passes "nothing off screen")
// is caught too.
const SHOWN = {
  bar: ['#status', '#status-text', '#tab-pad', '#tab-keys', '#tab-touchpad', '#tab-screen'],
  portrait: ['#device-name'],
  landscape: ['#name-menu'],
  pad: {
    gamepad: ['#stick-left', '#stick-right', '#hat', ...ids('button-', 1, 10)],
    joystick: ['#stick-left', '#stick-right', '#hat', '#throttle', ...ids('button-', 1, 12)],
  },
  keys: ['#typing', '#key-ctrl', '#key-shift', '#key-alt', '#key-esc', '#key-tab', '#key-backspace', '#key-enter',
    '#key-left', '#key-up', '#key-down', '#key-right', ...ids('key-f', 1, 12)],
  touchpad: ['#touch-surface', '#touch-left', '#touch-right'],
  screen: {
    off: ['#mode-off', '#snapshot', '#auto-refresh', '#live-toggle', '#stats-toggle', '#screen-hint'],
    live: ['#mode-off', '#snapshot', '#auto-refresh', '#live-toggle', '#stats-toggle', '#live-quality', '#touch-mode', '#screen-full', '#screen-live'],
    refresh: ['#mode-off', '#snapshot', '#auto-refresh', '#live-toggle', '#stats-toggle', '#refresh-interval'],
  },
};

// The status's lines in each language, as the page says them.
const SAYS = {
  en: {
    unreachable: /^PC not reachable · retrying in \d+ s$/,
    refused: /^The PC refused this address: scan its new QR code$/,
    name: 'Name on the PC',
    hint: 'Snapshot: one picture · Refresh: a picture every few seconds · Live: the screen as it moves, Touch to control it',
    quality: ['30 · faster', '50', '80 · sharper'],
  },
  zh: {
    unreachable: /^无法连接电脑 · \d+ 秒后重试$/,
    refused: /^电脑拒绝了此地址：请扫描新的二维码$/,
    name: '电脑上显示的名称',
    hint: '截图：拍一张画面 · 定时刷新：每隔几秒一张 · 实时：画面随电脑变化，打开“触控”可直接操作',
    quality: ['30 · 更快', '50', '80 · 更清晰'],
  },
};

// ---------------------------------------------------------------- the server

class Server {
  constructor() {
    this.folder = fs.mkdtempSync(path.join(os.tmpdir(), `tavix-fit-${process.pid}-`));
    this.config = path.join(this.folder, 'config');
    this.instance = `tavix-fit-${process.pid}`;
    fs.copyFileSync(process.env.TAVIX_SERVER_PROGRAM, path.join(this.folder, 'tavix-server'));
    fs.copyFileSync(process.env.TAVIX_VEXLO_LIBRARY, path.join(this.folder, 'libvexlo.so'));
    fs.chmodSync(path.join(this.folder, 'tavix-server'), 0o755);
    this.webPort = '0';
  }

  env() {
    const env = {};
    for (const [key, value] of Object.entries(process.env)) if (!key.startsWith('TAVIX_')) env[key] = value;
    return Object.assign(env, { XDG_CONFIG_HOME: this.config, TAVIX_INSTANCE: this.instance, TAVIX_WEB_PORT: this.webPort });
  }

  // Starts the server (on the port of the last start, if any: an open page
  // finds it again) and waits for its page address.
  async start() {
    const env = { ...this.env(), TAVIX_DISCOVERY_PORT: String(await freeUdpPortBlock()) };
    this.output = '';
    this.process = spawn(path.join(this.folder, 'tavix-server'), ['--keyboard', 'xtest', '--pointer', 'xtest'],
      { cwd: this.folder, env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.exited = new Promise((resolve) => this.process.once('exit', (code, signal) => resolve({ code, signal })));
    for (const stream of [this.process.stdout, this.process.stderr]) {
      stream.setEncoding('utf8');
      stream.on('data', (piece) => (this.output += piece));
    }
    await this.address(0);
    this.webPort = new URL(this.page).port;
  }

  // The page address printed after output position `from`.
  async address(from) {
    const line = await waitFor('the page address on the server\'s output', () => {
      if (this.process.exitCode !== null) throw new Error(`the server ended:\n${this.output}`);
      return this.output.slice(from).match(/网页控制器地址: (http:\/\/\S+)/);
    });
    const offered = new URL(line[1]);
    offered.hostname = '127.0.0.1';
    this.page = offered.href;
  }

  async stop() {
    if (!this.process) return null;
    if (this.process.exitCode === null && this.process.signalCode === null) this.process.kill('SIGTERM');
    const timer = setTimeout(() => this.process.kill('SIGKILL'), 5000);
    const result = await this.exited;
    clearTimeout(timer);
    this.process = null;
    return result;
  }

  // tavix-server --new-key with the same config folder: the running server
  // refuses the old address at once and prints the new one.
  async newKey() {
    const from = this.output.length;
    execFileSync(path.join(this.folder, 'tavix-server'), ['--new-key'], { env: this.env(), encoding: 'utf8' });
    await this.address(from);
  }

  remove() {
    fs.rmSync(this.folder, { recursive: true, force: true });
  }
}

const server = new Server();
let browser;

before(async () => {
  await server.start();
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS });
});

after(async () => {
  await browser?.close();
  const ended = await server.stop();
  server.remove();
  assert.deepEqual(ended, { code: 0, signal: null }, 'the server did not shut down cleanly');
});

const openContexts = new Set();
afterEach(async () => {
  for (const context of openContexts) await context.close();
  openContexts.clear();
  // A test that stopped the server and failed before starting it again.
  if (!server.process) await server.start();
});

// A phone of `size` with the page open and connected, in `lang`. The text
// messages it sends are kept in window.__sent, those it hears in
// window.__heard.
async function openPhone(size, lang = 'en') {
  const context = await browser.newContext({ ...phone(size), locale: LOCALES[lang] });
  openContexts.add(context);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.errors = errors;
  await page.addInitScript(() => {
    window.__sent = [];
    window.__heard = [];
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) {
      if (typeof data === 'string') window.__sent.push(data);
      return send.call(this, data);
    };
    const Native = window.WebSocket;
    window.WebSocket = class extends Native {
      constructor(...args) {
        super(...args);
        this.addEventListener('message', (event) => {
          if (typeof event.data === 'string') window.__heard.push(event.data);
        });
      }
    };
  });
  await page.goto(server.page);
  // The PC keeps a closed page's place for it a while (10 s): a page opened
  // when four are kept is told so and tries again every 5 s until one frees.
  await page.waitForSelector('#status[data-state="connected"]', { timeout: 40000 }).catch(async (error) => {
    throw new Error(`${error.message}\nthe page says: ${await page.textContent('#status').catch(() => '?')}`);
  });
  assert.equal(await page.getAttribute('html', 'lang'), lang, 'the page speaks the phone\'s language');
  return page;
}

async function closePhone(page) {
  assert.deepEqual(page.errors, [], 'errors on the page');
  openContexts.delete(page.context());
  await page.context().close();
}

// Gives the pad a look as the PC's "pad" message does: the pane's data-mode
// and the buttons' labels (gamepad.js's).
async function showLook(page, look) {
  await page.evaluate(async (look) => {
    const { GAMEPAD_LABELS } = await import('/gamepad.js');
    document.getElementById('pane-pad').dataset.mode = look;
    for (let k = 0; k < 12; k++) document.getElementById(`button-${k + 1}`).textContent = look === 'gamepad' ? GAMEPAD_LABELS[k] : String(k + 1);
  }, look);
}

// ---------------------------------------------------------------- measuring

// Everything wrong with what the phone shows now, as lines: sideways scroll,
// a rendered element outside the screen or cut off by a container that
// clips, a target under 44 × 44 CSS px, a control of `shown` not visible.
// The screen is `width` × `height` as emulated (the page's own window may
// grow with content that does not fit, so it is no measure). Measured once
// the page has drawn twice: a picture refits to its space after a layout.
function problemsNow(page, [width, height], shown) {
  return page.evaluate(async ({ width, height, shown }) => {
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    const problems = [];
    const name = (el) => el.id ? `#${el.id}` : `${el.tagName.toLowerCase()}.${[...el.classList].join('.')}`;
    const scrollWidth = Math.max(document.documentElement.scrollWidth, document.body.scrollWidth);
    if (scrollWidth > width) problems.push(`sideways scroll: ${scrollWidth} px wide`);
    if (scrollX !== 0) problems.push(`scrolled sideways by ${scrollX} px`);
    const rendered = (el) => !el.closest('[hidden]') && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
    const where = (r) => `${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}×${Math.round(r.height)}`;

    for (const el of document.body.querySelectorAll('*')) {
      if (el.matches('option, script') || (el.closest('svg') && !el.matches('svg')) || !rendered(el)) continue;
      const r = el.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      // The screen, narrowed by every container that clips what leaves it.
      let box = { left: 0, top: 0, right: width, bottom: height };
      for (let up = el.parentElement; up && up !== document.documentElement; up = up.parentElement) {
        const style = getComputedStyle(up);
        if (style.overflowX === 'visible' && style.overflowY === 'visible') continue;
        const c = up.getBoundingClientRect();
        box = { left: Math.max(box.left, c.left), top: Math.max(box.top, c.top), right: Math.min(box.right, c.right), bottom: Math.min(box.bottom, c.bottom) };
      }
      if (r.left < box.left - 0.5 || r.top < box.top - 0.5 || r.right > box.right + 0.5 || r.bottom > box.bottom + 0.5) {
        problems.push(`${name(el)} at ${where(r)} is off screen or cut off`);
      }
    }

    const targets = 'button, input, select, [role=tab], [role=radio], label.live-switch, .stick, .hat';
    for (const el of document.querySelectorAll(targets)) {
      if (!rendered(el)) continue;
      // A switch drawn on a checkbox is tapped through its label.
      const target = el.matches('input[type=checkbox]') && el.closest('label') ? el.closest('label') : el;
      const r = target.getBoundingClientRect();
      if (r.width < 43.5 || r.height < 43.5) problems.push(`${name(el)} is a ${Math.round(r.width)}×${Math.round(r.height)} target`);
    }

    for (const selector of shown) {
      const el = document.querySelector(selector);
      if (!el || !rendered(el)) problems.push(`${selector} is not shown`);
    }
    return problems;
  }, { width, height, shown });
}

// What of the status line is not shown: '' when it is all there.
function statusCut(page) {
  return page.evaluate(() => {
    const text = document.getElementById('status-text');
    const cut = text.scrollWidth > text.clientWidth + 1 || text.scrollHeight > text.clientHeight + 1;
    return cut ? `"${text.textContent}" shows ${text.clientWidth}×${text.clientHeight} of ${text.scrollWidth}×${text.scrollHeight}` : '';
  });
}

async function liveFrames(page) {
  return page.$eval('#screen-live', (canvas) => Number(canvas.dataset.liveFrames || 0));
}

// ---------------------------------------------------------------- the table

// Each phone in each language: both looks of the pad on every tab, the
// Screen tab in each of its modes (Off before and after a picture, Live with
// its picture, Refresh), and in landscape the name's panel opened.
for (const size of [...LANDSCAPES, ...PORTRAITS]) {
  for (const lang of Object.keys(LOCALES)) {
    const landscape = size[0] > size[1];
    test(`${sizeName(size)} ${landscape ? 'landscape' : 'portrait'}, ${lang}: every tab in both pad looks fits the screen, with 44 px targets and no sideways scroll`, async () => {
      const page = await openPhone(size, lang);
      // The PC has said which pad it is (the page shows a remembered look
      // until then): no later message changes the look the test gives.
      await page.waitForFunction(() => window.__heard.includes('pad gamepad'));
      const bar = [...SHOWN.bar, ...SHOWN[landscape ? 'landscape' : 'portrait']];
      const problems = [];
      const check = async (what, shown) => {
        for (const problem of await problemsNow(page, size, [...bar, ...shown])) problems.push(`${what}: ${problem}`);
      };

      for (const look of LOOKS) {
        await showLook(page, look);
        for (const tab of TABS) {
          await page.click(`#tab-${tab}`);
          if (tab === 'pad') await check(`${look}, pad`, SHOWN.pad[look]);
          else if (tab !== 'screen') await check(`${look}, ${tab}`, SHOWN[tab]);
          else {
            await check(`${look}, screen off`, SHOWN.screen.off);
            const before = await liveFrames(page);
            await page.click('#live-toggle');
            await waitFor('a Live frame', async () => (await liveFrames(page)) > before, 15000);
            await waitFor('the full-screen button', () => page.isVisible('#screen-full'));
            await check(`${look}, screen live`, SHOWN.screen.live);
            await page.click('#auto-refresh');
            await check(`${look}, screen refresh`, SHOWN.screen.refresh);
            await page.click('#mode-off');
            await check(`${look}, screen off with a picture`, SHOWN.screen.off);
          }
        }
      }

      if (landscape) {
        await page.click('#name-menu');
        await page.waitForSelector('#name-place[data-open="true"]');
        await check('the name\'s panel', ['#device-name', '#name-hint']);
        await page.keyboard.press('Escape');
        await page.waitForSelector('#name-place[data-open="false"]', { state: 'attached' });
      }
      assert.deepEqual(problems, []);
      await closePhone(page);
    });
  }
}

// ---------------------------------------------------------------- the status

test('360 px wide and offline, the status says why in full: unreachable counting down with Retry now, refused with the new QR code and no Retry', async () => {
  const pages = {};
  for (const lang of Object.keys(LOCALES)) pages[lang] = await openPhone(NARROW, lang);

  await server.stop();
  for (const [lang, page] of Object.entries(pages)) {
    await page.waitForSelector('body[data-link="unreachable"]', { timeout: 15000 });
    assert.match(await page.textContent('#status-text'), SAYS[lang].unreachable, lang);
    assert.equal(await statusCut(page), '', `${lang}: the unreachable line is cut`);
    assert.ok(await page.isVisible('#status-retry'), `${lang}: Retry now is offered`);
    assert.deepEqual(await problemsNow(page, NARROW, ['#status-retry']), [], lang);
    // The same bar, offline, on every landscape phone: status, Retry now,
    // the name's button and the tabs in one row that fits.
    for (const size of LANDSCAPES) {
      await page.setViewportSize({ width: size[0], height: size[1] });
      await waitFor('the landscape bar', () => page.isVisible('#name-menu'));
      assert.deepEqual(await problemsNow(page, size, [...SHOWN.bar, '#status-retry', '#name-menu']), [], `${lang}, ${sizeName(size)}`);
    }
    await page.setViewportSize({ width: NARROW[0], height: NARROW[1] });
    await waitFor('the portrait bar', () => page.isVisible('#device-name'));
  }

  // Back: each page is told to retry whenever it waits, rather than after
  // the longest pause its failed attempts have grown to.
  await server.start();
  for (const page of Object.values(pages)) {
    await waitFor('the page connected again', async () => {
      if (await page.getAttribute('#status', 'data-state') === 'connected') return true;
      if (await page.isVisible('#status-retry')) await page.click('#status-retry', { timeout: 1000 }).catch(() => {});
      return false;
    }, 20000);
  }

  await server.newKey();
  for (const [lang, page] of Object.entries(pages)) {
    await page.waitForSelector('#status[data-state="refused"]', { timeout: 15000 });
    assert.match(await page.textContent('#status-text'), SAYS[lang].refused, lang);
    assert.equal(await statusCut(page), '', `${lang}: the refused line is cut`);
    // Only the new address helps: no Retry to tap in vain.
    assert.ok(await page.isHidden('#status-retry'), `${lang}: Retry now offered to a refused page`);
    assert.deepEqual(await problemsNow(page, NARROW, []), [], lang);
  }
  for (const page of Object.values(pages)) await closePhone(page);
});

test('360 px wide, every line the status can say fits its two lines, with Retry now beside it where it is offered', async () => {
  for (const lang of Object.keys(LOCALES)) {
    const page = await openPhone(NARROW, lang);
    // The page's own words, in the states the PC cannot easily be put in
    // here (another phone, four players, another tab): each drawn as
    // status.js draws it, with the longest countdown.
    const cut = await page.evaluate(async () => {
      const { pickTexts } = await import('/texts.js');
      const { text } = pickTexts(navigator.languages);
      const line = document.getElementById('status-text');
      const status = document.getElementById('status');
      const retry = document.getElementById('status-retry');
      const lines = [
        ['connecting', text('connecting'), false],
        ['connected', text('connected', 'Android'), false],
        ['lost', text('lost', 15), true],
        ['unreachable', text('unreachable', 15), true],
        ['busy', text('busy', 15), true],
        ['full', text('full', 15), true],
        ['replaced', text('replaced', 15), true],
        ['refused', text('refused'), false],
        ['refused', text('noToken'), false],
      ];
      const cut = [];
      for (const [state, words, withRetry] of lines) {
        status.dataset.state = state;
        document.body.dataset.link = state; // offline, no Player badge
        line.textContent = words;
        retry.hidden = !withRetry;
        if (line.scrollWidth > line.clientWidth + 1 || line.scrollHeight > line.clientHeight + 1) cut.push(words);
        const r = line.getBoundingClientRect();
        if (r.right > innerWidth || r.left < 0) cut.push(`${words}: off screen`);
      }
      return cut;
    });
    assert.deepEqual(cut, [], lang);
    await closePhone(page);
  }
});

// ---------------------------------------------------------------- the name

test('the name field says it is the name on the PC: a labelled row in portrait, a button that opens it in landscape', async () => {
  for (const lang of Object.keys(LOCALES)) {
    const page = await openPhone(NARROW, lang);
    const field = page.getByRole('textbox', { name: SAYS[lang].name });
    assert.equal(await field.getAttribute('id'), 'device-name');
    assert.ok(await page.getByText(SAYS[lang].name, { exact: true }).isVisible(), `${lang}: the label is shown`);
    assert.ok(await field.isVisible() && await page.isHidden('#name-menu'));

    await page.setViewportSize({ width: 740, height: 360 });
    await waitFor('the landscape bar', () => page.isVisible('#name-menu'));
    assert.ok(await field.isHidden(), `${lang}: the field waits behind its button`);
    assert.equal(await page.getAttribute('#name-menu', 'aria-label'), SAYS[lang].name);
    assert.equal(await page.getAttribute('#name-menu', 'aria-expanded'), 'false');
    await page.click('#name-menu');
    await waitFor('the field, focused', () => page.evaluate(() => document.activeElement?.id === 'device-name'));
    assert.ok(await page.getByText(SAYS[lang].name, { exact: true }).isVisible());
    assert.ok(await page.isVisible('#name-hint'));
    assert.equal(await page.getAttribute('#name-menu', 'aria-expanded'), 'true');
    // Enter closes it, as a tap elsewhere does.
    await page.keyboard.press('Enter');
    await waitFor('the panel closed', () => field.isHidden());
    assert.equal(await page.getAttribute('#name-menu', 'aria-expanded'), 'false');
    await page.click('#name-menu');
    await waitFor('the panel open', () => field.isVisible());
    await page.click('#stick-left');
    await waitFor('the panel closed by a tap elsewhere', () => field.isHidden());
    await closePhone(page);
  }
});

// ---------------------------------------------------------------- the Touchpad

test('a double tap held on the Touchpad drags: the Left button lights while the PC holds the left button, and goes out with it', async () => {
  for (const size of [[390, 844], [740, 360]]) {
    const page = await openPhone(size);
    await page.click('#tab-touchpad');
    const box = await page.locator('#touch-surface').boundingBox();
    const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
    const lit = () => page.evaluate(() => ({
      left: document.getElementById('touch-left').classList.contains('active'),
      surface: document.getElementById('touch-surface').classList.contains('dragging'),
    }));
    // The last word the page gave the PC about the left button.
    const leftButton = () => page.evaluate(() => window.__sent.filter((m) => /^pointer button 1 /.test(m)).at(-1) ?? null);
    const finger = await page.context().newCDPSession(page);
    const touch = (type, points) => finger.send('Input.dispatchTouchEvent', {
      type, touchPoints: points.map(([px, py], id) => ({ x: px, y: py, id, radiusX: 4, radiusY: 4, force: 1 })),
    });

    // A tap, and at once the same finger down again and held.
    await touch('touchStart', [[x, y]]);
    await touch('touchEnd', []);
    await touch('touchStart', [[x, y]]);
    await waitFor('the left button held on the PC', async () => (await leftButton()) === 'pointer button 1 down');
    assert.deepEqual(await lit(), { left: true, surface: true }, `${sizeName(size)}: the hold is not shown`);
    for (let i = 1; i <= 6; i++) await touch('touchMove', [[x + i * 10, y + i * 4]]);
    assert.deepEqual(await lit(), { left: true, surface: true }, `${sizeName(size)}: the hold is not shown while dragging`);
    await touch('touchEnd', []);
    await waitFor('the left button let go on the PC', async () => (await leftButton()) === 'pointer button 1 up');
    assert.deepEqual(await lit(), { left: false, surface: false }, `${sizeName(size)}: the hold outlives the drag`);
    await finger.detach();
    await closePhone(page);
  }
});

// ---------------------------------------------------------------- the Screen tab

test('the Screen tab, Off, says what each mode does; full screen waits for a picture; Quality says which is faster and which sharper', async () => {
  for (const lang of Object.keys(LOCALES)) {
    for (const size of [NARROW, [740, 360]]) {
      const what = `${lang}, ${sizeName(size)}`;
      const page = await openPhone(size, lang);
      await page.click('#tab-screen');
      assert.equal(await page.textContent('#screen-hint'), SAYS[lang].hint, what);
      assert.ok(await page.isVisible('#screen-hint'), `${what}: the modes are not explained`);
      assert.ok(await page.isHidden('#screen-full'), `${what}: full screen offered without a picture`);
      assert.deepEqual(await problemsNow(page, size, ['#screen-hint']), [], what);

      await page.click('#live-toggle');
      assert.ok(await page.isHidden('#screen-hint'), `${what}: the explanation stays beside Live`);
      assert.deepEqual(await page.$$eval('#live-quality option', (options) => options.map((o) => o.textContent)), SAYS[lang].quality, what);
      assert.deepEqual(await page.$$eval('#live-quality option', (options) => options.map((o) => o.value)), ['30', '50', '80']);
      await waitFor('a Live frame', async () => (await liveFrames(page)) > 0, 15000);
      await waitFor('full screen offered with the picture', () => page.isVisible('#screen-full'));

      // Off again: the last picture stays, and with it full screen.
      await page.click('#live-toggle');
      await page.waitForSelector('#screen-hint', { state: 'visible' });
      assert.ok(await page.isVisible('#screen-full'), `${what}: full screen gone with the picture still shown`);
      await closePhone(page);
    }
  }
});

// ---------------------------------------------------------------- the README's picture

test('the README\'s landscape picture of the pad', { skip: !process.env.TAVIX_PAGE_SCREENSHOTS }, async () => {
  const page = await openPhone([844, 390]);
  await page.waitForFunction(() => window.__heard.includes('pad gamepad'));
  await page.evaluate(() => document.activeElement?.blur());
  await page.screenshot({ path: path.join(process.env.TAVIX_PAGE_SCREENSHOTS, 'browser-gamepad-landscape.png') });
  await closePhone(page);
});
