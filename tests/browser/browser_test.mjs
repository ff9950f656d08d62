// The controller page in a real browser (headless Chromium through
// playwright-core) against the real native tavix-server, on loopback only.
//
//   node --test browser_test.mjs   with
//   TAVIX_SERVER_PROGRAM   the built tavix-server
//   TAVIX_VEXLO_LIBRARY    the built libvexlo.so (the server loads it from beside itself)
//   DISPLAY                an X display (Xvfb) of TAVIX_SCREEN's size (default 1280x800)
//   TAVIX_BROWSER_SCREENSHOT  optional: where to save a phone-sized screenshot of the page
//   TAVIX_BROWSER_LIVE_SCREENSHOT  optional: the same of the Screen tab with Live on
//   TAVIX_BROWSER_TOUCHPAD_SCREENSHOT  optional: the same of the Touchpad tab
//   TAVIX_X_PROBE          the built x_pointer_probe (tests/pointer), the X pointer's witness
//
// The server runs in a fresh folder of its own (its library log qzvlog.log
// and its snapshot 654321.jpg land there) with a private single-instance
// name, private discovery ports and any free web port.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { CHROMIUM, CHROMIUM_ARGS, waitFor, freeUdpPortBlock, closePage } from './harness.mjs';

const require = createRequire(import.meta.url);
const { chromium } = require('playwright-core');

const PHONE = { viewport: { width: 412, height: 915 }, deviceScaleFactor: 2, hasTouch: true, isMobile: true };
const [SCREEN_WIDTH, SCREEN_HEIGHT] = (process.env.TAVIX_SCREEN || '1280x800x24').split('x').map(Number);

// ---------------------------------------------------------------- helpers

// "MakeMSG Name JOY_X  val:0x7f" lines that the library appends to its log.
function fieldUpdates(logPath) {
  let text = '';
  try {
    text = fs.readFileSync(logPath, 'latin1');
  } catch {
    return [];
  }
  const updates = [];
  for (const match of text.matchAll(/MakeMSG Name (\S+)\s+val:0x([0-9a-f]+)/g)) {
    updates.push([match[1], (parseInt(match[2], 16) << 0)]); // sign-extended 32-bit
  }
  return updates;
}

function httpGet(url, headers = {}) {
  return new Promise((resolve, reject) => {
    const request = http.get(url, { headers }, (response) => {
      let body = '';
      response.setEncoding('utf8');
      response.on('data', (piece) => (body += piece));
      response.on('end', () => resolve({ status: response.statusCode, type: response.headers['content-type'], body }));
    });
    request.on('upgrade', (response, socket) => {
      socket.destroy();
      resolve({ status: response.statusCode, type: response.headers['content-type'], body: '' });
    });
    request.on('error', reject);
    request.setTimeout(5000, () => request.destroy(new Error(`no answer from ${url}`)));
  });
}

const WS_HEADERS = {
  Connection: 'Upgrade',
  Upgrade: 'websocket',
  'Sec-WebSocket-Version': '13',
  'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==',
};

const ALL_FIELDS_AT_REST = [
  ['JOY_THROTTLE', 0], ['JOY_X', 0], ['JOY_Y', 0], ['JOY_Z', 0], ['JOY_Zr', 0], ['JOY_HAT', 4],
  ...Array.from({ length: 12 }, (_, i) => [`JOY_B_${i + 1}`, 0]),
];
// Where the server puts the pad when the last page or phone driving it goes:
// its state at start, whose Zr reads 5.
const PAD_AS_AT_START = ALL_FIELDS_AT_REST.map(([field, value]) => [field, field === 'JOY_Zr' ? 5 : value]);

// Paints the whole X screen one colour (ImageMagick sets the root window's
// background), which the server's Live view has to follow.
const paintDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavix-paint-'));
// With `block` ([x0, y0, x1, y1] in screen pixels), that block is `blockHex`.
function paintScreen(hex, block = null, blockHex = 'f0f0f0') {
  const file = path.join(paintDir, block ? `${hex}-${block.join('-')}-${blockHex}.png` : `${hex}.png`);
  if (!fs.existsSync(file)) {
    if (block) {
      execFileSync('convert', ['-size', `${SCREEN_WIDTH}x${SCREEN_HEIGHT}`, `xc:#${hex}`, '-fill', `#${blockHex}`, '-draw', `rectangle ${block.join(',')}`, file]);
    } else {
      execFileSync('convert', ['-size', '8x8', `xc:#${hex}`, file]);
    }
  }
  try {
    execFileSync('display', ['-window', 'root', file], { stdio: 'ignore' });
  } catch {
    // display exits 1 after drawing on the root window; the colour is checked by the caller
  }
}

function rgb(hex) {
  return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
}

function near(a, b, tolerance = 24) {
  return a.every((v, i) => Math.abs(v - b[i]) <= tolerance);
}

// Resident memory of a process, in KiB.
function residentKiB(pid) {
  const match = fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/);
  return Number(match[1]);
}

// The centre colour of the Live picture the page shows, its size and the
// number of Live frames it has drawn.
// With `at` ([fx, fy], fractions of the picture), the colour there.
async function shownPicture(page, at = [0.5, 0.5]) {
  return page.evaluate(([fx, fy]) => {
    const canvas = document.getElementById('screen-live');
    if (!canvas.width || canvas.dataset.state !== 'shown') return null;
    const d = canvas.getContext('2d').getImageData(Math.floor(canvas.width * fx), Math.floor(canvas.height * fy), 1, 1).data;
    return { colour: [d[0], d[1], d[2]], width: canvas.width, height: canvas.height, frames: Number(canvas.dataset.liveFrames || 0) };
  }, at);
}

// Waits for a Live frame after the `after`th one that shows `hex`.
async function waitForColour(page, hex, what, after = 0) {
  return waitFor(what, async () => {
    const shown = await shownPicture(page);
    return shown && shown.frames > after && near(shown.colour, rgb(hex)) && shown;
  });
}

// A window over the whole X screen that reports the pointer's events and,
// asked, where the pointer is and which buttons are down.
class PointerProbe {
  async start() {
    this.lines = [];
    this.process = spawn(process.env.TAVIX_X_PROBE, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    let rest = '';
    this.process.stdout.setEncoding('utf8');
    this.process.stdout.on('data', (piece) => {
      rest += piece;
      const lines = rest.split('\n');
      rest = lines.pop();
      this.lines.push(...lines);
    });
    const ready = await waitFor('the probe window', () => this.lines.find((l) => l.startsWith('ready ')));
    [this.width, this.height] = ready.split(' ').slice(1).map(Number);
  }

  // The pointer now: { x, y, mask }.
  async where() {
    const asked = this.lines.length;
    this.process.stdin.write('where\n');
    const line = await waitFor('the probe\'s answer', () => this.lines.slice(asked).find((l) => l.startsWith('at ')));
    const [x, y, mask] = line.split(' ').slice(1).map(Number);
    return { x, y, mask };
  }

  // Event lines from the `from`th on that start with `kind`.
  events(kind, from = 0) {
    return this.lines.slice(from).filter((l) => l.startsWith(`${kind} `)).map((l) => l.split(' ').slice(1).map(Number));
  }

  async stop() {
    if (!this.process) return;
    const ended = new Promise((resolve) => this.process.once('exit', resolve));
    this.process.stdin.end();
    await ended;
    this.process = null;
  }
}

const BUTTON1_MASK = 1 << 8;

// Fingers on the page, through the browser's touch input: one session for a
// whole gesture, which the browser follows from its start to its end.
async function fingers(page) {
  const session = await page.context().newCDPSession(page);
  return {
    send: (type, points) =>
      session.send('Input.dispatchTouchEvent', {
        type,
        touchPoints: points.map(([x, y], id) => ({ x, y, id, radiusX: 4, radiusY: 4, force: 1 })),
      }),
    done: () => session.detach(),
  };
}

// One finger from (x0, y0) to (x1, y1) in `steps` moves, a frame apart.
async function touchDrag(page, [x0, y0], [x1, y1], steps = 12) {
  const finger = await fingers(page);
  await finger.send('touchStart', [[x0, y0]]);
  for (let i = 1; i <= steps; i++) {
    await page.waitForTimeout(16);
    await finger.send('touchMove', [[x0 + ((x1 - x0) * i) / steps, y0 + ((y1 - y0) * i) / steps]]);
  }
  await finger.send('touchEnd', []);
  await finger.done();
}

async function centreOf(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return [box.x + box.width / 2, box.y + box.height / 2];
}

// ---------------------------------------------------------------- the server

class Server {
  async start() {
    const instance = `tavix-browser-${process.pid}`;
    this.folder = fs.mkdtempSync(path.join(os.tmpdir(), `${instance}-`));
    fs.copyFileSync(process.env.TAVIX_SERVER_PROGRAM, path.join(this.folder, 'tavix-server'));
    fs.copyFileSync(process.env.TAVIX_VEXLO_LIBRARY, path.join(this.folder, 'libvexlo.so'));
    fs.chmodSync(path.join(this.folder, 'tavix-server'), 0o755);

    const env = {};
    for (const [key, value] of Object.entries(process.env)) if (!key.startsWith('TAVIX_')) env[key] = value;
    Object.assign(env, {
      TAVIX_INSTANCE: instance,
      TAVIX_DISCOVERY_PORT: String(await freeUdpPortBlock()),
      TAVIX_WEB_PORT: '0',
      // The page's key is kept in a config folder of the test's own.
      XDG_CONFIG_HOME: path.join(this.folder, 'config'),
    });
    this.output = '';
    // Keys and the pointer go to the test's X display, never through uinput
    // to a real desktop. The joystick's layout, with its throttle, is what
    // these tests drive (players_test.mjs drives the gamepad's).
    this.process = spawn(path.join(this.folder, 'tavix-server'), ['--keyboard', 'xtest', '--pointer', 'xtest', '--pad', 'joystick'], { cwd: this.folder, env, stdio: ['ignore', 'pipe', 'pipe'] });
    this.exited = new Promise((resolve) => this.process.once('exit', (code, signal) => resolve({ code, signal })));
    for (const stream of [this.process.stdout, this.process.stderr]) {
      stream.setEncoding('utf8');
      stream.on('data', (piece) => (this.output += piece));
    }

    const line = await waitFor('the page address on the server\'s output', () => {
      if (this.process.exitCode !== null) throw new Error(`the server ended:\n${this.output}`);
      return this.output.match(/网页控制器地址: (http:\/\/\S+)/);
    });
    // Tests talk to loopback only, whatever LAN address the server offers.
    const offered = new URL(line[1]);
    offered.hostname = '127.0.0.1';
    this.page = offered.href;
    this.token = offered.searchParams.get('t');
    this.origin = offered.origin;
  }

  file(name) {
    return path.join(this.folder, name);
  }

  // SIGTERM: the server shuts down in order and ends with status 0.
  async stop() {
    let result = null;
    if (this.process) {
      if (this.process.exitCode === null && this.process.signalCode === null) this.process.kill('SIGTERM');
      const timer = setTimeout(() => this.process.kill('SIGKILL'), 5000);
      result = await this.exited;
      clearTimeout(timer);
    }
    if (this.folder) fs.rmSync(this.folder, { recursive: true, force: true });
    return result;
  }
}

// ---------------------------------------------------------------- the tests

const server = new Server();
let context; // the browser, with a fresh profile folder
let profile;
let phone; // the page that holds the connection through the tests

before(async () => {
  await server.start();
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tavix-chromium-'));
  // A persistent context is the way to give Chromium a fresh profile folder.
  context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    ...PHONE,
  });
});

after(async () => {
  fs.rmSync(paintDir, { recursive: true, force: true });
  await context?.close();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
  const ended = await server.stop();
  assert.deepEqual(ended, { code: 0, signal: null }, `the server did not shut down cleanly:\n${server.output.slice(-3000)}`);
});

test('the page with the token loads its files and connects under its device name', async () => {
  const page = await context.newPage();
  const failures = [];
  page.on('pageerror', (error) => failures.push(error.message));
  page.on('requestfailed', (request) => failures.push(`${request.url()}: ${request.failure()?.errorText}`));
  page.on('response', (response) => {
    if (response.status() >= 400) failures.push(`${response.url()}: ${response.status()}`);
  });
  await page.addInitScript(() => localStorage.setItem('tavix.deviceName', 'Pixel 8'));
  const log = server.file('qzvlog.log');
  const seen = fieldUpdates(log).length;
  const response = await page.goto(server.page);
  assert.equal(response.status(), 200);
  assert.match(response.headers()['content-type'], /^text\/html/);
  await page.waitForSelector('#status[data-state="connected"]', { timeout: 10000 });
  assert.match(await page.textContent('#status-text'), /Connected as “Pixel 8”/);
  await waitFor('the link state line', () => server.output.includes('当前状态: 已连接到Pixel 8'));
  // On connecting, the page sets every controller field to what it shows.
  const synced = await waitFor('all 18 fields', () => {
    const updates = fieldUpdates(log).slice(seen);
    return updates.length >= 18 && updates;
  });
  assert.deepEqual(synced, ALL_FIELDS_AT_REST);
  assert.deepEqual(failures, []);
  phone = page;
});

test('a button, the hat, the throttle and a stick reach the controller library as field updates', async () => {
  const log = server.file('qzvlog.log');
  const seen = fieldUpdates(log).length;
  const newUpdates = () => fieldUpdates(log).slice(seen);

  const center = async (selector) => {
    const box = await phone.locator(selector).boundingBox();
    return [box.x + box.width / 2, box.y + box.height / 2, box];
  };
  const mouse = phone.mouse;

  // Button 1 is field 6 (JOY_B_1): pressed 1, let go 0.
  const [bx, by] = await center('#button-1');
  await mouse.move(bx, by);
  await mouse.down();
  await waitFor('button 1 pressed', () => newUpdates().some(([f, v]) => f === 'JOY_B_1' && v === 1));
  await mouse.up();
  await waitFor('button 1 let go', () => newUpdates().some(([f, v]) => f === 'JOY_B_1' && v === 0));

  // The hat: up is 0, released is 4.
  const [hx, , hat] = await center('#hat');
  await mouse.move(hx, hat.y + hat.height * 0.1);
  await mouse.down();
  await mouse.up();
  await waitFor('hat up and released', () => {
    const hats = newUpdates().filter(([f]) => f === 'JOY_HAT').map(([, v]) => v);
    return hats.join() === '0,4';
  });

  // The throttle stays where it is left: End puts it at 127.
  await phone.focus('#throttle');
  await phone.keyboard.press('End');
  await waitFor('throttle at 127', () => newUpdates().some(([f, v]) => f === 'JOY_THROTTLE' && v === 127));

  // The left stick dragged past its lower right edge, then let go: X and Y
  // travel together in one message, end at full deflection, then return to 0.
  const [sx, sy, stick] = await center('#stick-left');
  const before = newUpdates().length;
  await mouse.move(sx, sy);
  await mouse.down();
  for (let step = 1; step <= 10; step++) await mouse.move(sx + step * stick.width * 0.1, sy + step * stick.height * 0.1);
  await phone.waitForTimeout(100);
  await mouse.up();
  const stickUpdates = await waitFor('the stick back at 0', () => {
    const updates = newUpdates().slice(before);
    const last = updates.slice(-2);
    return last.length === 2 && last[0].join() === 'JOY_X,0' && last[1].join() === 'JOY_Y,0' && updates;
  });
  // Pairs come X first, then Y, both from the same message.
  for (let i = 0; i < stickUpdates.length; i += 2) {
    assert.deepEqual([stickUpdates[i][0], stickUpdates[i + 1][0]], ['JOY_X', 'JOY_Y'], `update ${i}`);
  }
  const moved = stickUpdates.slice(0, -2);
  assert.ok(moved.length >= 2, 'the stick sent positions while it moved');
  // At 45 degrees past the edge each axis is 127 * cos 45 ≈ 90.
  const [lastX, lastY] = [moved.at(-2)[1], moved.at(-1)[1]];
  assert.ok(lastX >= 85 && lastX <= 95 && lastY >= 85 && lastY <= 95, `last position ${lastX}, ${lastY}`);
});

test('typing "Hi" presses Shift+H, then I', async () => {
  await phone.click('#tab-keys');
  const from = server.output.length;
  await phone.locator('#typing').pressSequentially('Hi');
  const expected = [
    'keyboard msg received, key code:16, flags:1',
    'keyboard msg received, key code:72, flags:3',
    'keyboard msg received, key code:16, flags:2',
    'keyboard msg received, key code:73, flags:3',
  ];
  const lines = await waitFor('four key lines', () => {
    const keyLines = server.output.slice(from).split('\n').filter((l) => l.startsWith('keyboard msg received'));
    return keyLines.length >= 4 && keyLines;
  });
  assert.deepEqual(lines, expected);
});

test('holding an arrow key repeats it until let go', async () => {
  const from = server.output.length;
  const box = await phone.locator('#key-up').boundingBox();
  await phone.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await phone.mouse.down();
  await waitFor('the repeat start', () => server.output.slice(from).includes('key code:38, flags:15'));
  await phone.waitForTimeout(200);
  await phone.mouse.up();
  await waitFor('the repeat stop', () => server.output.slice(from).includes('key code:38, flags:16'));
  const lines = server.output.slice(from).split('\n').filter((l) => l.startsWith('keyboard msg received'));
  // A tap at once (extended press and release), the start of the repeat,
  // replays of the tap by the PC, and the stop.
  assert.equal(lines[0], 'keyboard msg received, key code:38, flags:7');
  assert.equal(lines[1], 'keyboard msg received, key code:38, flags:15');
  assert.ok(lines.filter((l) => l.endsWith('code:38, flags:7')).length >= 3, lines.join('\n'));
});

test('a snapshot arrives in chunks and shows as a JPEG of the screen\'s size', async () => {
  await phone.click('#tab-screen');
  await phone.click('#snapshot');
  await phone.waitForSelector('#screen-image[data-state="shown"]', { timeout: 60000 });
  const picture = await phone.evaluate(() => {
    const image = document.getElementById('screen-image');
    return { width: image.naturalWidth, height: image.naturalHeight, src: image.src };
  });
  assert.match(picture.src, /^blob:/, 'the picture is shown from a Blob');
  // The page's policy keeps it from fetching anything but its own server, so
  // the Blob's bytes are read from another document of the same origin.
  const reader = await context.newPage();
  await reader.goto(`${server.origin}/app.css`);
  const base64 = await reader.evaluate(async (url) => {
    const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
    let binary = '';
    for (const b of bytes) binary += String.fromCharCode(b);
    return btoa(binary);
  }, picture.src);
  await reader.close();
  assert.deepEqual([picture.width, picture.height], [SCREEN_WIDTH, SCREEN_HEIGHT]);
  const received = Buffer.from(base64, 'base64');
  assert.deepEqual([...received.subarray(0, 3)], [0xff, 0xd8, 0xff], 'JPEG start of image');
  assert.ok(received.length > 1024, 'more than one chunk');
  assert.ok(received.equals(fs.readFileSync(server.file('654321.jpg'))), 'the bytes of the snapshot file');
  assert.ok(await phone.locator('#snapshot-progress').isHidden(), 'the progress bar is gone');
});

test('Live follows a change drawn on the screen, at the page\'s width, and stops when off or the tab is left', async () => {
  await phone.click('#tab-screen');
  paintScreen('d02020');
  const from = server.output.length;
  await phone.click('#live-toggle');
  const first = await waitForColour(phone, 'd02020', 'a red Live frame');
  // The page's picture width in device pixels, at most the screen's; the
  // screen's proportions kept.
  const asked = await phone.evaluate(() => Math.round(document.getElementById('screen-picture').clientWidth * devicePixelRatio));
  assert.equal(first.width, Math.min(asked, SCREEN_WIDTH));
  assert.ok(Math.abs(first.height - Math.round((SCREEN_HEIGHT * first.width) / SCREEN_WIDTH)) <= 1, `height ${first.height}`);
  assert.match(server.output.slice(from), new RegExp(`网页客户端开启实时画面\\(宽${asked}, 质量50\\)`));

  paintScreen('2040d0');
  const blue = await waitForColour(phone, '2040d0', 'a blue Live frame', first.frames);
  // A window-sized change: only its part is sent, drawn over the blue picture.
  const block = [0.6 * SCREEN_WIDTH, 0.2 * SCREEN_HEIGHT, 0.8 * SCREEN_WIDTH, 0.45 * SCREEN_HEIGHT].map(Math.round);
  paintScreen('2040d0', block);
  await waitFor('the changed part', async () => {
    const part = await shownPicture(phone, [0.7, 0.3]);
    return part.frames > blue.frames && near(part.colour, rgb('f0f0f0'));
  });
  assert.ok(near((await shownPicture(phone)).colour, rgb('2040d0')), 'the rest of the picture stays');
  assert.ok(near((await shownPicture(phone, [0.58, 0.3])).colour, rgb('2040d0')), 'beside the part');

  // A still screen sends nothing.
  await phone.waitForTimeout(300);
  const still = (await shownPicture(phone)).frames;
  await phone.waitForTimeout(1000);
  assert.equal((await shownPicture(phone)).frames, still, 'frames while the screen stood still');

  // Live off: a change is not sent.
  await phone.click('#live-toggle');
  await waitFor('the Live off line', () => server.output.slice(from).includes('网页客户端关闭实时画面'));
  paintScreen('20c040');
  await phone.waitForTimeout(1000);
  let shown = await shownPicture(phone);
  assert.equal(shown.frames, still, 'frames after Live was switched off');
  assert.ok(near(shown.colour, rgb('2040d0')), 'the picture stays as it was');

  // On again: the screen as it is now, at once.
  await phone.click('#live-toggle');
  await waitForColour(phone, '20c040', 'a green Live frame', still);
  // The tab left: no frames; back: the change made meanwhile arrives.
  await phone.click('#tab-pad');
  await waitFor('Live off on leaving the tab', () => server.output.slice(from).split('网页客户端关闭实时画面').length === 3);
  const left = (await shownPicture(phone)).frames;
  paintScreen('d0d020');
  await phone.waitForTimeout(1000);
  assert.equal((await shownPicture(phone)).frames, left, 'frames while another tab was shown');
  await phone.click('#tab-screen');
  await waitForColour(phone, 'd0d020', 'a yellow Live frame after coming back', left);
  await phone.click('#live-toggle');
  await waitFor('Live off', () => server.output.slice(from).split('网页客户端关闭实时画面').length === 4);
});

test('a page that stops acknowledging gets no further frames, and the server\'s memory stays flat', async () => {
  // The one page slot goes to a bare WebSocket of our own for this test.
  await phone.goto('about:blank');
  const client = await context.newPage();
  await client.goto(`${server.origin}/app.css`);
  const address = `${server.origin.replace('http:', 'ws:')}/ws?t=${server.token}&name=bare`;
  await client.evaluate(
    (url) =>
      new Promise((resolve, reject) => {
        const ws = new WebSocket(url);
        ws.binaryType = 'arraybuffer';
        window.frames_ = [];
        ws.onmessage = (event) => {
          const view = new DataView(event.data);
          if (view.getUint32(0) === 0x4c495645) window.frames_.push(view.getUint32(4));
        };
        ws.onopen = () => {
          ws.send('live on 1280 50');
          resolve();
        };
        ws.onerror = () => reject(new Error('no WebSocket'));
        window.socket_ = ws;
      }),
    address,
  );
  const frames = () => client.evaluate(() => window.frames_.slice());
  await waitFor('the first frame', async () => (await frames()).length === 1);
  // Acknowledged, the next change is sent.
  paintScreen('a03090');
  await client.evaluate(() => window.socket_.send(`live ack ${window.frames_[0]}`));
  await waitFor('the second frame', async () => (await frames()).length === 2);
  await new Promise((resolve) => setTimeout(resolve, 300));
  const before = residentKiB(server.process.pid);
  // Not acknowledged: changes pile up on the screen, never in the server.
  for (const hex of ['101010', '303030', '505050', '707070', '909090', 'b0b0b0', 'd0d0d0', 'f0f0f0']) {
    paintScreen(hex);
    await new Promise((resolve) => setTimeout(resolve, 150));
  }
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal((await frames()).length, 2, 'frames sent without an acknowledgement');
  const after = residentKiB(server.process.pid);
  assert.ok(after - before < 1024, `resident memory grew from ${before} to ${after} KiB`);
  await client.close();
  await phone.goto(server.page);
  await phone.waitForSelector('#status[data-state="connected"]', { timeout: 15000 });
});

test('without the right token the server answers 403, and the page says the PC refused it', async () => {
  const wrong = '0'.repeat(32);
  for (const address of [`${server.origin}/`, `${server.origin}/?t=${wrong}`, `${server.origin}/?t=`]) {
    const answer = await httpGet(address);
    assert.equal(answer.status, 403, address);
    assert.ok(!answer.body.includes(server.token), 'the refusal does not give the token away');
  }
  for (const address of [`${server.origin}/ws`, `${server.origin}/ws?t=${wrong}&name=x`]) {
    assert.equal((await httpGet(address, WS_HEADERS)).status, 403, address);
  }
  // The page's files themselves are no secret.
  const script = await httpGet(`${server.origin}/app.js`);
  assert.equal(script.status, 200);
  assert.match(script.type, /javascript/);

  // A page whose address carries a stale token: the document comes from the
  // page's files, the WebSocket goes to the real server and is refused.
  const page = await context.newPage();
  const refused = await page.goto(`${server.origin}/?t=${wrong}`);
  assert.equal(refused.status(), 403);
  const html = await httpGet(server.page);
  const stale = (url) => url.pathname === '/' && url.searchParams.get('t') === wrong;
  await page.route(stale, (route) => route.fulfill({ status: 200, contentType: 'text/html', body: html.body }));
  await page.goto(`${server.origin}/?t=${wrong}`);
  await page.waitForSelector('#status[data-state="refused"]', { timeout: 20000 });
  assert.match(await page.textContent('#status-text'), /The PC refused this address: scan its new QR code/);
  await page.close();
});

test('a fifth page is turned away with "four players" and connects once the first closes', async () => {
  const open = async (locale) => {
    const page = await context.newPage();
    await page.addInitScript((lang) => Object.defineProperty(navigator, 'languages', { get: () => [lang] }), locale);
    await page.goto(server.page);
    return page;
  };
  const log = server.file('qzvlog.log');
  // Players 2..4 beside the first page: each puts every field of its own pad.
  const before = fieldUpdates(log).length;
  const others = [];
  for (let n = 2; n <= 4; n++) {
    const page = await open('en-US');
    await page.waitForSelector('#status[data-state="connected"]', { timeout: 10000 });
    others.push(page);
  }
  await waitFor('the other players\' fields', () => fieldUpdates(log).length >= before + 3 * 18);
  const seen = fieldUpdates(log).length;
  const english = await open('en-US');
  await english.waitForSelector('#status[data-state="full"]', { timeout: 10000 });
  assert.match(await english.textContent('#status-text'), /Four players are connected to this PC/);
  const chinese = await open('zh-CN');
  await chinese.waitForSelector('#status[data-state="full"]', { timeout: 10000 });
  assert.match(await chinese.textContent('#status-text'), /已有四个玩家/);
  // The first page is still the one connected, and nothing the others sent
  // reached the controller.
  assert.equal(await phone.getAttribute('#status', 'data-state'), 'connected');
  assert.equal(fieldUpdates(log).length, seen);

  await closePage(chinese, server);
  await closePage(phone, server);
  for (const page of others) await closePage(page, server);
  // A tab closed before its goodbye went out has its place kept for 10 s
  // (the PC cannot tell it from a dropped phone); the page tries every 5 s.
  await english.waitForSelector('#status[data-state="connected"]', { timeout: 25000 });
  assert.equal(await english.textContent('#player'), 'Player 1');
  // The first page's going puts the pad back to rest (the throttle it left at
  // 127 goes back to 0); then the newcomer puts every field to what it shows.
  // A further player's pad that the PC keeps a while for its page (a tab
  // closed before its goodbye went out) is put at rest in the same way.
  const block = ALL_FIELDS_AT_REST.length;
  const blocks = await waitFor('the pad at rest and the newcomer\'s fields', () => {
    const updates = fieldUpdates(log).slice(seen);
    if (updates.length < 2 * block || updates.length % block) return null;
    const split = Array.from({ length: updates.length / block }, (_, k) => updates.slice(k * block, (k + 1) * block));
    return JSON.stringify(split.at(-1)) === JSON.stringify(ALL_FIELDS_AT_REST) && split;
  });
  for (const rest of blocks.slice(0, -1)) assert.deepEqual(rest, PAD_AS_AT_START);
  phone = english;
});

test('a new device name reaches the PC at once, without a new connection', async () => {
  const from = server.output.length;
  await phone.fill('#device-name', '小米 手机');
  await phone.press('#device-name', 'Enter');
  await waitFor('the new name on the PC', () => server.output.slice(from).includes('当前状态: 已连接到小米 手机'));
  assert.doesNotMatch(server.output.slice(from), /网页客户端接入|当前状态: 未连接/);
  await phone.waitForSelector('#status[data-state="connected"]');
  assert.match(await phone.textContent('#status-text'), /小米 手机/);
  assert.equal(await phone.evaluate(() => localStorage.getItem('tavix.deviceName')), '小米 手机');
});

test('a touch drag on the Touchpad moves the X pointer, and a tap clicks', { skip: !process.env.TAVIX_X_PROBE }, async () => {
  assert.match(server.output, /pointer: XTest on display \S+ \(X clients only\)/);
  const probe = new PointerProbe();
  await probe.start();
  try {
    await phone.click('#tab-touchpad');
    const [cx, cy] = await centreOf(phone, '#touch-surface');
    const start = await probe.where();
    await touchDrag(phone, [cx - 60, cy], [cx + 60, cy + 30]);
    const moved = await waitFor('the pointer to move right and down', async () => {
      const now = await probe.where();
      return now.x > start.x + 60 && now.y > start.y + 10 && now;
    });
    assert.equal(probe.events('press').length, 0, 'a drag is no click');
    // A tap: a left click where the pointer is.
    const from = probe.lines.length;
    await phone.touchscreen.tap(cx, cy);
    const [press] = await waitFor('a click', () => probe.events('press', from).length && probe.events('press', from));
    assert.deepEqual(press, [1, moved.x, moved.y]);
    await waitFor('the release', () => probe.events('release', from).length === 1);
  } finally {
    await probe.stop();
  }
});

test('with touch mode on, a tap on the Live picture clicks that point of the X screen', { skip: !process.env.TAVIX_X_PROBE }, async () => {
  const probe = new PointerProbe();
  await probe.start();
  try {
    await phone.click('#tab-screen');
    const before = (await shownPicture(phone))?.frames ?? 0;
    await phone.click('#live-toggle');
    await waitFor('a Live frame', async () => ((await shownPicture(phone))?.frames ?? 0) > before);
    await phone.click('#touch-mode');
    // The page must not scroll or zoom under the finger.
    assert.equal(await phone.evaluate(() => getComputedStyle(document.getElementById('screen-picture')).touchAction), 'none');
    const box = await phone.locator('#screen-live').boundingBox();
    for (const [fx, fy] of [[0.25, 0.75], [0.8, 0.2]]) {
      const from = probe.lines.length;
      await phone.touchscreen.tap(box.x + box.width * fx, box.y + box.height * fy);
      const presses = await waitFor(`a click at ${fx}, ${fy}`, () => probe.events('press', from).length && probe.events('press', from));
      const [button, x, y] = presses[0];
      assert.equal(button, 1);
      // The tap's point, in the screen's pixels, within a picture pixel or two.
      const slack = Math.ceil(probe.width / box.width) + 1;
      assert.ok(Math.abs(x - fx * (probe.width - 1)) <= slack, `x ${x} for ${fx}`);
      assert.ok(Math.abs(y - fy * (probe.height - 1)) <= slack, `y ${y} for ${fy}`);
      await waitFor('the release', () => probe.events('release', from).length === 1);
      await phone.waitForTimeout(400); // two taps are no double click
    }
    // A drag on the picture presses at its start and lets go at its end.
    const from = probe.lines.length;
    await touchDrag(phone, [box.x + box.width * 0.3, box.y + box.height * 0.3], [box.x + box.width * 0.6, box.y + box.height * 0.5]);
    await waitFor('the drag\'s release', () => probe.events('release', from).length === 1);
    const [press] = probe.events('press', from);
    const [release] = probe.events('release', from);
    assert.ok(Math.abs(press[1] - 0.3 * probe.width) <= 4 && Math.abs(release[1] - 0.6 * probe.width) <= 4, `${press} -> ${release}`);
    await phone.click('#touch-mode');
    await phone.click('#live-toggle');
  } finally {
    await probe.stop();
  }
});

test('a page closed while dragging leaves no button down', { skip: !process.env.TAVIX_X_PROBE }, async () => {
  const probe = new PointerProbe();
  await probe.start();
  try {
    await phone.click('#tab-touchpad');
    // The Left button held with one finger, the pointer dragged with another.
    const [lx, ly] = await centreOf(phone, '#touch-left');
    const finger = await fingers(phone);
    await finger.send('touchStart', [[lx, ly]]);
    await waitFor('the button down on the X screen', async () => (await probe.where()).mask & BUTTON1_MASK);
    await phone.close();
    await waitFor('the button let go', async () => !((await probe.where()).mask & BUTTON1_MASK));
    assert.equal(probe.events('release').filter((e) => e[0] === 1).length, 1);
  } finally {
    await probe.stop();
  }
  // A fresh page for the tests that follow.
  phone = await context.newPage();
  await phone.goto(server.page);
  await phone.waitForSelector('#status[data-state="connected"]', { timeout: 15000 });
});

test('a held Ctrl on the Keyboard tab stays down for a click on the Touchpad', async () => {
  await phone.click('#tab-keys');
  const from = server.output.length;
  await phone.click('#key-ctrl');
  await waitFor('Ctrl down', () => server.output.slice(from).includes('keyboard msg received, key code:17, flags:1'));
  await phone.click('#tab-touchpad');
  assert.match(await phone.textContent('#held-modifiers'), /Ctrl/);
  const [cx, cy] = await centreOf(phone, '#touch-surface');
  await phone.touchscreen.tap(cx, cy);
  await phone.waitForTimeout(300);
  // No key line between Ctrl's press and now: it stayed down for the click.
  const keyLines = server.output.slice(from).split('\n').filter((l) => l.startsWith('keyboard msg received'));
  assert.deepEqual(keyLines, ['keyboard msg received, key code:17, flags:1']);
  await phone.click('#tab-keys');
  await phone.click('#key-ctrl');
  await waitFor('Ctrl up', () => server.output.slice(from).includes('keyboard msg received, key code:17, flags:2'));
});

test('a phone-sized screenshot of the Touchpad', { skip: !process.env.TAVIX_BROWSER_TOUCHPAD_SCREENSHOT }, async () => {
  await phone.click('#tab-touchpad');
  await phone.evaluate(() => document.activeElement?.blur());
  await phone.screenshot({ path: process.env.TAVIX_BROWSER_TOUCHPAD_SCREENSHOT });
});

test('a phone-sized screenshot of the gamepad', { skip: !process.env.TAVIX_BROWSER_SCREENSHOT }, async () => {
  await phone.click('#tab-pad');
  await phone.evaluate(() => document.activeElement?.blur());
  await phone.screenshot({ path: process.env.TAVIX_BROWSER_SCREENSHOT });
});

test('a phone-sized screenshot of Live', { skip: !process.env.TAVIX_BROWSER_LIVE_SCREENSHOT }, async () => {
  // Something to look at on the X screen: the server's window on a backdrop.
  const window = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../docs/tavixserver-window.png');
  const desktop = path.join(paintDir, 'desktop.png');
  execFileSync('convert', ['-size', `${SCREEN_WIDTH}x${SCREEN_HEIGHT}`, 'gradient:#1d4f7a-#3a2f6b', window, '-gravity', 'center', '-composite', desktop]);
  try {
    execFileSync('display', ['-window', 'root', desktop], { stdio: 'ignore' });
  } catch {
    // display exits 1 after drawing on the root window
  }
  await phone.click('#tab-screen');
  const before = (await shownPicture(phone))?.frames ?? 0;
  await phone.click('#live-toggle');
  await waitFor('a Live frame', async () => ((await shownPicture(phone))?.frames ?? 0) > before);
  await phone.evaluate(() => document.activeElement?.blur());
  await phone.screenshot({ path: process.env.TAVIX_BROWSER_LIVE_SCREENSHOT });
  await phone.click('#live-toggle');
});
