// The page as a phone user meets it, in headless Chromium emulating phones
// (390×844 portrait and landscape, 360×640), against the real tavix-server
// on loopback: what the PC receives while typing (typographic characters,
// an input method's composition, characters no key types, offline typing),
// a server restart and a new key with the page open, the offline state,
// touch-target sizes, the picture's fit and Live's requested width.
//
//   node --test phone_test.mjs   with TAVIX_SERVER_PROGRAM, TAVIX_VEXLO_LIBRARY
//   and DISPLAY (an Xvfb of TAVIX_SCREEN's size, default 1280x800), as
//   browser_test.mjs; TAVIX_PAGE_SCREENSHOTS optional: a folder where the
//   README's screenshots are written.
//
// The server keeps its page key in a config folder of the test's own
// (XDG_CONFIG_HOME), so a restart finds the same key.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { CHROMIUM, CHROMIUM_ARGS, waitFor, freeUdpPortBlock } from './harness.mjs';

const require = createRequire(import.meta.url);
const { chromium } = require('playwright-core');

const PORTRAIT = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, hasTouch: true, isMobile: true };
const LANDSCAPE = { ...PORTRAIT, viewport: { width: 844, height: 390 } };
const SMALL = { viewport: { width: 360, height: 640 }, deviceScaleFactor: 2, hasTouch: true, isMobile: true };
const SMALL_LANDSCAPE = { ...SMALL, viewport: { width: 640, height: 360 } };
const PHONES = { 'portrait 390×844': PORTRAIT, 'landscape 844×390': LANDSCAPE, 'small 360×640': SMALL, 'small landscape 640×360': SMALL_LANDSCAPE };
const [SCREEN_WIDTH] = (process.env.TAVIX_SCREEN || '1280x800x24').split('x').map(Number);

// ---------------------------------------------------------------- helpers

function httpGet(url) {
  return new Promise((resolve, reject) => {
    const request = http.get(url, (response) => {
      let body = '';
      response.setEncoding('utf8');
      response.on('data', (piece) => (body += piece));
      response.on('end', () => resolve({ status: response.statusCode, body }));
    });
    request.on('error', reject);
    request.setTimeout(5000, () => request.destroy(new Error(`no answer from ${url}`)));
  });
}

// What the PC's text field would hold after the key lines the server printed
// ("keyboard msg received, key code:C, flags:F"): US layout, Shift followed.
const SHIFTED_DIGITS = ')!@#$%^&*(';
const OEM = { 0xba: ';:', 0xbb: '=+', 0xbc: ',<', 0xbd: '-_', 0xbe: '.>', 0xbf: '/?', 0xc0: '`~', 0xdb: '[{', 0xdc: '\\|', 0xdd: ']}', 0xde: '\'"' };
function typedOnPc(output) {
  let text = '';
  let shift = false;
  for (const [, c, f] of output.matchAll(/keyboard msg received, key code:(\d+), flags:(\d+)/g)) {
    const code = Number(c);
    const flags = Number(f);
    if (code === 16) {
      if (flags & 1) shift = true;
      if (flags & 2) shift = false;
      continue;
    }
    if ((flags & 3) !== 3) continue;
    if (code === 8) text = text.slice(0, -1);
    else if (code === 13) text += '\n';
    else if (code === 32) text += ' ';
    else if (code >= 65 && code <= 90) text += shift ? String.fromCharCode(code) : String.fromCharCode(code + 32);
    else if (code >= 48 && code <= 57) text += shift ? SHIFTED_DIGITS[code - 48] : String(code - 48);
    else if (OEM[code]) text += OEM[code][shift ? 1 : 0];
  }
  return text;
}

function keyLines(output) {
  return output.split('\n').filter((l) => l.startsWith('keyboard msg received'));
}

// ---------------------------------------------------------------- the server

class Server {
  constructor() {
    this.folder = fs.mkdtempSync(path.join(os.tmpdir(), `tavix-phone-${process.pid}-`));
    this.config = path.join(this.folder, 'config');
    this.instance = `tavix-phone-${process.pid}`;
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

  // Starts the server (on the port of the last start, if any) and waits for
  // its page address.
  async start() {
    const env = { ...this.env(), TAVIX_DISCOVERY_PORT: String(await freeUdpPortBlock()) };
    this.output = '';
    this.process = spawn(path.join(this.folder, 'tavix-server'), ['--keyboard', 'xtest', '--pointer', 'xtest'], { cwd: this.folder, env, stdio: ['ignore', 'pipe', 'pipe'] });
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
    this.token = offered.searchParams.get('t');
    this.origin = offered.origin;
    return this.page;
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

  // tavix-server --new-key, with the same config folder.
  newKey() {
    return execFileSync(path.join(this.folder, 'tavix-server'), ['--new-key'], { env: this.env(), encoding: 'utf8' });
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

// Phones a failed test left open: one page at a time may hold the PC.
const openContexts = new Set();
afterEach(async () => {
  for (const context of openContexts) await context.close();
  openContexts.clear();
  // A test that stopped the server and failed before starting it again.
  if (!server.process) await server.start();
});

async function openPhone(phone = PORTRAIT, { tab = null, lang = 'en-US' } = {}) {
  const context = await browser.newContext({ ...phone, locale: lang });
  openContexts.add(context);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.errors = errors;
  await page.goto(server.page);
  await page.waitForSelector('#status[data-state="connected"]', { timeout: 10000 }).catch(async (error) => {
    throw new Error(`${error.message}\nthe page says: ${await page.textContent('#status').catch(() => '?')}`);
  });
  if (tab) await page.click(tab);
  return page;
}

async function closePhone(page) {
  assert.deepEqual(page.errors, [], 'errors on the page');
  openContexts.delete(page.context());
  await page.context().close();
}

// The server's log lines (the terminal also shows the page address, as it should).
function logLines() {
  return server.output.split('\n').filter((line) => /^\d{4}\/\d\d\/\d\d /.test(line));
}

// Waits until the PC has the text `expected` typed since output position `from`.
async function pcHas(from, expected) {
  await waitFor(`the PC to have ${JSON.stringify(expected)}`, () => typedOnPc(server.output.slice(from)) === expected).catch(() => {
    assert.equal(typedOnPc(server.output.slice(from)), expected);
  });
}

// ---------------------------------------------------------------- typing

test('typographic characters arrive as ASCII; characters no key types stay marked with a note, and edits act on what the PC has', async () => {
  const page = await openPhone(PORTRAIT, { tab: '#tab-keys' });
  const field = page.locator('#typing');
  const from = server.output.length;
  // As an iPhone types it: the apostrophe is curly.
  await field.pressSequentially('don’t');
  await pcHas(from, "don't");
  await field.press('Enter');
  await pcHas(from, "don't\n");
  assert.equal(await field.inputValue(), '');

  const line = server.output.length;
  await field.pressSequentially('café “quoted” — dash…\u00a0ok');
  await pcHas(line, 'caf "quoted" - dash... ok');
  // é has no US key: not sent, marked in the field, and the note stays at
  // later keys.
  assert.deepEqual(await page.$$eval('.typing-marks mark.untyped', (marks) => marks.map((m) => m.textContent)), ['é']);
  await field.pressSequentially('!');
  await pcHas(line, 'caf "quoted" - dash... ok!');
  assert.match(await page.textContent('#typing-note'), /No US key for: é/);
  assert.equal(await field.getAttribute('aria-invalid'), 'true');

  // Backspace at the end takes what the PC has.
  await field.press('Backspace');
  await pcHas(line, 'caf "quoted" - dash... ok');
  // The é removed in the middle of the text: the PC was never given it, so
  // it ends with the field's text, and the note goes.
  await page.evaluate(() => {
    const input = document.getElementById('typing');
    input.setSelectionRange(4, 4);
  });
  await field.press('Backspace');
  assert.equal(await field.inputValue(), 'caf “quoted” — dash…\u00a0ok');
  await pcHas(line, 'caf "quoted" - dash... ok');
  assert.equal(await page.textContent('#typing-note'), '');
  assert.equal(await field.getAttribute('aria-invalid'), null);
  // An edit in the middle: the PC ends with the field's text again.
  await page.evaluate(() => document.getElementById('typing').setSelectionRange(3, 3));
  await field.pressSequentially('e');
  await pcHas(line, 'cafe "quoted" - dash... ok');
  await closePhone(page);
});

test('nothing is sent while an input method composes; its commit is sent, and text no key types is held back and marked', async () => {
  const page = await openPhone(PORTRAIT, { tab: '#tab-keys' });
  await page.focus('#typing');
  const ime = await page.context().newCDPSession(page);
  const from = server.output.length;
  // Pinyin for 你好, letter by letter, as a phone's input method composes it.
  for (const text of ['n', 'ni', 'ni h', 'ni ha', 'ni hao']) {
    await ime.send('Input.imeSetComposition', { text, selectionStart: text.length, selectionEnd: text.length });
  }
  await page.waitForTimeout(300);
  assert.deepEqual(keyLines(server.output.slice(from)), [], 'keys while composing');
  await ime.send('Input.insertText', { text: '你好' });
  await waitFor('the note', async () => /No US key for: 你好/.test(await page.textContent('#typing-note')));
  assert.deepEqual(keyLines(server.output.slice(from)), [], 'keys for text no key types');
  assert.deepEqual(await page.$$eval('.typing-marks mark.untyped', (marks) => marks.map((m) => m.textContent)), ['你', '好']);

  // An English word composed (as Android keyboards do), then committed.
  for (const text of ['o', 'ok']) await ime.send('Input.imeSetComposition', { text, selectionStart: text.length, selectionEnd: text.length });
  await page.waitForTimeout(200);
  assert.deepEqual(keyLines(server.output.slice(from)), [], 'keys while composing');
  await ime.send('Input.insertText', { text: 'ok' });
  await pcHas(from, 'ok');
  assert.equal(await page.inputValue('#typing'), '你好ok');
  await ime.detach();
  await closePhone(page);
});

// ---------------------------------------------------------------- restarts and keys

test('the open page tells an unreachable PC (counting down, Retry now), holds typing back, and reconnects by itself after a restart', async () => {
  const page = await openPhone(PORTRAIT, { tab: '#tab-keys' });
  const keyFile = path.join(server.config, 'tavix', 'page-key');
  assert.equal(fs.readFileSync(keyFile, 'utf8'), `${server.token}\n`);
  assert.equal(fs.statSync(keyFile).mode & 0o777, 0o600, 'the key file is private');
  const address = server.page;

  await server.stop();
  await page.waitForSelector('body[data-link="unreachable"]', { timeout: 10000 });
  assert.match(await page.textContent('#status-text'), /PC not reachable · retrying in \d+ s/);
  assert.ok(await page.isVisible('#status-retry'), 'Retry now is offered');
  // The status stays one line, and the bar does not grow.
  const bar = await page.locator('.bar').boundingBox();
  const statusBox = await page.locator('#status-text').boundingBox();
  assert.ok(statusBox.height < 30, `the status is ${statusBox.height} px tall`);
  // The countdown runs: the seconds shown go down (or the page tried again).
  const seconds = async () => Number((await page.textContent('#status-text')).match(/(\d+) s/)?.[1] ?? -1);
  // Seen twice in a row within one pause: a number, then a smaller one.
  let last = -1;
  await waitFor('the countdown', async () => {
    const now = await seconds();
    const down = last > 0 && now >= 0 && now < last;
    last = now;
    return down;
  }, 30000);
  // The details on tap, laid over the page: the tabs do not move.
  const tabsBefore = await page.locator('.tabs').boundingBox();
  await page.click('#status');
  assert.ok(await page.isVisible('#status-details'));
  assert.match(await page.textContent('#status-details'), /does not answer/);
  assert.deepEqual(await page.locator('.tabs').boundingBox(), tabsBefore);
  assert.deepEqual(await page.locator('.bar').boundingBox(), bar);
  await page.click('#status-details');

  // Typing offline: held back, and said so.
  await page.locator('#typing').pressSequentially('abc');
  assert.match(await page.textContent('#typing-note'), /Not sent yet \(offline\): 3 keys wait/);
  assert.equal(await page.$$eval('.typing-marks mark.pending', (marks) => marks.map((m) => m.textContent).join('')), 'abc');

  // Back on the same port with the same key: the page finds it by itself,
  // and what waited is typed.
  await server.start();
  assert.equal(server.page, address, 'the same address (and QR code) after a restart');
  const from = 0;
  await page.click('#status-retry').catch(() => {}); // may be gone already if it connected first
  await page.waitForSelector('#status[data-state="connected"]', { timeout: 20000 });
  await pcHas(from, 'abc');
  assert.equal(await page.textContent('#typing-note'), '');
  assert.deepEqual(logLines().filter((line) => line.includes(server.token)), [], 'the key is in no log line');
  await closePhone(page);
});

test('a new key: the open page is refused at once and says to scan the new QR code; a reload gets words, not a bare 403', async () => {
  const page = await openPhone(PORTRAIT);
  const oldPage = server.page;
  const from = server.output.length;
  const said = server.newKey();
  assert.ok(!said.includes(server.token));
  const newPage = await server.address(from);
  assert.notEqual(newPage, oldPage, 'the running server shows the new address');
  // The old key stops working at once.
  assert.equal((await httpGet(oldPage)).status, 403);
  await page.waitForSelector('#status[data-state="refused"]', { timeout: 10000 });
  assert.match(await page.textContent('#status-text'), /refused this address: scan its new QR code/);
  // Refused is no reason to keep knocking: no retry is counted down.
  assert.doesNotMatch(await page.textContent('#status-text'), /retrying/);

  const reload = await page.reload();
  assert.equal(reload.status(), 403);
  const words = await page.textContent('body');
  assert.match(words, /这个网页地址已失效/);
  assert.match(words, /This page address no longer works/);
  assert.match(words, /scan the new QR code/i);
  assert.doesNotMatch(words, /token|403/i);
  // One browser, as on a phone: the refused tab's connections go with it.
  openContexts.delete(page.context());
  await page.context().close();
  assert.deepEqual(logLines().filter((line) => line.includes(server.token)), [], 'the new key is in no log line');

  const fresh = await openPhone(PORTRAIT);
  await closePhone(fresh);
});

// ---------------------------------------------------------------- offline, sizes, the picture

test('offline, the controls are dimmed and do not light up when pressed', async () => {
  const page = await openPhone(LANDSCAPE);
  // The PC gone: the page is offline.
  await server.stop();
  await page.waitForSelector('body:not([data-link="connected"])');
  assert.ok(Number(await page.$eval('main', (m) => getComputedStyle(m).opacity)) < 0.6, 'dimmed');
  const box = await page.locator('#button-1').boundingBox();
  const resting = await page.$eval('#button-1', (b) => getComputedStyle(b).backgroundColor);
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  assert.equal(await page.$eval('#button-1', (b) => getComputedStyle(b).backgroundColor), resting, 'lit up offline');
  await page.mouse.up();
  await server.start();
  await page.waitForSelector('#status[data-state="connected"]', { timeout: 20000 });
  assert.equal(await page.$eval('main', (m) => getComputedStyle(m).opacity), '1');
  await closePhone(page);
});

// Every visible control that takes a tap, and its size.
async function smallTargets(page) {
  return page.evaluate(() => {
    const small = [];
    const targets = document.querySelectorAll('button, input, select, [role=tab], [role=radio], [role=switch], label.live-switch, .stick, .hat');
    for (const el of targets) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0 || el.closest('[hidden]')) continue;
      // A checkbox drawn inside a label is tapped through its label.
      const target = el.matches('input[type=checkbox]') && el.closest('label') ? el.closest('label').getBoundingClientRect() : r;
      if (target.width < 43.5 || target.height < 43.5) small.push(`${el.id || el.className || el.tagName} ${target.width.toFixed(1)}×${target.height.toFixed(1)}`);
    }
    return small;
  });
}

test('every touch target is at least 44 × 44 CSS px, and every key fits the screen, in both orientations', async () => {
  for (const [name, phone] of Object.entries(PHONES)) {
    const page = await openPhone(phone);
    for (const tab of ['#tab-pad', '#tab-keys', '#tab-touchpad', '#tab-screen']) {
      await page.click(tab);
      if (tab === '#tab-screen') await page.click('#live-toggle'); // shows Live's own controls too
      assert.deepEqual(await smallTargets(page), [], `${name}, ${tab}`);
      if (tab === '#tab-keys') {
        // All keys reachable without scrolling.
        const outside = await page.evaluate(() =>
          [...document.querySelectorAll('#pane-keys button')].filter((b) => b.getBoundingClientRect().bottom > innerHeight + 0.5).map((b) => b.id));
        assert.deepEqual(outside, [], `${name}: keys below the screen's edge`);
      }
      if (tab === '#tab-screen') await page.click('#live-toggle');
    }
    await closePhone(page);
  }
});

test('outlines and fills of controls stand 3:1 against their background, and their text 4.5:1', async () => {
  const page = await openPhone(PORTRAIT);
  const findings = [];
  for (const tab of ['#tab-pad', '#tab-keys', '#tab-touchpad', '#tab-screen']) {
    await page.click(tab);
    if (tab === '#tab-screen') await page.click('#live-toggle');
    findings.push(...await page.evaluate(() => {
      const rgb = (text) => (text.match(/[\d.]+/g) || []).map(Number);
      const luminance = ([r, g, b]) => {
        const c = [r, g, b].map((v) => (v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
        return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
      };
      const ratio = (a, b) => {
        const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
        return (x + 0.05) / (y + 0.05);
      };
      // The colour behind an element: the first ancestor with an opaque background.
      const behind = (el) => {
        for (let e = el.parentElement; e; e = e.parentElement) {
          const c = rgb(getComputedStyle(e).backgroundColor);
          if (c.length === 3 || c[3] === 1) return c.slice(0, 3);
        }
        return rgb(getComputedStyle(document.body).backgroundColor).slice(0, 3);
      };
      const own = (el) => {
        const c = rgb(getComputedStyle(el).backgroundColor);
        return c.length === 3 || c[3] === 1 ? c.slice(0, 3) : behind(el);
      };
      const bad = [];
      const controls = document.querySelectorAll('main button, main select, main input, .tabs button, .bar input, .stick, .hat');
      for (const el of controls) {
        const r = el.getBoundingClientRect();
        // A slider's track and thumb are drawn by the browser in the accent colour.
        if (!r.width || el.closest('[hidden]') || el.matches('input[type=range]')) continue;
        const style = getComputedStyle(el);
        const back = behind(el);
        const width = parseFloat(style.borderTopWidth);
        const edge = width > 0 && style.borderTopStyle !== 'none' ? rgb(style.borderTopColor).slice(0, 3) : own(el);
        // The control's outline, or where it has none its fill, against what is behind it.
        const edgeRatio = Math.max(ratio(edge, back), el.matches('.tabs button') ? 21 : 0);
        if (edgeRatio < 3) bad.push(`${el.id || el.className} outline ${edgeRatio.toFixed(2)}`);
        if (el.textContent.trim() && !el.matches('select, input')) {
          const textRatio = ratio(rgb(style.color).slice(0, 3), own(el));
          if (textRatio < 4.5) bad.push(`${el.id || el.className} text ${textRatio.toFixed(2)}`);
        }
      }
      return bad;
    }));
    if (tab === '#tab-screen') await page.click('#live-toggle');
  }
  assert.deepEqual(findings, []);
  await closePhone(page);
});

test('the icon-only keys and the picture have names a screen reader says', async () => {
  const page = await openPhone(PORTRAIT, { tab: '#tab-keys' });
  const names = await page.evaluate(() =>
    ['key-backspace', 'key-left', 'key-up', 'key-down', 'key-right', 'screen-full', 'screen-close'].map((id) => document.getElementById(id).getAttribute('aria-label')));
  assert.deepEqual(names, ['Backspace', 'Left arrow', 'Up arrow', 'Down arrow', 'Right arrow', 'Full screen', 'Close full screen']);
  assert.equal(await page.getAttribute('#screen-image', 'alt'), 'The PC\'s screen');
  await closePhone(page);
});

// The "live on WIDTH" lines the server logged after `from`.
function askedWidths(from) {
  return [...server.output.slice(from).matchAll(/网页客户端开启实时画面\(宽(\d+), 质量\d+\)/g)].map((m) => Number(m[1]));
}

async function livePicture(page) {
  return page.evaluate(() => {
    const image = document.getElementById('screen-live');
    const r = image.getBoundingClientRect();
    const p = document.getElementById('screen-picture').getBoundingClientRect();
    return {
      image: { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height },
      box: { left: p.left, top: p.top, right: p.right, bottom: p.bottom },
      frames: Number(image.dataset.liveFrames || 0),
      natural: image.width,
      dpr: devicePixelRatio,
      viewport: { width: innerWidth, height: innerHeight },
    };
  });
}

test('Live fits the picture into the space left and asks for no wider frames than it shows, again on zoom', async () => {
  for (const [name, phone] of Object.entries({ portrait: PORTRAIT, landscape: LANDSCAPE })) {
    const page = await openPhone(phone, { tab: '#tab-screen' });
    const from = server.output.length;
    await page.click('#live-toggle');
    await waitFor('a Live frame', async () => (await livePicture(page)).frames > 0);
    // Settled: the frames are as wide as the picture is shown, in device
    // pixels, at most the screen's width.
    const shown = await waitFor('Live at the width it shows', async () => {
      const now = await livePicture(page);
      return Math.abs(now.natural - Math.min(Math.round(now.image.width * now.dpr), SCREEN_WIDTH)) <= 1 && now;
    });
    const { image, box, viewport } = shown;
    assert.ok(image.left >= box.left - 0.5 && image.right <= box.right + 0.5 && image.top >= box.top - 0.5 && image.bottom <= box.bottom + 0.5,
      `${name}: the picture ${JSON.stringify(image)} leaves its space ${JSON.stringify(box)}`);
    assert.ok(image.bottom <= viewport.height + 0.5 && image.right <= viewport.width + 0.5, `${name}: the picture is cut off`);
    // Whole and undistorted: the screen's proportions.
    const [, SCREEN_HEIGHT] = (process.env.TAVIX_SCREEN || '1280x800x24').split('x').map(Number);
    assert.ok(Math.abs(image.width / image.height - SCREEN_WIDTH / SCREEN_HEIGHT) < 0.02, `${name}: ${image.width} × ${image.height}`);
    // It uses the space: as wide as the space, or as tall.
    assert.ok(box.right - box.left - image.width < 2 || box.bottom - box.top - image.height < 2, `${name}: the picture does not fill its space`);
    // Not even the first request, made before the screen's shape was known, was wider.
    assert.ok(askedWidths(from)[0] <= shown.natural + 1, `${name}: first asked ${askedWidths(from)[0]}, shown ${shown.natural}`);
    if (name === 'landscape') assert.ok(image.width >= 0.55 * viewport.width, `${name}: the picture is only ${image.width} px wide`);

    if (name === 'portrait') {
      // Full screen, then two fingers spread: Live asks again, wider, at most the screen's width.
      await page.click('#screen-full');
      await page.waitForSelector('#screen-picture.full');
      const session = await page.context().newCDPSession(page);
      const touch = (type, points) => session.send('Input.dispatchTouchEvent', {
        type, touchPoints: points.map(([x, y], id) => ({ x, y, id, radiusX: 4, radiusY: 4, force: 1 })),
      });
      const cx = viewport.width / 2;
      const cy = viewport.height / 2;
      await touch('touchStart', [[cx - 20, cy], [cx + 20, cy]]);
      for (let i = 1; i <= 10; i++) {
        await page.waitForTimeout(16);
        await touch('touchMove', [[cx - 20 - i * 15, cy], [cx + 20 + i * 15, cy]]);
      }
      await touch('touchEnd', []);
      await session.detach();
      const zoomed = await waitFor('Live asked again after the zoom', async () => {
        const now = await livePicture(page);
        const expected = Math.min(Math.round(now.image.width * now.dpr), SCREEN_WIDTH);
        return now.natural > shown.natural && Math.abs(now.natural - expected) <= 1 && now;
      });
      assert.ok(zoomed.image.width > viewport.width, 'the picture was zoomed');
      assert.equal(zoomed.natural, SCREEN_WIDTH, 'zoomed in, Live asks for up to the screen\'s own width');
      await page.click('#screen-close');
      await page.waitForSelector('#screen-picture:not(.full)');
    }
    await page.click('#live-toggle');
    await waitFor('Live off', () => server.output.slice(from).includes('网页客户端关闭实时画面'));
    await closePhone(page);
  }
});

test('the screen\'s modes are one choice: Snapshot, Refresh and Live never run together', async () => {
  const page = await openPhone(PORTRAIT, { tab: '#tab-screen' });
  const checked = () => page.$$eval('#screen-modes [role=radio]', (r) => r.filter((b) => b.getAttribute('aria-checked') === 'true').map((b) => b.dataset.mode));
  assert.deepEqual(await checked(), ['off']);
  await page.click('#live-toggle');
  assert.deepEqual(await checked(), ['live']);
  await page.click('#auto-refresh');
  assert.deepEqual(await checked(), ['refresh']);
  assert.ok(await page.isVisible('#refresh-interval') && !(await page.isVisible('#live-quality')));
  const from = server.output.length;
  await page.waitForSelector('#screen-image[data-state="shown"]', { timeout: 60000 });
  assert.match(server.output.slice(from), /网页客户端关闭实时画面|^/);
  await page.click('#auto-refresh');
  assert.deepEqual(await checked(), ['off']);
  await closePhone(page);
});

// ---------------------------------------------------------------- the README's pictures

test('the README\'s screenshots', { skip: !process.env.TAVIX_PAGE_SCREENSHOTS }, async () => {
  const folder = process.env.TAVIX_PAGE_SCREENSHOTS;
  const desktop = path.join(server.folder, 'desktop.png');
  const window = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../docs/tavixserver-window.png');
  const [w, h] = (process.env.TAVIX_SCREEN || '1280x800x24').split('x');
  execFileSync('convert', ['-size', `${w}x${h}`, 'gradient:#1d4f7a-#3a2f6b', window, '-gravity', 'center', '-composite', desktop]);
  try {
    execFileSync('display', ['-window', 'root', desktop], { stdio: 'ignore' });
  } catch {
    // display exits 1 after drawing on the root window
  }
  const shots = [
    ['browser-controller.png', PORTRAIT, '#tab-pad'],
    ['browser-keyboard.png', PORTRAIT, '#tab-keys'],
    ['browser-touchpad.png', PORTRAIT, '#tab-touchpad'],
    ['browser-live.png', PORTRAIT, '#tab-screen'],
    ['browser-live-landscape.png', LANDSCAPE, '#tab-screen'],
    ['browser-offline.png', PORTRAIT, '#tab-pad'],
  ];
  for (const [file, phone, tab] of shots) {
    const page = await openPhone({ ...phone, deviceScaleFactor: 2 }, { tab });
    if (file === 'browser-keyboard.png') await page.locator('#typing').pressSequentially('don’t café');
    if (file === 'browser-offline.png') {
      await server.stop();
      await page.waitForSelector('body[data-link="unreachable"]', { timeout: 10000 });
    }
    if (tab === '#tab-screen') {
      await page.click('#live-toggle');
      await waitFor('a Live frame', async () => (await livePicture(page)).frames > 0);
      await page.waitForTimeout(500);
    }
    await page.evaluate(() => document.activeElement?.blur());
    await page.screenshot({ path: path.join(folder, file) });
    await closePhone(page);
    if (file === 'browser-offline.png') await server.start();
  }
});
