// The page in a real browser, headless Chromium against the real
// tavix-server on the Xvfb of scripts/bench (1920x1080). Prints ROW| lines as
// the other benchmarks do.
//
// Input: from a touch (CDP Input.dispatchTouchEvent) on a key button of the
// Keyboard tab, or a finger's move on the Touchpad, to the X server's raw
// key press or pointer motion (XInput2, seen by x_change_clock); p50 and p99.
// The reference: a bare page in the same browser whose button sends the same
// bytes over a WebSocket, at once, to a minimal echo in this process that
// stamps their arrival. Ours minus the reference is the server's share (with
// the X server's delivery to its client).
//
// Live: from a change drawn on the X screen to the paint of the frame that
// shows it, at 1280 wide and at the screen's full width.
//
//   node live_input_bench.mjs [--quick]   with
//   TAVIX_SERVER_PROGRAM, TAVIX_VEXLO_LIBRARY  the built server and library
//   TAVIX_X_CHANGE_CLOCK   the built x_change_clock (this folder)
//   TAVIX_CHROMIUM         Chromium (default /usr/bin/chromium)
//   DISPLAY                the X display
//
// The change's time: x_change_clock moves and recolours a block every 5 ms
// and stamps each change once the X server has it (wall clock). The frame's
// capture: the Live header's stamp (the server's monotonic clock, put on the
// wall clock through x_change_clock's reading of both). The change a frame
// shows is the last one stamped before its capture began. The paint: the
// page's requestAnimationFrame after the frame's image loaded, on the
// browser's wall clock (performance.timeOrigin + performance.now()).
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { CHROMIUM, CHROMIUM_ARGS, waitFor as waitForCondition, freeUdpPortBlock } from '../../tests/browser/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
// The npm packages of the browser tests (scripts/setup installs them).
const require = createRequire(path.resolve(here, '../../tests/browser/package.json'));
const { chromium } = require('playwright-core');

const quick = process.argv.includes('--quick');
// --live: the Live figures alone (no input runs).
const liveOnly = process.argv.includes('--live');
const MEASURE_MS = quick ? 2000 : 8000;
const PRESSES = quick ? 40 : 300;
const CHANGE_EVERY_MS = 5;
// The Xvfb of scripts/bench.
const SCREEN_WIDTH = 1920;
const SCREEN_HEIGHT = 1080;
const CLOCK_WRAP = 2 ** 32;

const waitFor = (what, condition, ms = 15000) => waitForCondition(what, condition, ms);

// The server in a folder of its own, on loopback, any free web port.
async function startServer() {
  const instance = `tavix-bench-browser-${process.pid}`;
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), `${instance}-`));
  fs.copyFileSync(process.env.TAVIX_SERVER_PROGRAM, path.join(folder, 'tavix-server'));
  fs.copyFileSync(process.env.TAVIX_VEXLO_LIBRARY, path.join(folder, 'libvexlo.so'));
  fs.chmodSync(path.join(folder, 'tavix-server'), 0o755);
  const env = {};
  for (const [key, value] of Object.entries(process.env)) if (!key.startsWith('TAVIX_')) env[key] = value;
  Object.assign(env, { TAVIX_INSTANCE: instance, TAVIX_DISCOVERY_PORT: String(await freeUdpPortBlock()), TAVIX_WEB_PORT: '0' });
  const child = spawn(path.join(folder, 'tavix-server'), ['--keyboard', 'xtest', '--pointer', 'xtest'], { cwd: folder, env, stdio: ['ignore', 'pipe', 'pipe'] });
  const server = { folder, child, output: '' };
  for (const stream of [child.stdout, child.stderr]) {
    stream.setEncoding('utf8');
    stream.on('data', (piece) => (server.output += piece));
  }
  const line = await waitFor('the page address', () => {
    if (child.exitCode !== null) throw new Error(`the server ended:\n${server.output}`);
    return server.output.match(/网页控制器地址: (http:\/\/\S+)/);
  });
  const offered = new URL(line[1]);
  offered.hostname = '127.0.0.1';
  server.page = offered.href;
  server.stop = async () => {
    const ended = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    await ended;
    clearTimeout(timer);
    fs.rmSync(folder, { recursive: true, force: true });
  };
  return server;
}

// The changing screen and its clock.
async function startChanges() {
  const child = spawn(process.env.TAVIX_X_CHANGE_CLOCK, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const changer = { child, lines: [], changes: [], keys: [], motions: [] };
  let rest = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (piece) => {
    rest += piece;
    const lines = rest.split('\n');
    rest = lines.pop();
    for (const line of lines) {
      if (line.startsWith('changes ')) changer.changes.push(...line.split(' ').slice(1).map((t) => Number(t) / 1000));
      else if (line.startsWith('key ')) changer.keys.push(Number(line.slice(4)) / 1000);
      else if (line.startsWith('motion ')) changer.motions.push(Number(line.slice(7)) / 1000);
      else changer.lines.push(line);
    }
  });
  const clock = await waitFor('the change clock', () => changer.lines.find((l) => l.startsWith('clock ')));
  await waitFor('the input witness', () => changer.lines.includes('witness'));
  const [realUs, monoUs] = clock.split(' ').slice(1).map(Number);
  changer.realMs = realUs / 1000;
  changer.monoMs = monoUs / 1000;
  changer.run = (ms) => child.stdin.write(`run ${ms}\n`);
  changer.stop = async () => {
    const from = changer.lines.length;
    child.stdin.write('stop\n');
    await waitFor('the changes to stop', () => changer.lines.slice(from).includes('stopped'));
  };
  changer.end = () => child.stdin.end();
  // A server stamp (monotonic ms modulo 2^32) on the wall clock.
  changer.wall = (stamp) => {
    const base = changer.monoMs;
    let d = (stamp - (base % CLOCK_WRAP)) % CLOCK_WRAP;
    if (d > CLOCK_WRAP / 2) d -= CLOCK_WRAP;
    if (d < -CLOCK_WRAP / 2) d += CLOCK_WRAP;
    return changer.realMs + d;
  };
  return changer;
}

function percentile(values, p) {
  if (!values.length) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

// The last change at or before `t` (changes sorted), or null.
function changeBefore(changes, t) {
  let lo = 0;
  let hi = changes.length - 1;
  let found = null;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (changes[mid] <= t) {
      found = changes[mid];
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found;
}

// Stamps each Live frame's way through the page without touching the page's
// code: its arrival (the WebSocket message), the start and end of its decode
// (createImageBitmap of the Blob made of the message's bytes) and its draw on
// the canvas. Run in the page before its own scripts.
function stampLiveFrames() {
  const wall = () => performance.timeOrigin + performance.now();
  const arrived = new WeakMap(); // ArrayBuffer -> wall ms
  const blobs = new WeakMap(); // Blob -> arrival
  const bitmaps = new WeakMap(); // ImageBitmap -> { arrived, decodeStart, decoded }
  const NativeWebSocket = window.WebSocket;
  window.WebSocket = class extends NativeWebSocket {
    constructor(...args) {
      super(...args);
      this.addEventListener('message', (event) => {
        if (!(event.data instanceof ArrayBuffer)) return;
        arrived.set(event.data, wall());
        window.__arrivals = (window.__arrivals || 0) + 1;
      });
    }
  };
  const NativeBlob = window.Blob;
  window.Blob = class extends NativeBlob {
    constructor(parts, options) {
      super(parts, options);
      const first = parts && parts[0];
      if (first && first.buffer && arrived.has(first.buffer)) blobs.set(this, arrived.get(first.buffer));
    }
  };
  const nativeCreate = window.createImageBitmap;
  window.createImageBitmap = async (source, ...rest) => {
    const decodeStart = wall();
    const bitmap = await nativeCreate(source, ...rest);
    bitmaps.set(bitmap, { arrived: blobs.get(source), decodeStart, decoded: wall() });
    return bitmap;
  };
  const nativeDraw = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (image, ...rest) {
    window.__liveDrawn = bitmaps.get(image) || null;
    return nativeDraw.call(this, image, ...rest);
  };
}

// One Live run at `width` (the page's picture width in device pixels).
async function liveRun(context, server, changer, width) {
  const page = await context.newPage();
  await page.addInitScript(stampLiveFrames);
  await page.goto(server.page);
  await page.click('#tab-screen');
  // The picture is fitted whole into the space the viewport leaves it; make
  // that space `width` wide and tall enough for the screen's shape.
  const pad = await page.evaluate(() => {
    const picture = document.getElementById('screen-picture');
    return { width: window.innerWidth - picture.clientWidth, height: window.innerHeight - picture.clientHeight };
  });
  await page.setViewportSize({ width: width + pad.width, height: Math.ceil((width * SCREEN_HEIGHT) / SCREEN_WIDTH) + pad.height });
  await page.evaluate(() => {
    window.__paints = [];
    const canvas = document.getElementById('screen-live');
    // Called right after the page drew a frame (it counts the frame then);
    // the pixels reach the screen with that animation frame.
    new MutationObserver(() => {
      const paint = performance.timeOrigin + performance.now();
      window.__paints.push({
        captured: Number(canvas.dataset.liveCaptured),
        bytes: Number(canvas.dataset.liveBytes),
        width: canvas.width,
        paint,
        ...(window.__liveDrawn || {}),
      });
    }).observe(canvas, { attributes: true, attributeFilter: ['data-live-frames'] });
  });
  await page.click('#live-toggle');
  await waitFor('Live frames', () => page.evaluate(() => window.__paints.length > 0));
  changer.run(CHANGE_EVERY_MS);
  await page.waitForTimeout(1000); // settle
  const arrivalsBefore = await page.evaluate(() => {
    window.__paints = [];
    // The page's animation frames in the same time: the most it can paint.
    window.__ticks = [];
    const tick = (t) => {
      window.__ticks.push(t);
      if (!window.__stopTicks) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    return window.__arrivals;
  });
  await page.waitForTimeout(MEASURE_MS);
  const { paints, ticks, arrivals } = await page.evaluate(() => {
    window.__stopTicks = true;
    return { paints: window.__paints, ticks: window.__ticks, arrivals: window.__arrivals };
  });
  await changer.stop();
  await page.click('#live-toggle');
  await page.close();

  const changes = [...changer.changes].sort((a, b) => a - b);
  const toPaint = [];
  const age = [];
  const split = { arrival: [], wait: [], decode: [], draw: [] };
  for (const p of paints) {
    const captured = changer.wall(p.captured);
    age.push(p.paint - captured);
    const change = changeBefore(changes, captured);
    if (change !== null) toPaint.push(p.paint - change);
    if (p.arrived === undefined) continue;
    split.arrival.push(p.arrived - captured);
    split.wait.push(p.decodeStart - p.arrived);
    split.decode.push(p.decoded - p.decodeStart);
    split.draw.push(p.paint - p.decoded);
  }
  const frameWidth = paints.length ? paints[paints.length - 1].width : 0;
  // Rates over the span from the first to the last: a painted frame per
  // animation frame gives the animation frames' own rate.
  const rate = (times) => (times.length > 1 ? ((times.length - 1) * 1000) / (times[times.length - 1] - times[0]) : NaN);
  return {
    frameWidth,
    fps: rate(paints.map((p) => p.paint)),
    animationFps: rate(ticks),
    received: ticks.length > 1 ? ((arrivals - arrivalsBefore) * 1000) / (ticks[ticks.length - 1] - ticks[0]) : NaN,
    bytes: paints.reduce((s, p) => s + p.bytes, 0) / Math.max(1, paints.length),
    p50: percentile(toPaint, 50),
    p99: percentile(toPaint, 99),
    age50: percentile(age, 50),
    split: Object.fromEntries(Object.entries(split).map(([k, v]) => [k, percentile(v, 50)])),
    frames: paints.length,
  };
}

const wallNow = () => performance.timeOrigin + performance.now();

// A page with one button that sends a key frame's bytes at once, and the
// echo it talks to: a WebSocket handshake and arrival stamps, nothing else.
const BARE_PAGE = `<!doctype html><meta name="viewport" content="width=device-width">
<button id="b" style="width:300px;height:300px;touch-action:none">key</button>
<div id="s" style="width:600px;height:400px;touch-action:none;background:#333"></div>
<script>
const ws = new WebSocket('ws://' + location.host + '/ws');
ws.binaryType = 'arraybuffer';
ws.onopen = () => (document.title = 'open');
const key = new Uint8Array([0xa1,0xb2,0xc3,0xd4,0,0,0,8,0,0,0,0,0,3,0,0x77,0,0,0,1]);
document.getElementById('b').addEventListener('pointerdown', () => ws.send(key));
document.getElementById('s').addEventListener('pointermove', (e) => ws.send('pointer move 10 0'));
</script>`;

function startEcho() {
  const echo = { arrivals: [] };
  echo.server = http.createServer((request, response) => {
    response.writeHead(200, { 'content-type': 'text/html' });
    response.end(BARE_PAGE);
  });
  echo.server.on('upgrade', (request, socket) => {
    const accept = crypto.createHash('sha1').update(`${request.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
    socket.setNoDelay(true);
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    // One message per arrival at this pace: a press or move, then a wait.
    socket.on('data', () => echo.arrivals.push(wallNow()));
  });
  return new Promise((resolve) => echo.server.listen(0, '127.0.0.1', () => resolve(echo)));
}

async function touchSession(page) {
  const session = await page.context().newCDPSession(page);
  const send = (type, points) =>
    session.send('Input.dispatchTouchEvent', { type, touchPoints: points.map(([x, y], id) => ({ x, y, id, radiusX: 4, radiusY: 4, force: 1 })) });
  return { send, done: () => session.detach() };
}

async function centreOf(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return [box.x + box.width / 2, box.y + box.height / 2];
}

// The pause before the next touch: `ms` and a random part of an animation
// frame. Chromium hands a page a finger's move at its next animation frame;
// with a fixed pause, touches land at the same point of the frame each time,
// and a page that draws after each touch (ours does, the bare one does not)
// would wait most of a frame every time. Random pauses put both pages' touches
// at every point of the frame alike.
const ANIMATION_FRAME_MS = 1000 / 60;
const betweenTouches = (ms) => ms + Math.random() * ANIMATION_FRAME_MS;

// Presses at `where`, each timed from the touch to the next stamp in
// `stamps` (an array that grows); a press whose stamp does not come is left out.
async function pressTimes(page, where, stamps) {
  const finger = await touchSession(page);
  const times = [];
  times.seen = []; // [touch, stamp] of each touch seen
  for (let i = 0; i < PRESSES; i++) {
    const seen = stamps.length;
    const t0 = wallNow();
    await finger.send('touchStart', [where]);
    try {
      await waitFor('the press', () => stamps.length > seen, 1000);
      times.push(stamps[seen] - t0);
      times.seen.push([t0, stamps[seen]]);
    } catch {
      // lost: not counted
    }
    await finger.send('touchEnd', []);
    await page.waitForTimeout(betweenTouches(15));
  }
  await finger.done();
  return times;
}

// One finger down on `where`, then moves of 10 px, each timed to the next stamp.
async function moveTimes(page, [x, y], stamps) {
  const finger = await touchSession(page);
  const times = [];
  times.seen = []; // [touch, stamp] of each touch seen
  await finger.send('touchStart', [[x, y]]);
  await page.waitForTimeout(300); // longer than a tap
  for (let i = 0; i < PRESSES; i++) {
    const seen = stamps.length;
    const t0 = wallNow();
    const dx = (i % 20) < 10 ? 10 : -10;
    x += dx;
    await finger.send('touchMove', [[x, y]]);
    try {
      await waitFor('the move', () => stamps.length > seen, 1000);
      times.push(stamps[seen] - t0);
      times.seen.push([t0, stamps[seen]]);
    } catch {
      // lost: not counted
    }
    await page.waitForTimeout(betweenTouches(20));
  }
  await finger.send('touchEnd', []);
  await finger.done();
  return times;
}

// Stamps each WebSocket send of the page (wall clock), to split a touch's
// time into the browser's part (touch to send) and the rest.
function stampSends() {
  const nativeSend = WebSocket.prototype.send;
  window.__sends = [];
  WebSocket.prototype.send = function (data) {
    window.__sends.push(performance.timeOrigin + performance.now());
    return nativeSend.call(this, data);
  };
}

// Each seen touch split at the page's first WebSocket send after it: the
// browser's part (touch to send) and the rest (send to the stamp: for ours
// the server, XTest and the X server; for the reference, the loopback
// socket to the echo).
function splitAtSend(seen, sends) {
  const browser = [];
  const rest = [];
  for (const [touch, stamp] of seen) {
    const send = sends.find((s) => s >= touch);
    if (send === undefined || send > stamp) continue;
    browser.push(send - touch);
    rest.push(stamp - send);
  }
  return { browser, rest };
}

async function inputRuns(context, server, changer, echo) {
  const results = {};
  const bare = await context.newPage();
  await bare.addInitScript(stampSends);
  await bare.goto(`http://127.0.0.1:${echo.server.address().port}/`);
  await waitFor('the bare page', async () => (await bare.title()) === 'open');
  results.refKey = await pressTimes(bare, await centreOf(bare, '#b'), echo.arrivals);
  results.refMove = await moveTimes(bare, await centreOf(bare, '#s'), echo.arrivals);
  results.refSends = await bare.evaluate(() => window.__sends);
  await bare.close();

  const page = await context.newPage();
  await page.addInitScript(stampSends);
  await page.goto(server.page);
  await waitFor('the connection', () => page.evaluate(() => document.getElementById('status').dataset.state === 'connected'));
  await page.click('#tab-keys');
  results.key = await pressTimes(page, await centreOf(page, '#key-f8'), changer.keys);
  await page.click('#tab-touchpad');
  results.move = await moveTimes(page, await centreOf(page, '#touch-surface'), changer.motions);
  results.sends = await page.evaluate(() => window.__sends);
  await page.close();
  return results;
}

function row(name, measure, value, unit, target = '-', ok = '-') {
  const shown = Number.isFinite(value) ? (Math.abs(value) >= 100 ? value.toFixed(0) : Math.abs(value) >= 10 ? value.toFixed(1) : value.toFixed(2)) : 'n/a';
  console.log(`ROW|${name}|${measure}|${shown} ${unit}|-|-|${target}|${ok}`);
}

async function main() {
  const server = await startServer();
  const changer = await startChanges();
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tavix-bench-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1400, height: 900 },
    deviceScaleFactor: 1,
    hasTouch: true,
  });
  const echo = await startEcho();
  try {
    const input = liveOnly ? null : await inputRuns(context, server, changer, echo);
    if (input) console.log(
      `NOTE|browser input: ${PRESSES} touches each through CDP Input.dispatchTouchEvent; ours: the page's key F8 (Keyboard tab) and one finger moving 10 px at a time on the Touchpad, to the X server's raw event (XInput2); reference: a bare page sending the same bytes over a WebSocket to a minimal echo that stamps arrival; each touch is split at the page's WebSocket send (stamped by a wrapper of WebSocket.prototype.send), and the server's share is ours from the send to the X event minus the reference's from the send to the echo's arrival`,
    );
    for (const [label, ours, reference] of input ? [['key press', input.key, input.refKey], ['pointer move', input.move, input.refMove]] : []) {
      const name = `browser input ${label} (${ours.length} of ${PRESSES} seen)`;
      const ourSplit = splitAtSend(ours.seen, input.sends);
      const refSplit = splitAtSend(reference.seen, input.refSends);
      for (const [part, label2] of [['browser', "touch to the page's WebSocket send (the browser's part)"], ['rest', 'send to X event vs send to echo arrival']]) {
        for (const p of [50, 99]) {
          const o = percentile(ourSplit[part], p), r = percentile(refSplit[part], p);
          console.log(`ROW|${name}|${label2} p${p}|${o.toFixed(2)} ms|${r.toFixed(2)} ms|${(o / r).toFixed(2)}x|-|-`);
        }
      }
      for (const p of [50, 99]) {
        const share = percentile(ourSplit.rest, p) - percentile(refSplit.rest, p);
        row(name, `server share from the send p${p} (ours - reference)`, share, 'ms', p === 50 ? '< 1 ms' : '< 5 ms', share < (p === 50 ? 1 : 5) ? 'yes' : 'NO');
      }
      const o50 = percentile(ours, 50), r50 = percentile(reference, 50);
      const o99 = percentile(ours, 99), r99 = percentile(reference, 99);
      console.log(`ROW|${name}|touch to X event p50 vs bare WebSocket|${o50.toFixed(2)} ms|${r50.toFixed(2)} ms|${(o50 / r50).toFixed(2)}x|-|-`);
      console.log(`ROW|${name}|touch to X event p99 vs bare WebSocket|${o99.toFixed(2)} ms|${r99.toFixed(2)} ms|${(o99 / r99).toFixed(2)}x|-|-`);
      // The whole paths differ by the browser's part too (when it dispatches
      // the touch to each page); the server's share is judged from the send.
      row(name, 'touch to X event minus touch to echo, p50', o50 - r50, 'ms');
      row(name, 'touch to X event minus touch to echo, p99', o99 - r99, 'ms');
    }
    console.log(
      `NOTE|browser Live: Chromium headless (software), a block moved and recoloured every ${CHANGE_EVERY_MS} ms over a desktop-like 1920x1080 picture; ${MEASURE_MS / 1000} s per width; change = last change stamped before the frame's capture; paint = the animation frame in which the page draws the decoded frame on its canvas`,
    );
    for (const [label, width, p50Target] of [['1280 wide', 1280, 35], ['1920x1080', 1920, 50]]) {
      const r = await liveRun(context, server, changer, width);
      const name = `browser Live ${label} (frames ${r.frameWidth} wide)`;
      row(name, 'change-to-paint p50', r.p50, 'ms', `< ${p50Target} ms`, r.p50 < p50Target ? 'yes' : 'NO');
      row(name, 'change-to-paint p99', r.p99, 'ms');
      row(name, 'capture-to-paint p50', r.age50, 'ms');
      row(name, 'capture to arrival p50 (capture, scale, encode, send)', r.split.arrival, 'ms');
      row(name, 'arrival to decode start p50 (waits for the decode before)', r.split.wait, 'ms');
      row(name, 'decode p50 (createImageBitmap)', r.split.decode, 'ms');
      row(name, 'decoded to drawn p50 (next animation frame)', r.split.draw, 'ms');
      // Frames are painted at animation frames, so at most their rate (60/s
      // here): the target is met when nearly every one (99 %) paints a new frame.
      console.log(`ROW|${name}|frames/s painted vs the page's animation frames/s|${r.fps.toFixed(1)} /s|${r.animationFps.toFixed(1)} /s|${(r.fps / r.animationFps).toFixed(2)}x|${width === 1920 ? '>= 60/s' : '-'}|${width === 1920 ? (r.fps >= 0.99 * r.animationFps && r.animationFps >= 59.5 ? 'yes' : 'NO') : '-'}`);
      row(name, 'frames/s received', r.received, '/s');
      row(name, 'KiB/frame', r.bytes / 1024, 'KiB');
    }
  } finally {
    echo.server.close();
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
    changer.end();
    await server.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
