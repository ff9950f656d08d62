// motion.js under Node: the phone's readings turned into the page's frame
// and written as the PC reads them, the PC's "secure PORT", the secure
// page's address, and the Motion switch's states: when it listens, what it
// sends, when it stops, and iOS's question asked from the tap itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

// The page folder has no package.json: its modules are copied beside one
// that declares them as ES modules.
const here = path.dirname(fileURLToPath(import.meta.url));
const pageDir = process.env.TAVIX_PAGE_DIR || path.resolve(here, '../../server/web/page');
const copy = fs.mkdtempSync(path.join(os.tmpdir(), 'tavix-motion-'));
for (const name of fs.readdirSync(pageDir)) {
  if (name.endsWith('.js')) fs.copyFileSync(path.join(pageDir, name), path.join(copy, name));
}
fs.writeFileSync(path.join(copy, 'package.json'), '{"type":"module"}');
const motion = await import(pathToFileURL(path.join(copy, 'motion.js')).href);
fs.rmSync(copy, { recursive: true, force: true });
const {
  screenAngle, motionMessage, parseSecureText, secureAddress, withoutMotionParam, askedOnLoad, createMotion,
  SENSOR_WAIT_MS, MOST_BUFFERED,
} = motion;

// A number as the PC's parser takes it (JSON's grammar).
const JSON_NUMBER = /^-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?$/;

// The seven numbers of a motion message, checked word by word.
function numbersOf(message) {
  const words = message.split(' ');
  assert.equal(words[0], 'motion', message);
  assert.equal(words.length, 8, `${message}: not seven numbers`);
  for (const word of words.slice(1)) {
    assert.match(word, JSON_NUMBER, `${message}: ${word}`);
    assert.doesNotMatch(word, /e/i, `${message}: ${word} has an exponent`);
  }
  return words.slice(1).map(Number);
}

function reading({ at = 1234.5, a = { x: 1, y: 2, z: 9.81 }, r = { alpha: 10, beta: 20, gamma: 30 } } = {}) {
  return { timeStamp: at, accelerationIncludingGravity: a, rotationRate: r };
}

const near = (actual, expected, what) => {
  assert.equal(actual.length, expected.length, what);
  actual.forEach((value, k) => assert.ok(Math.abs(value - expected[k]) < 1e-9, `${what}: [${actual}] is not [${expected}]`));
};

test('the angle the page is shown at: the screen\'s orientation first, else iOS\'s window.orientation, always 0..359', () => {
  const cases = [
    ['portrait', { screen: { orientation: { angle: 0 } } }, 0],
    ['turned counter-clockwise', { screen: { orientation: { angle: 90 } } }, 90],
    ['upside down', { screen: { orientation: { angle: 180 } } }, 180],
    ['turned clockwise', { screen: { orientation: { angle: 270 } } }, 270],
    ['iOS, turned clockwise', { orientation: -90 }, 270],
    ['iOS, turned counter-clockwise', { orientation: 90 }, 90],
    ['iOS, portrait', { orientation: 0 }, 0],
    ['the screen\'s word wins over the old one', { screen: { orientation: { angle: 90 } }, orientation: -90 }, 90],
    ['a full turn is none', { screen: { orientation: { angle: 360 } } }, 0],
    ['neither known', {}, 0],
    ['nonsense', { orientation: 'sideways' }, 0],
  ];
  for (const [what, win, expected] of cases) assert.equal(screenAngle(win), expected, what);
});

test('readings are turned into the page\'s frame by the angle it is shown at: x right, y up, z toward the player', () => {
  // The phone's reading: acceleration (1, 2, 9.81), rotation 10 °/s about
  // x, 20 about y, 30 about z, which browsers give as alpha, beta and gamma.
  const cases = [
    [0, [1, 2, 9.81], [10, 20, 30]],
    [90, [-2, 1, 9.81], [-20, 10, 30]],
    [180, [-1, -2, 9.81], [-10, -20, 30]],
    [270, [2, -1, 9.81], [20, -10, 30]],
  ];
  for (const [angle, accel, rotation] of cases) {
    const numbers = numbersOf(motionMessage(reading(), angle));
    near(numbers.slice(1, 4), accel, `acceleration at ${angle}°`);
    near(numbers.slice(4), rotation, `rotation at ${angle}°`);
  }
  // Held upright in landscape, top to the left: the push against gravity is
  // along the phone's x, and up the page as shown.
  const upright = numbersOf(motionMessage(reading({ a: { x: 9.81, y: 0, z: 0 } }), screenAngle({ orientation: 90 })));
  near(upright.slice(1, 4), [0, 9.81, 0], 'upright in landscape');
  // Turned the other way (iOS's -90), the same push is up the page too.
  const other = numbersOf(motionMessage(reading({ a: { x: -9.81, y: 0, z: 0 } }), screenAngle({ orientation: -90 })));
  near(other.slice(1, 4), [0, 9.81, 0], 'upright in landscape, turned clockwise');
});

test('an event without every number gives no message, so nothing broken goes to the PC', () => {
  const cases = [
    ['no event', null],
    ['no acceleration', { timeStamp: 1, accelerationIncludingGravity: null, rotationRate: { alpha: 0, beta: 0, gamma: 0 } }],
    ['no rotation (no gyroscope)', { timeStamp: 1, accelerationIncludingGravity: { x: 0, y: 0, z: 9.8 }, rotationRate: null }],
    ['the sensorless event: every field null', reading({ a: { x: null, y: null, z: null }, r: { alpha: null, beta: null, gamma: null } })],
    ['x null', reading({ a: { x: null, y: 0, z: 9.8 } })],
    ['z missing', reading({ a: { x: 0, y: 0 } })],
    ['alpha NaN', reading({ r: { alpha: NaN, beta: 0, gamma: 0 } })],
    ['gamma infinite', reading({ r: { alpha: 0, beta: 0, gamma: Infinity } })],
    ['a number as text', reading({ a: { x: '1', y: 0, z: 9.8 } })],
    ['no time', { accelerationIncludingGravity: { x: 0, y: 0, z: 9.8 }, rotationRate: { alpha: 0, beta: 0, gamma: 0 } }],
    ['time NaN', reading({ at: NaN })],
    ['time before the page', reading({ at: -1 })],
  ];
  for (const [what, event] of cases) assert.equal(motionMessage(event, 0), null, what);
});

test('a message is "motion" and seven short plain numbers the PC accepts, whatever the reading', () => {
  const cases = [
    // [what, event, angle, the numbers expected]
    ['a plain reading', reading(), 0, [1234.5, 1, 2, 9.81, 10, 20, 30]],
    ['a few decimals kept', reading({ at: 16.66666, a: { x: 0.123456, y: -9.80665, z: 0.0004 }, r: { alpha: 1.23456, beta: -0.004, gamma: 0 } }), 0,
      [16.667, 0.123, -9.807, 0, 1.23, 0, 0]],
    ['tiny values are 0, never an exponent', reading({ a: { x: 1e-9, y: -1e-12, z: 5e-7 }, r: { alpha: 1e-8, beta: -1e-8, gamma: 2e-300 } }), 0,
      [1234.5, 0, 0, 0, 0, 0, 0]],
    ['a late time keeps its digits', reading({ at: 86400000 * 30 + 0.25 }), 0, [2592000000.25, 1, 2, 9.81, 10, 20, 30]],
    ['past a phone\'s reach, held at the PC\'s limits', reading({ a: { x: 1e6, y: -250, z: 3 }, r: { alpha: -1e9, beta: 6000, gamma: 0 } }), 0,
      [1234.5, 200, -200, 3, -5000, 5000, 0]],
    ['turned by 90° (no left-over of cos 90°)', reading({ a: { x: 3, y: 0, z: 0 }, r: { alpha: 7, beta: 0, gamma: 0 } }), 90,
      [1234.5, 0, 3, 0, 0, 7, 0]],
  ];
  for (const [what, event, angle, expected] of cases) {
    const message = motionMessage(event, angle);
    assert.ok(message.length < 120, `${what}: ${message.length} bytes`);
    assert.deepEqual(numbersOf(message), expected, what);
  }
  // The longest a reading can be written stays short.
  const longest = motionMessage(reading({ at: 9999999999.9999, a: { x: -199.99951, y: -199.9999, z: -199.9999 }, r: { alpha: -4999.991, beta: -4999.991, gamma: -4999.991 } }), 0);
  assert.ok(longest.length < 120, `${longest}: ${longest.length} bytes`);
  assert.deepEqual(numbersOf(longest).slice(1), [-200, -200, -200, -4999.99, -4999.99, -4999.99]);
  assert.doesNotMatch(motionMessage(reading({ a: { x: -0, y: 0, z: -1e-9 } }), 0), / -0( |$)/, 'minus zero');
});

test('"secure PORT" is read strictly: one space, a port 1..65535 in plain digits, nothing else', () => {
  const cases = [
    ['secure 443', 443],
    ['secure 1', 1],
    ['secure 6443', 6443],
    ['secure 65535', 65535],
    ['secure 0', null],
    ['secure 65536', null],
    ['secure 99999', null],
    ['secure 100000', null],
    ['secure 0443', null],
    ['secure -443', null],
    ['secure +443', null],
    ['secure 443.0', null],
    ['secure 1e3', null],
    ['secure 0x1bb', null],
    ['secure', null],
    ['secure ', null],
    ['secure 12a', null],
    ['secure  443', null],
    [' secure 443', null],
    ['secure 443 ', null],
    ['secure 443\n', null],
    ['secure 443 8443', null],
    ['secure port 443', null],
    ['Secure 443', null],
    ['secured 443', null],
    ['pad gamepad', null],
    ['', null],
  ];
  for (const [text, expected] of cases) assert.equal(parseSecureText(text), expected, JSON.stringify(text));
});

test('the secure page is the same host, path and query (the key with them) on the PC\'s secure port, asking for Motion', () => {
  const cases = [
    ['the key kept', 'http://192.168.1.20:6420/?t=0123456789abcdef0123456789abcdef', 6443,
      'https://192.168.1.20:6443/?t=0123456789abcdef0123456789abcdef&motion=1'],
    ['every word of the query kept, in order, as written', 'http://pc.local:6421/?t=abc&name=my%20phone&x=1', 8443,
      'https://pc.local:8443/?t=abc&name=my%20phone&x=1&motion=1'],
    ['an earlier request replaced, not repeated', 'http://10.0.0.2:6420/?motion=0&t=abc', 6443, 'https://10.0.0.2:6443/?t=abc&motion=1'],
    ['no query', 'http://10.0.0.2:6420/', 6443, 'https://10.0.0.2:6443/?motion=1'],
    ['the path kept, the fragment dropped', 'http://10.0.0.2:6420/index.html?t=abc#top', 443, 'https://10.0.0.2:443/index.html?t=abc&motion=1'],
    ['an IPv6 host keeps its brackets', 'http://[fe80::1]:6420/?t=abc', 6443, 'https://[fe80::1]:6443/?t=abc&motion=1'],
  ];
  for (const [what, from, port, expected] of cases) {
    const address = secureAddress(new URL(from), port);
    assert.equal(address, expected, what);
    const url = new URL(address);
    assert.equal(url.protocol, 'https:', what);
    assert.equal(url.searchParams.get('motion'), '1', what);
    assert.deepEqual(url.searchParams.getAll('t'), new URL(from).searchParams.getAll('t'), `${what}: the key`);
  }
});

test('a page asked for Motion turns it on, and the request leaves its address so a reload does not repeat it', () => {
  const asked = [
    ['?t=abc&motion=1', null, true],
    ['?motion=1&t=abc', 'off', true],
    ['?t=abc', 'on', true],
    ['?t=abc', 'off', false],
    ['?t=abc', null, false],
    ['?t=abc&motion=0', null, false],
    ['', null, false],
  ];
  for (const [search, stored, expected] of asked) assert.equal(askedOnLoad(search, stored), expected, `${search} with ${stored}`);

  const cleaned = [
    ['/?t=abc&motion=1', '/?t=abc'],
    ['/?motion=1&t=abc&name=a%20b', '/?t=abc&name=a%20b'],
    ['/?motion=1', '/'],
    ['/page?t=abc&motion=1#x', '/page?t=abc#x'],
    ['/?t=abc', null],
    ['/', null],
  ];
  for (const [address, expected] of cleaned) assert.equal(withoutMotionParam(new URL(address, 'https://10.0.0.2:6443')), expected, address);
});

// ---------------------------------------------------------------- the switch

// A window, a link and timers a test drives by hand. `permission(inTap)`,
// when given, is the browser's question to the player (iOS's
// DeviceMotionEvent.requestPermission): told whether a tap is under way.
function rig({ secure = true, sensors = true, permission = undefined, angle = 0, href = 'https://10.0.0.2:6443/?t=abc' } = {}) {
  const listeners = new Set();
  const sent = [];
  const visited = [];
  const states = [];
  const timers = new Map();
  let nextTimer = 0;
  const win = {
    isSecureContext: secure,
    screen: { orientation: { angle } },
    addEventListener(type, fn) {
      assert.equal(type, 'devicemotion');
      listeners.add(fn);
    },
    removeEventListener(type, fn) {
      assert.equal(type, 'devicemotion');
      listeners.delete(fn);
    },
  };
  const r = {
    questions: 0,
    inTap: false,
    win,
    sent,
    visited,
    states,
    stored: null,
    shown: true,
    online: true,
    backlog: 0,
    listening: () => listeners.size,
    // A devicemotion event reaches every listener.
    fire(event = reading()) {
      for (const fn of [...listeners]) fn(event);
    },
    // The time passes: every timer runs.
    runTimers() {
      const due = [...timers.values()];
      timers.clear();
      for (const fn of due) fn();
    },
    timersWaiting: () => timers.size,
    state: () => states.at(-1),
    // The player's tap on the switch.
    tap() {
      r.inTap = true;
      try {
        r.motion.tap();
      } finally {
        r.inTap = false;
      }
    },
  };
  if (sensors) {
    win.DeviceMotionEvent = function DeviceMotionEvent() {};
    if (permission) {
      win.DeviceMotionEvent.requestPermission = () => {
        r.questions++;
        return permission(r.inTap);
      };
    }
  }
  r.motion = createMotion({
    win,
    where: new URL(href),
    link: {
      sendText: (text) => r.online && sent.push(text) > 0,
      buffered: () => r.backlog,
    },
    shown: () => r.shown,
    store: { get: () => r.stored, set: (value) => (r.stored = value) },
    go: (url) => visited.push(url),
    onState: (state, secureUrl) => states.push({ state, secureUrl }),
    timers: {
      set: (fn, ms) => {
        assert.equal(ms, SENSOR_WAIT_MS);
        timers.set(++nextTimer, fn);
        return nextTimer;
      },
      clear: (id) => timers.delete(id),
    },
  });
  return r;
}

const motionTexts = (sent) => sent.filter((text) => /^motion -?\d/.test(text));

test('on a secure page a tap turns Motion on: each reading goes out as one message, and a tap off says "motion off" once and stops listening', () => {
  const r = rig({ angle: 90 });
  r.motion.begin(false);
  assert.deepEqual(r.state(), { state: 'off', secureUrl: null });
  assert.equal(r.listening(), 0, 'listening while off');

  r.tap();
  assert.equal(r.state().state, 'on');
  assert.equal(r.stored, 'on', 'the switch is not kept for a reload');
  assert.equal(r.listening(), 1);
  r.fire(reading({ at: 10 }));
  r.fire(reading({ at: 26 }));
  r.fire(reading({ a: { x: null, y: 0, z: 0 } })); // no data: nothing
  assert.deepEqual(r.sent, [motionMessage(reading({ at: 10 }), 90), motionMessage(reading({ at: 26 }), 90)]);

  // Offline, a reading is dropped rather than kept for later.
  r.online = false;
  r.fire(reading({ at: 42 }));
  r.online = true;
  // A backed-up connection gets no more readings until it drains.
  r.backlog = MOST_BUFFERED + 1;
  r.fire(reading({ at: 58 }));
  r.backlog = MOST_BUFFERED;
  r.fire(reading({ at: 74 }));
  assert.deepEqual(motionTexts(r.sent).map((text) => text.split(' ')[1]), ['10', '26', '74']);

  r.tap();
  assert.equal(r.state().state, 'off');
  assert.equal(r.stored, 'off');
  assert.equal(r.listening(), 0, 'still listening when off');
  r.motion.update();
  r.fire();
  assert.deepEqual(r.sent.slice(3), ['motion off'], 'after the switch went off');
});

test('Motion goes quiet while the Gamepad tab is not in front, saying "motion off" once, and comes back by itself', () => {
  const r = rig();
  r.motion.begin(false);
  r.tap();
  r.fire(reading({ at: 1 }));

  // The tab changed, the page hid, it lost the focus: each says update().
  r.shown = false;
  r.motion.update();
  r.motion.update();
  r.fire(reading({ at: 2 }));
  assert.equal(r.listening(), 0);
  assert.deepEqual(r.sent.slice(1), ['motion off']);
  assert.equal(r.state().state, 'on', 'the switch itself stays on');

  r.shown = true;
  r.motion.update();
  r.motion.update();
  assert.equal(r.listening(), 1, 'listening twice, or not at all');
  r.fire(reading({ at: 3 }));
  assert.deepEqual(motionTexts(r.sent).map((text) => text.split(' ')[1]), ['1', '3']);
  // Its sensors were proven: coming back waits for no first reading.
  assert.equal(r.timersWaiting(), 0);

  // Turned on while the tab is not in front: it waits, silent.
  const later = rig();
  later.shown = false;
  later.motion.begin(false);
  later.tap();
  assert.equal(later.state().state, 'on');
  assert.equal(later.listening(), 0);
  assert.deepEqual(later.sent, []);
});

test('no reading with data within a second of turning on: the browser has no motion, the switch goes off and says so', () => {
  const cases = [
    ['no event at all', () => {}],
    ['the sensorless event only', (r) => r.fire(reading({ a: { x: null, y: null, z: null }, r: { alpha: null, beta: null, gamma: null } }))],
    ['acceleration without rotation', (r) => r.fire({ timeStamp: 5, accelerationIncludingGravity: { x: 0, y: 0, z: 9.8 }, rotationRate: null })],
  ];
  for (const [what, events] of cases) {
    const r = rig();
    r.motion.begin(false);
    r.tap();
    events(r);
    r.runTimers();
    assert.equal(r.state().state, 'no-sensor', what);
    assert.equal(r.listening(), 0, what);
    assert.equal(r.stored, 'off', `${what}: a reload would try again`);
    assert.deepEqual(r.sent, ['motion off'], what);
  }

  // A reading in time: the wait is over, and time passing changes nothing.
  const r = rig();
  r.motion.begin(false);
  r.tap();
  r.fire();
  r.runTimers();
  assert.equal(r.state().state, 'on');
  assert.equal(r.listening(), 1);

  // A browser with no DeviceMotionEvent says so at the tap.
  const bare = rig({ sensors: false });
  bare.motion.begin(false);
  bare.tap();
  assert.equal(bare.state().state, 'no-sensor');
  assert.equal(bare.listening(), 0);
  assert.deepEqual(bare.sent, []);
});

test('a plain page sends the player to the secure page with one tap once the PC has named its port; without it the switch only says so', () => {
  const r = rig({ secure: false, href: 'http://192.168.1.20:6420/?t=abc' });
  r.motion.begin(true); // asked for, but a plain page has no motion to give
  assert.deepEqual(r.state(), { state: 'needs-secure', secureUrl: null });
  r.tap();
  assert.deepEqual(r.visited, [], 'a tap with no secure page to go to');
  assert.equal(r.listening(), 0);
  assert.deepEqual(r.state(), { state: 'needs-secure', secureUrl: null }, 'the switch must show itself off again');

  for (const text of ['secure 0', 'secure 6443x', 'pad gamepad']) r.motion.hear(text);
  assert.deepEqual(r.state(), { state: 'needs-secure', secureUrl: null });
  r.motion.hear('secure 6443');
  assert.deepEqual(r.state(), { state: 'needs-secure', secureUrl: 'https://192.168.1.20:6443/?t=abc&motion=1' });

  r.tap();
  assert.deepEqual(r.visited, ['https://192.168.1.20:6443/?t=abc&motion=1']);
  assert.equal(r.stored, 'on');
  assert.equal(r.state().state, 'needs-secure', 'nothing turns on here');
  assert.equal(r.listening(), 0);
  assert.deepEqual(r.sent, []);

  // A secure page hears the port too, and has no use for it.
  const s = rig();
  s.motion.begin(false);
  const shownBefore = s.states.length;
  s.motion.hear('secure 6443');
  assert.equal(s.states.length, shownBefore);
});

// iOS's question: put only from within a tap; without one it fails unless
// the player answered already.
const IOS_UNANSWERED = (inTap) => (inTap ? Promise.resolve('granted') : Promise.reject(new Error('NotAllowedError: requires a user gesture')));
const settled = () => new Promise((resolve) => setImmediate(resolve));

test('a page asked for Motion comes up with it on, except where the browser must first ask the player from a tap', async () => {
  const cases = [
    // [what, rig options, asked, state, listening]
    ['asked, with sensors', {}, true, 'on', 1],
    ['not asked', {}, false, 'off', 0],
    ['not asked, a browser that asks', { permission: () => Promise.resolve('granted') }, false, 'off', 0],
    ['asked, no sensors', { sensors: false }, true, 'no-sensor', 0],
    ['asked, iOS not yet answered: off, for one tap to turn on', { permission: IOS_UNANSWERED }, true, 'off', 0],
    ['asked, iOS throws without a tap', { permission: () => {
      throw new Error('requires a user gesture');
    } }, true, 'off', 0],
    ['asked, allowed already (Chromium asks and allows)', { permission: () => Promise.resolve('granted') }, true, 'on', 1],
    ['asked, refused already', { permission: () => Promise.resolve('denied') }, true, 'refused', 0],
    ['asked on a plain page', { secure: false }, true, 'needs-secure', 0],
  ];
  for (const [what, options, asked, state, listening] of cases) {
    const r = rig(options);
    r.motion.begin(asked);
    await settled();
    assert.equal(r.state().state, state, what);
    assert.equal(r.listening(), listening, what);
    assert.ok(r.questions <= (asked ? 1 : 0), `${what}: asked ${r.questions} times`);
  }

  // The iOS page that came up off turns on with one tap.
  const r = rig({ permission: IOS_UNANSWERED });
  r.motion.begin(true);
  await settled();
  r.tap();
  await settled();
  assert.equal(r.state().state, 'on');
  assert.equal(r.listening(), 1);
});

test('a tap puts the browser\'s question within the tap itself; only "granted" turns Motion on', async () => {
  const cases = [
    ['granted', IOS_UNANSWERED, 'on', 1],
    ['denied', () => Promise.resolve('denied'), 'refused', 0],
    ['dismissed', () => Promise.resolve('default'), 'refused', 0],
    ['rejected', () => Promise.reject(new Error('NotAllowedError')), 'refused', 0],
    ['thrown', () => {
      throw new Error('requires a user gesture');
    }, 'refused', 0],
  ];
  for (const [what, answer, state, listening] of cases) {
    const r = rig({ permission: answer });
    r.motion.begin(false);
    r.tap();
    assert.equal(r.questions, 1, `${what}: not asked within the tap`);
    // A second tap while the question is open asks nothing more.
    if (what !== 'thrown') {
      r.tap();
      assert.equal(r.questions, 1, `${what}: asked twice`);
      assert.equal(r.state().state, 'off', `${what}: the switch is on before the answer`);
    }
    await settled();
    assert.equal(r.state().state, state, what);
    assert.equal(r.listening(), listening, what);
    assert.equal(r.stored, state === 'on' ? 'on' : 'off', what);
  }

  // Refused, a tap asks again.
  let answers = 0;
  const again = rig({ permission: () => Promise.resolve(++answers === 1 ? 'denied' : 'granted') });
  again.motion.begin(false);
  again.tap();
  await settled();
  assert.equal(again.state().state, 'refused');
  again.tap();
  await settled();
  assert.equal(again.state().state, 'on');
  assert.equal(again.questions, 2);
});
