// The stats line's computations (stats.js) in Node: pings and pongs, the
// round trip and the clock offset, frame age across the PC clock's wrap, the
// rates, the slow-link warning, and the switch: remembered, at most one ping
// a second, nothing at all while off.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const pageDir = process.env.TAVIX_PAGE_DIR || path.resolve(here, '../../server/web/page');

// The page folder has no package.json: its modules are copied beside one.
async function loadStats() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavix-stats-'));
  for (const name of fs.readdirSync(pageDir)) {
    if (name.endsWith('.js')) fs.copyFileSync(path.join(pageDir, name), path.join(dir, name));
  }
  fs.writeFileSync(path.join(dir, 'package.json'), '{"type":"module"}');
  const modules = {
    stats: await import(pathToFileURL(path.join(dir, 'stats.js')).href),
    texts: await import(pathToFileURL(path.join(dir, 'texts.js')).href),
  };
  fs.rmSync(dir, { recursive: true, force: true });
  return modules;
}

const { stats, texts } = await loadStats();

test('pings count up in 32 bits; only a well-formed pong is read', () => {
  assert.equal(stats.pingMessage(0), 'ping 0');
  assert.equal(stats.pingMessage(4294967296 + 5), 'ping 5');
  assert.deepEqual(stats.parsePong('pong 7 123'), { n: 7, pcMs: 123 });
  assert.deepEqual(stats.parsePong('pong 4294967295 4294967295'), { n: 4294967295, pcMs: 4294967295 });
  for (const other of ['pong 7', 'pong 7 1 2', 'pong -1 5', 'pong 4294967296 1', 'pong 1 4294967296', 'ping 1 2', ' pong 1 2', 'pong 1 2 ', 'pong 0x1 2', '']) {
    assert.equal(stats.parsePong(other), null, other);
  }
});

test("the round trip is the answered ping's own; the offset comes from the shortest round trip", () => {
  const clock = stats.createPingClock();
  assert.equal(clock.roundTrip(), null);
  assert.equal(clock.offset(), null);
  assert.equal(clock.ping(1000), 'ping 0');
  assert.equal(clock.ping(2000), 'ping 1');
  // The PC's clock runs 500000 ms ahead of the page's.
  assert.equal(clock.pong('pong 1 502010', 2020), true); // 20 ms, middle 2010
  assert.equal(clock.roundTrip(), 20);
  assert.equal(clock.offset(), 500000);
  // A late answer to the older ping: a long round trip, its offset less sure.
  assert.equal(clock.pong('pong 0 501100', 2100), true);
  assert.equal(clock.roundTrip(), 1100);
  assert.equal(clock.offset(), 500000);
  // Answers to nothing sent, twice over, or other text change nothing.
  for (const stray of ['pong 0 1', 'pong 9 1', 'live', 'pong x y']) assert.equal(clock.pong(stray, 2200), false);
  assert.equal(clock.roundTrip(), 1100);
  clock.reset();
  assert.equal(clock.roundTrip(), null);
  assert.equal(clock.offset(), null);
});

test('only pings still remembered are answered: a flood of unanswered ones keeps no list', () => {
  const clock = stats.createPingClock();
  for (let i = 0; i < 100; i++) clock.ping(i * 1000);
  assert.equal(clock.pong('pong 0 5', 100000), false);
  assert.equal(clock.pong('pong 99 5', 100000), true);
});

test('frame age: PC capture time to page paint time, across the 32-bit wrap', () => {
  const cases = [
    // captured (PC ms), painted (page ms), offset (PC - page), age
    [1000, 530, 500, 30],
    [4294967290, 10, -4, 12], // the PC clock wrapped between capture and paint (6 ms before, 6 after)
    [4294967290, 4294967300, 0, 10],
    [100, 50, 40, 0], // an offset a little off: never a negative age
  ];
  for (const [captured, painted, offset, age] of cases) assert.equal(stats.frameAge(captured, painted, offset), age);
  assert.equal(stats.frameAge(1000, 530, null), null);
  assert.equal(stats.clockDifference(5, 4294967291), 10);
  assert.equal(stats.clockDifference(4294967291, 5), -10);
});

test('frames per second, KB/s and mean age over the time since the last reading', () => {
  const meter = stats.createFrameMeter();
  meter.start(0);
  for (let i = 0; i < 30; i++) meter.frame(2048, i % 2 ? 40 : 20);
  meter.frame(1024, null); // painted before the clocks were aligned
  const r = meter.read(500);
  assert.equal(r.fps, 62);
  assert.equal(r.kbps, (30 * 2 + 1) * 2);
  assert.equal(r.age, 30);
  assert.deepEqual(meter.read(1500), { fps: 0, kbps: 0, age: null });
});

test('the line: round trip alone without Live; fps, age and rate with it', () => {
  const { text } = texts.pickTexts(['en']);
  const line = (parts) => parts.map(([key, ...args]) => text(key, ...args)).join(' · ');
  assert.equal(line(stats.statsParts({ roundTrip: 12.4, live: false, fps: 60, age: 30, kbps: 900 })), 'Round trip 12 ms');
  assert.equal(line(stats.statsParts({ roundTrip: null, live: false })), 'Round trip –');
  assert.equal(
    line(stats.statsParts({ roundTrip: 3, live: true, fps: 59.6, age: 41.2, kbps: 2500.4 })),
    'Round trip 3 ms · 60 fps · frame age 41 ms · 2500 KB/s',
  );
  assert.equal(line(stats.statsParts({ roundTrip: 3, live: true, fps: 0, age: null, kbps: 0 })), 'Round trip 3 ms · 0 fps · 0 KB/s');
  const zh = texts.pickTexts(['zh-CN']).text;
  for (const key of ['statsToggle', 'statsNoRoundTrip', 'statsSlow']) assert.equal(typeof zh(key), 'string', key);
  assert.match(zh('statsSlow'), /50/);
  assert.match(text('statsSlow'), /Wi-Fi power saving/);
});

test('the warning needs the round trip above 50 ms for five pings in a row', () => {
  const clock = stats.createPingClock();
  let t = 0;
  const answer = (rtt) => {
    const n = Number(clock.ping(t).split(' ')[1]);
    t += rtt;
    assert.equal(clock.pong(`pong ${n} ${t}`, t), true);
    t += 1000;
  };
  for (const rtt of [80, 90, 70, 60]) answer(rtt);
  assert.equal(clock.slow(), false);
  answer(51);
  assert.equal(clock.slow(), true);
  answer(50); // one at 50 ms is no longer above it
  assert.equal(clock.slow(), false);
  for (const rtt of [200, 200, 200, 200]) answer(rtt);
  assert.equal(clock.slow(), false);
  answer(200);
  assert.equal(clock.slow(), true);
});

// The switch and its timer against a fake clock, link and storage.
function harness({ stored = null, connected = true } = {}) {
  const timers = [];
  const world = {
    t: 0,
    visible: true,
    sent: [],
    stored: new Map(stored ? [['tavix.stats', stored]] : []),
    textHandler: null,
    visibility: null,
  };
  const time = {
    now: () => world.t,
    later: (fn, ms) => {
      const timer = { at: world.t + ms, fn };
      timers.push(timer);
      return timer;
    },
    cancel: (timer) => {
      const i = timers.indexOf(timer);
      if (i >= 0) timers.splice(i, 1);
    },
    visible: () => world.visible,
    onVisibility: (fn) => (world.visibility = fn),
  };
  const listeners = {};
  const toggle = { checked: false, addEventListener: (type, fn) => (listeners[type] = fn) };
  const line = { hidden: true, textContent: '' };
  const warning = { hidden: true };
  const link = {
    sendText: (message) => connected && (world.sent.push([world.t, message]), true),
    addTextHandler: (fn) => (world.textHandler = fn),
  };
  const storage = { get: (k) => world.stored.get(k) ?? null, set: (k, v) => world.stored.set(k, v) };
  const { text } = texts.pickTexts(['en']);
  const handle = stats.attachStats({ toggle, line, warning }, link, text, storage, () => false, time);
  world.advance = (ms) => {
    const end = world.t + ms;
    for (;;) {
      timers.sort((a, b) => a.at - b.at);
      if (!timers.length || timers[0].at > end) break;
      const timer = timers.shift();
      world.t = timer.at;
      timer.fn();
    }
    world.t = end;
  };
  world.flip = (on) => {
    toggle.checked = on;
    listeners.change();
  };
  world.pending = () => timers.length;
  return { world, toggle, line, warning, handle };
}

test('off: no ping, no timer, nothing counted; the switch is remembered', () => {
  const { world, line, handle } = harness();
  world.advance(10000);
  assert.deepEqual(world.sent, []);
  assert.equal(world.pending(), 0);
  assert.equal(line.hidden, true);
  assert.equal(handle.counting, false);
  world.flip(true);
  assert.equal(world.stored.get('tavix.stats'), 'on');
  assert.equal(line.hidden, false);
  assert.equal(handle.counting, true);
  world.flip(false);
  assert.equal(world.stored.get('tavix.stats'), 'off');
  assert.equal(world.pending(), 0);
  assert.equal(handle.counting, false);
  // A page opened later finds it as it was left.
  assert.equal(harness({ stored: 'on' }).toggle.checked, true);
  assert.equal(harness({ stored: 'off' }).toggle.checked, false);
});

test('on: a ping about once a second and never more, however the switch flips', () => {
  const { world, line } = harness({ stored: 'on' });
  world.advance(3500);
  assert.deepEqual(world.sent.map(([t]) => t), [0, 1000, 2000, 3000]);
  assert.deepEqual(world.sent.map(([, m]) => m), ['ping 0', 'ping 1', 'ping 2', 'ping 3']);
  for (let i = 0; i < 20; i++) {
    world.flip(i % 2 === 1);
    world.advance(10);
  }
  world.advance(2000);
  const times = world.sent.map(([t]) => t);
  for (let i = 1; i < times.length; i++) assert.ok(times[i] - times[i - 1] >= 1000, `pings at ${times}`);
  assert.ok(times.length >= 5);
  // An answer shows on the line at the next second.
  const [at, last] = world.sent.at(-1);
  world.t = at + 7;
  world.textHandler(`pong ${last.split(' ')[1]} 99`);
  world.advance(1000);
  assert.equal(line.textContent, 'Round trip 7 ms');
});

test('in the background the pings stop, and start again in front', () => {
  const { world } = harness({ stored: 'on' });
  world.advance(1500);
  world.visible = false;
  world.visibility();
  world.advance(10000);
  assert.equal(world.sent.length, 2);
  assert.equal(world.pending(), 0);
  world.visible = true;
  world.visibility();
  world.advance(100);
  assert.equal(world.sent.length, 3);
});

test('a slow link shows the warning; a fast one and the switch off hide it', () => {
  const { world, warning } = harness({ stored: 'on' });
  const answerAll = (rtt) => {
    for (let i = 0; i < 6; i++) {
      const [at, message] = world.sent.at(-1);
      world.t = at + rtt;
      world.textHandler(`pong ${message.split(' ')[1]} 0`);
      world.advance(1000 - rtt);
    }
  };
  answerAll(120);
  assert.equal(warning.hidden, false);
  answerAll(5);
  assert.equal(warning.hidden, true);
  answerAll(120);
  assert.equal(warning.hidden, false);
  world.flip(false);
  assert.equal(warning.hidden, true);
});

test('not connected: no ping is counted as sent, and it tries again within a second', () => {
  const { world } = harness({ stored: 'on', connected: false });
  world.advance(3000);
  assert.deepEqual(world.sent, []);
  assert.equal(world.pending(), 1);
});
