// gamepad.js under Node: reading the PC's text messages, the rumble's two
// ways (vibration, or a visible cue where there is none), and the double tap
// that clicks a stick.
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
const copy = fs.mkdtempSync(path.join(os.tmpdir(), 'tavix-gamepad-'));
for (const name of fs.readdirSync(pageDir)) {
  if (name.endsWith('.js')) fs.copyFileSync(path.join(pageDir, name), path.join(copy, name));
}
fs.writeFileSync(path.join(copy, 'package.json'), '{"type":"module"}');
const { parsePadText, createRumble, attachStickClick, DOUBLE_TAP_MS, LONGEST_VIBRATION_MS } = await import(
  pathToFileURL(path.join(copy, 'gamepad.js')).href
);
fs.rmSync(copy, { recursive: true, force: true });

test('the PC\'s text messages are read field by field, anything else is no message', () => {
  const cases = [
    ['player 1', { kind: 'player', player: 1 }],
    ['player 4', { kind: 'player', player: 4 }],
    ['player 5', null],
    ['player 0', null],
    ['player two', null],
    ['pad gamepad', { kind: 'pad', mode: 'gamepad' }],
    ['pad joystick', { kind: 'pad', mode: 'joystick' }],
    ['pad wheel', null],
    ['rumble 49152 16384 65535', { kind: 'rumble', strong: 49152, weak: 16384, ms: 65535 }],
    ['rumble 0 0 0', { kind: 'rumble', strong: 0, weak: 0, ms: 0 }],
    ['rumble 65536 0 10', null],
    ['rumble -1 0 10', null],
    ['rumble 1 2', null],
    ['live on 300 50', null],
    ['', null],
  ];
  for (const [text, expected] of cases) assert.deepEqual(parsePadText(text), expected, text);
});

test('a rumble vibrates for its length (at most the browser\'s longest), and 0 0 0 stops it', () => {
  const calls = [];
  const rumble = createRumble((ms) => calls.push(ms), null);
  rumble(49152, 16384, 1000);
  rumble(0, 0, 0);
  rumble(1, 0, 65535);
  rumble(0, 5, 0); // no length: nothing to feel
  assert.deepEqual(calls, [1000, 0, LONGEST_VIBRATION_MS, 0]);
});

test('without vibration a rumble shows a short cue instead', async () => {
  const classes = new Set();
  const element = { classList: { add: (c) => classes.add(c), remove: (c) => classes.delete(c) } };
  const rumble = createRumble(null, element);
  rumble(0, 0, 0);
  assert.equal(classes.has('rumbling'), false);
  rumble(65535, 0, 20);
  assert.equal(classes.has('rumbling'), true);
  await new Promise((resolve) => setTimeout(resolve, 60));
  assert.equal(classes.has('rumbling'), false);
});

test('a double tap on a stick holds its click until that touch lifts, only while enabled', () => {
  const listeners = {};
  const stick = {
    addEventListener: (type, fn) => (listeners[type] = fn),
    classList: { add() {}, remove() {} },
  };
  const sent = [];
  const fields = { set: (pairs) => sent.push(...pairs) };
  let clock = 0;
  let enabled = true;
  attachStickClick(stick, 17, fields, () => enabled, () => clock);
  const tap = (id, at) => {
    clock = at;
    listeners.pointerdown({ pointerId: id });
  };
  tap(1, 0);
  listeners.pointerup({ pointerId: 1 });
  tap(2, DOUBLE_TAP_MS - 1);
  assert.deepEqual(sent, [[17, 1]]);
  listeners.pointerup({ pointerId: 2 });
  assert.deepEqual(sent, [[17, 1], [17, 0]]);
  // Two taps too far apart click nothing, nor do taps while disabled.
  tap(3, 1000);
  tap(4, 1000 + DOUBLE_TAP_MS + 1);
  enabled = false;
  tap(5, 1000 + DOUBLE_TAP_MS + 2);
  assert.equal(sent.length, 2);
});
