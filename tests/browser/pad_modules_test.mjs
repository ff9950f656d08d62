// pad.js under Node: what the page holds and how it keeps the PC holding it
// (its held fields again twice a second), letting go of everything held,
// and the sticks and buttons when the layout moves under a thumb.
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
const copy = fs.mkdtempSync(path.join(os.tmpdir(), 'tavix-pad-'));
for (const name of fs.readdirSync(pageDir)) {
  if (name.endsWith('.js')) fs.copyFileSync(path.join(pageDir, name), path.join(copy, name));
}
fs.writeFileSync(path.join(copy, 'package.json'), '{"type":"module"}');
const load = (name) => import(pathToFileURL(path.join(copy, name)).href);
const pad = await load('pad.js');
const frames = await load('frames.js');
const { firstMode } = await load('gamepad.js');
fs.rmSync(copy, { recursive: true, force: true });

const { JOY_THROTTLE, JOY_X, JOY_Y, JOY_Z, JOY_Zr, JOY_HAT, JOY_B_1, HAT_RELEASED, HAT_LEFT } = frames;

// The (index, value) pairs of a pad message body, without the "no input" one.
function pairsOf(body) {
  const view = new DataView(body instanceof ArrayBuffer ? body : body.buffer, body.byteOffset || 0);
  const pairs = [[view.getUint16(4), view.getInt16(8)], [view.getUint16(2), view.getInt16(6)]];
  return pairs.filter(([index]) => index !== frames.PAD_NO_INPUT).map(([index, value]) => [index, (value << 24) >> 24]);
}

// Fields whose sends are recorded, with a keep-alive timer the test runs by hand.
function recordedFields() {
  const sent = [];
  const timers = new Map();
  let lastTimer = 0;
  const fields = pad.createPadFields((body) => sent.push(...pairsOf(body)), {
    every: (fn, ms) => {
      timers.set(++lastTimer, { fn, ms });
      return lastTimer;
    },
    stopEvery: (id) => timers.delete(id),
  });
  const tick = () => {
    for (const { fn } of [...timers.values()]) fn();
  };
  return { fields, sent, timers, tick };
}

test('a pad message body gives back its pairs', () => {
  assert.deepEqual(pairsOf(frames.padBody(JOY_X, -128, JOY_Y, 5)), [[JOY_X, -128], [JOY_Y, 5]]);
  assert.deepEqual(pairsOf(frames.padBody(JOY_B_1, 1)), [[JOY_B_1, 1]]);
});

test('what is held goes out again while held, twice a second; the throttle is never held', () => {
  const cases = [
    // [what is set, held afterwards, resent by one keep-alive tick]
    [[[JOY_B_1, 1]], true, [[JOY_B_1, 1]]],
    [[[JOY_X, 40], [JOY_Y, -51]], true, [[JOY_X, 40], [JOY_Y, -51]]],
    [[[JOY_HAT, HAT_LEFT]], true, [[JOY_HAT, HAT_LEFT]]],
    [[[JOY_Zr, 3], [JOY_B_1 + 11, 1], [JOY_Z, -1]], true, [[JOY_Z, -1], [JOY_Zr, 3], [JOY_B_1 + 11, 1]]],
    [[[JOY_THROTTLE, 90]], false, []],
    [[[JOY_B_1, 1], [JOY_B_1, 0]], false, []],
    [[[JOY_HAT, HAT_LEFT], [JOY_HAT, HAT_RELEASED]], false, []],
  ];
  for (const [sets, held, resent] of cases) {
    const { fields, sent, timers, tick } = recordedFields();
    for (const pair of sets) fields.set([pair]);
    assert.equal(fields.holding(), held, JSON.stringify(sets));
    assert.equal(timers.size, held ? 1 : 0, `keep-alive running for ${JSON.stringify(sets)}`);
    if (held) assert.equal([...timers.values()][0].ms, pad.PAD_KEEP_ALIVE_MS);
    sent.length = 0;
    tick();
    assert.deepEqual(sent, resent, JSON.stringify(sets));
  }
});

test('letting go puts every held field at rest in one go, keeps the throttle and stops the keep-alive', () => {
  const { fields, sent, timers } = recordedFields();
  fields.set([[JOY_THROTTLE, 90]]);
  fields.set([[JOY_B_1, 1]]);
  fields.set([[JOY_X, 127], [JOY_Y, -51]]);
  fields.set([[JOY_HAT, HAT_LEFT]]);
  sent.length = 0;
  fields.rest();
  assert.deepEqual(sent, [[JOY_X, 0], [JOY_Y, 0], [JOY_HAT, HAT_RELEASED], [JOY_B_1, 0]]);
  assert.equal(fields.holding(), false);
  assert.equal(fields.get(JOY_THROTTLE), 90);
  assert.equal(timers.size, 0);
  sent.length = 0;
  fields.rest();
  assert.deepEqual(sent, [], 'nothing held: nothing sent');
});

test('before the PC answers, the tab shows the pad it said last time, else the gamepad', () => {
  for (const [remembered, shown] of [[null, 'gamepad'], ['joystick', 'joystick'], ['gamepad', 'gamepad'], ['dualshock', 'gamepad']]) {
    assert.equal(firstMode(remembered), shown, String(remembered));
  }
});

// An element at `box`, which the test moves as a layout change would.
function fakeElement(box) {
  const listeners = {};
  const element = {
    box: { ...box },
    addEventListener: (type, fn) => (listeners[type] = fn),
    setPointerCapture() {},
    getBoundingClientRect() {
      const { left, top, width, height } = element.box;
      return { left, top, width, height, right: left + width, bottom: top + height };
    },
    classList: { toggle() {}, add() {}, remove() {} },
    dataset: {},
    querySelector: () => ({ style: {} }),
    fire: (type, pointerId, clientX, clientY) => listeners[type]({ pointerId, clientX, clientY }),
  };
  return element;
}

// A clock under which the stick's limiter lets every value through at once.
function eagerClock() {
  let now = 0;
  return { now: () => (now += 1000), setTimeout: () => 0, clearTimeout() {} };
}

test('a held stick keeps its deflection when the layout moves it under the thumb, and never jumps', () => {
  const { fields, sent } = recordedFields();
  const stick = fakeElement({ left: 100, top: 100, width: 200, height: 200 });
  pad.attachStick(stick, JOY_X, JOY_Y, fields, eagerClock());
  // A thumb a little above the centre: y about -51.
  stick.fire('pointerdown', 1, 200, 160);
  assert.deepEqual(sent, [[JOY_X, 0], [JOY_Y, -51]]);
  // The phone turns: the stick is now elsewhere and smaller. The thumb's
  // first move in the new layout keeps the stick where it was (nothing new
  // to send)...
  stick.box = { left: 500, top: 40, width: 160, height: 160 };
  stick.fire('pointermove', 1, 300, 300);
  assert.deepEqual(sent, [[JOY_X, 0], [JOY_Y, -51]]);
  // ...and later moves go on from there, at the new size: 16 px down is a
  // fifth of the new radius, from -0.4 to -0.2.
  stick.fire('pointermove', 1, 300, 316);
  assert.deepEqual(sent.slice(2), [[JOY_X, 0], [JOY_Y, -25]]);
  stick.fire('pointerup', 1, 300, 316);
  assert.deepEqual(sent.slice(4), [[JOY_X, 0], [JOY_Y, 0]]);
});

test('a stick let go of while hidden forgets its thumb and sends nothing late', () => {
  const { fields, sent } = recordedFields();
  const stick = fakeElement({ left: 0, top: 0, width: 200, height: 200 });
  const timers = [];
  let now = 0;
  const clock = { now: () => now, setTimeout: (fn) => timers.push(fn), clearTimeout: () => timers.pop() };
  const control = pad.attachStick(stick, JOY_Z, JOY_Zr, fields, clock);
  stick.fire('pointerdown', 1, 200, 100);
  assert.equal(fields.get(JOY_Z), 127);
  stick.fire('pointermove', 1, 150, 100); // waits for the limiter's next slot
  assert.equal(timers.length, 1);
  control.reset();
  fields.rest();
  assert.equal(timers.length, 0, 'the waiting value is dropped');
  const after = sent.length;
  now += 1000;
  stick.fire('pointermove', 1, 0, 100); // the same thumb, after the page came back
  assert.equal(sent.length, after, 'no value after the let-go');
  assert.equal(fields.get(JOY_Z), 0);
});

test('a held button stays held after a layout change only while the finger is still on it', () => {
  const cases = [
    // [the button's new place, where the finger moves, still held]
    [{ left: 400, top: 50, width: 60, height: 60 }, [420, 70], true],
    [{ left: 400, top: 50, width: 60, height: 60 }, [30, 30], false],
    [{ left: 10, top: 10, width: 60, height: 60 }, [500, 500], true], // no layout change: a slide off keeps it
  ];
  for (const [place, [x, y], held] of cases) {
    const { fields } = recordedFields();
    const button = fakeElement({ left: 10, top: 10, width: 60, height: 60 });
    pad.attachButton(button, JOY_B_1 + 1, fields);
    button.fire('pointerdown', 7, 40, 40);
    assert.equal(fields.get(JOY_B_1 + 1), 1);
    button.box = { ...place };
    button.fire('pointermove', 7, x, y);
    assert.equal(fields.get(JOY_B_1 + 1), held ? 1 : 0, JSON.stringify(place));
    button.fire('pointerup', 7, x, y);
    assert.equal(fields.get(JOY_B_1 + 1), 0);
  }
});

test('the hat is let go when a layout change takes it from under the thumb', () => {
  const { fields } = recordedFields();
  const hat = fakeElement({ left: 0, top: 0, width: 100, height: 100 });
  pad.attachHat(hat, fields);
  hat.fire('pointerdown', 3, 5, 50);
  assert.equal(fields.get(JOY_HAT), HAT_LEFT);
  hat.box = { left: 300, top: 0, width: 100, height: 100 };
  hat.fire('pointermove', 3, 5, 50);
  assert.equal(fields.get(JOY_HAT), HAT_RELEASED);
});
