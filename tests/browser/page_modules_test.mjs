// The page's pure modules (frames, US key map, text edits, rate limiter,
// pointer messages, touchpad gestures and Live's decode order)
// checked in Node, byte for byte against the message layouts the PC reads.
// The page folder has no package.json, so its ES modules are copied beside
// one that declares them as such.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const pageDir = process.env.TAVIX_PAGE_DIR || path.resolve(here, '../../server/web/page');

async function loadPageModules() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavix-page-'));
  for (const name of fs.readdirSync(pageDir)) {
    if (name.endsWith('.js')) fs.copyFileSync(path.join(pageDir, name), path.join(dir, name));
  }
  fs.writeFileSync(path.join(dir, 'package.json'), '{"type":"module"}');
  const load = (name) => import(pathToFileURL(path.join(dir, name)).href);
  const modules = {
    frames: await load('frames.js'),
    keymap: await load('keymap.js'),
    limiter: await load('limiter.js'),
    pointer: await load('pointer.js'),
    touchpad: await load('touchpad.js'),
    keyboard: await load('keyboard.js'),
    screen: await load('screen.js'),
    liveDecoder: await load('live_decoder.js'),
  };
  fs.rmSync(dir, { recursive: true, force: true });
  return modules;
}

const { frames, keymap, limiter, pointer, touchpad, keyboard, screen, liveDecoder } = await loadPageModules();

const hex = (buffer) => Buffer.from(new Uint8Array(buffer)).toString('hex');

test('a frame is the 12-byte header (magic, body length, sequence 0) and the body', () => {
  const body = frames.keyBody(0x41, 3);
  assert.equal(hex(frames.frame(body)), 'a1b2c3d4' + '00000008' + '00000000' + '0003004100000003');
});

test('message bodies match the wire layouts', () => {
  const cases = [
    // key 'A' down and up
    [frames.keyBody(0x41, frames.KEY_DOWN | frames.KEY_UP), '0003004100000003'],
    // extended arrow with repeat start: flags 8|4|2|1
    [frames.keyBody(0x26, 15), '000300260000000f'],
    // the wire example: pair (5, 127) then pair (3, 1); index2 and value2 come first
    [frames.padBody(5, 127, 3, 1), '00040003000500010' + '07f'],
    // one pair: the other index is "no input"
    [frames.padBody(frames.JOY_B_1, 1), '000400ff000600000001'],
    // negative axis values travel as their two's-complement byte
    [frames.padBody(frames.JOY_X, -128, frames.JOY_Y, -1), '00040002000100ff0080'],
    [frames.padBody(frames.JOY_Z, 127, frames.JOY_Zr, 0), '000400040003' + '0000007f'],
    [frames.pictureBody(frames.PICTURE_SNAPSHOT), '0006000100000000'],
    [frames.pictureBody(frames.PICTURE_CHUNK, 0x01020304), '0006000201020304'],
  ];
  for (const [body, expected] of cases) assert.equal(hex(body), expected);
});

function reply(op, size, data = []) {
  const bytes = new Uint8Array(frames.REPLY_FRAME_SIZE);
  const view = new DataView(bytes.buffer);
  view.setUint32(0, frames.PACKET_MAGIC);
  view.setUint32(4, frames.MAX_BODY_LENGTH);
  view.setUint16(12, 6);
  view.setUint16(14, op);
  view.setUint32(16, size);
  bytes.set(data, 20);
  return bytes.buffer;
}

test('picture answers are read from 1056-byte reply frames only', () => {
  const taken = frames.parsePictureReply(reply(1, 2500));
  assert.deepEqual([taken.op, taken.size, taken.data.length], [1, 2500, 0]);

  const chunk = frames.parsePictureReply(reply(2, 3, [0xff, 0xd8, 0xff, 0x77]));
  assert.deepEqual([chunk.op, chunk.size, [...chunk.data]], [2, 3, [0xff, 0xd8, 0xff]]);

  // a size past the chunk area never reads past it
  assert.equal(frames.parsePictureReply(reply(2, 5000)).data.length, 1024);

  const wrongMagic = new Uint8Array(reply(1, 1));
  wrongMagic[0] = 0;
  const wrongType = new Uint8Array(reply(1, 1));
  wrongType[13] = 4;
  for (const bad of [new ArrayBuffer(1055), reply(1, 1).slice(0, 1000), wrongMagic.buffer, wrongType.buffer, 'text']) {
    assert.equal(frames.parsePictureReply(bad), null);
  }
});

test('Live commands are the text the PC reads, and Live frames are told apart from replies', () => {
  assert.equal(frames.liveOn(776), 'live on 776 50');
  assert.equal(frames.liveOn(1280.4, 80), 'live on 1280 80');
  assert.equal(frames.liveOn(3, 0), 'live on 16 1'); // the PC's smallest width and quality
  assert.equal(frames.liveOn(99999, 500), 'live on 16384 100');
  assert.equal(frames.LIVE_OFF, 'live off');
  assert.equal(frames.liveAck(4294967295), 'live ack 4294967295');

  const message = new Uint8Array(28 + 4);
  message.set([0x4c, 0x49, 0x56, 0x45, 0, 0, 1, 2, 0x05, 0x00, 0x02, 0xd0, 0x07, 0x80, 0x04, 0x38, 0xf1, 0xe2, 0xd3, 0xc4]);
  message.set([0x01, 0x10, 0x00, 0x20, 0x00, 0xf0, 0x01, 0x00], 20); // a part: 240 x 256 at 272, 32
  message.set([0xff, 0xd8, 0xff, 0xe0], 28);
  const live = frames.parseLiveFrame(message.buffer);
  assert.deepEqual([live.frame, live.width, live.height, live.screenWidth, live.screenHeight], [258, 1280, 720, 1920, 1080]);
  assert.equal(live.capturedMs, 0xf1e2d3c4);
  assert.deepEqual([live.x, live.y, live.partWidth, live.partHeight], [272, 32, 240, 256]);
  assert.equal(frames.isWholeLiveFrame(live), false);
  assert.equal(frames.isWholeLiveFrame({ ...live, x: 0, y: 0, partWidth: 1280, partHeight: 720 }), true);
  assert.equal(live.bytes, 32);
  assert.deepEqual([...live.jpeg], [0xff, 0xd8, 0xff, 0xe0]);
  // A picture reply, a header alone and text are no Live frames.
  for (const other of [reply(2, 3), message.buffer.slice(0, 28), 'live']) assert.equal(frames.parseLiveFrame(other), null);
});

test('characters become US-layout key actions, with Shift where needed', () => {
  const SHIFT = 0x10;
  const cases = [
    ['a', [[0x41, 3]]],
    ['z', [[0x5a, 3]]],
    ['H', [[SHIFT, 1], [0x48, 3], [SHIFT, 2]]],
    ['0', [[0x30, 3]]],
    ['9', [[0x39, 3]]],
    ['!', [[SHIFT, 1], [0x31, 3], [SHIFT, 2]]],
    [')', [[SHIFT, 1], [0x30, 3], [SHIFT, 2]]],
    [' ', [[0x20, 3]]],
    [';', [[0xba, 3]]],
    [':', [[SHIFT, 1], [0xba, 3], [SHIFT, 2]]],
    ['+', [[SHIFT, 1], [0xbb, 3], [SHIFT, 2]]],
    [',', [[0xbc, 3]]],
    ['_', [[SHIFT, 1], [0xbd, 3], [SHIFT, 2]]],
    ['.', [[0xbe, 3]]],
    ['?', [[SHIFT, 1], [0xbf, 3], [SHIFT, 2]]],
    ['`', [[0xc0, 3]]],
    ['~', [[SHIFT, 1], [0xc0, 3], [SHIFT, 2]]],
    ['[', [[0xdb, 3]]],
    ['|', [[SHIFT, 1], [0xdc, 3], [SHIFT, 2]]],
    [']', [[0xdd, 3]]],
    ['"', [[SHIFT, 1], [0xde, 3], [SHIFT, 2]]],
    ["'", [[0xde, 3]]],
    ['\n', [[0x0d, 3]]],
    ['\t', [[0x09, 3]]],
    ['é', null],
    ['中', null],
  ];
  for (const [ch, strokes] of cases) assert.deepEqual(keymap.charStrokes(ch), strokes, `character ${JSON.stringify(ch)}`);
});

test('every printable ASCII character has a key', () => {
  for (let c = 0x20; c < 0x7f; c++) assert.ok(keymap.charStrokes(String.fromCharCode(c)), `0x${c.toString(16)}`);
});

test('named keys: arrows are extended, F1..F12 are 0x70..0x7B', () => {
  const byId = new Map(keymap.NAMED_KEYS.map((key) => [key.id, key]));
  const expected = {
    esc: [0x1b, 0], tab: [0x09, 0], backspace: [0x08, 0], enter: [0x0d, 0],
    left: [0x25, 4], up: [0x26, 4], right: [0x27, 4], down: [0x28, 4], f1: [0x70, 0], f12: [0x7b, 0],
  };
  for (const [id, [code, flags]] of Object.entries(expected)) {
    assert.deepEqual([byId.get(id).code, byId.get(id).flags], [code, flags], id);
  }
  assert.equal(keymap.NAMED_KEYS.filter((key) => /^f\d+$/.test(key.id)).length, 12);
});

test('text edits become Backspaces and new characters at the end', () => {
  const cases = [
    ['', 'H', 0, 'H'],
    ['H', 'Hi', 0, 'i'],
    ['Hi', 'H', 1, ''],
    ['teh', 'the ', 2, 'he '],
    ['abc', 'abc', 0, ''],
    ['abc', '', 3, ''],
    ['a😀', 'a', 1, ''], // one character, two UTF-16 units
    ['', '😀b', 0, '😀b'],
  ];
  for (const [before, after, removed, added] of cases) {
    assert.deepEqual(keymap.textEdit(before, after), { removed, added }, `${before} -> ${after}`);
  }
});

// A clock that runs only when told to.
function fakeClock() {
  let now = 0;
  let timers = [];
  let lastId = 0;
  return {
    now: () => now,
    setTimeout(fn, ms) {
      timers.push({ at: now + ms, fn, id: ++lastId });
      return lastId;
    },
    clearTimeout(id) {
      timers = timers.filter((timer) => timer.id !== id);
    },
    advance(ms) {
      const end = now + ms;
      for (;;) {
        timers.sort((a, b) => a.at - b.at);
        if (!timers.length || timers[0].at > end) break;
        const timer = timers.shift();
        now = timer.at;
        timer.fn();
      }
      now = end;
    },
  };
}

test('the stick limiter lets at most 60 values a second through and never drops the last', () => {
  const clock = fakeClock();
  const sent = [];
  const stick = limiter.createLimiter((value) => sent.push([clock.now(), value]), 1000 / 60, clock);

  // A thumb moving every 2 ms for one second.
  for (let t = 0; t < 1000; t += 2) {
    stick.push(t);
    clock.advance(2);
  }
  // Then the release, right after a move.
  stick.push('released');
  clock.advance(100);

  // At least 1/60 s between sends, so at most 60 in any second; and no
  // needless slowing down either.
  for (let i = 1; i < sent.length; i++) assert.ok(sent[i][0] - sent[i - 1][0] >= 1000 / 60 - 1e-6, `gap at ${i}`);
  const firstSecond = sent.filter(([at]) => at < 1000 - 1e-6).length;
  assert.ok(firstSecond >= 58, `${firstSecond} sends in the first second`);
  assert.equal(sent.at(-1)[1], 'released');
  assert.equal(sent[0][1], 0, 'the first value goes out at once');
});

test('the limiter sends a lone value at once and a value pushed too early after the pause', () => {
  const clock = fakeClock();
  const sent = [];
  const stick = limiter.createLimiter((value) => sent.push([clock.now(), value]), 100, clock);
  stick.push('a');
  clock.advance(10);
  stick.push('b');
  stick.push('c');
  assert.deepEqual(sent, [[0, 'a']]);
  clock.advance(200);
  assert.deepEqual(sent, [[0, 'a'], [100, 'c']]);
  stick.push('d');
  assert.deepEqual(sent.at(-1), [210, 'd']);
});

test('pointer messages are the text the PC reads, clamped to its ranges', () => {
  assert.equal(frames.pointerMove(3, -4), 'pointer move 3 -4');
  assert.equal(frames.pointerMove(99999, -99999), 'pointer move 32767 -32767');
  assert.equal(frames.pointerMove(2.6, -0.4), 'pointer move 3 0');
  assert.equal(frames.pointerAt(0.5, 0.5), 'pointer at 32768 32768');
  assert.equal(frames.pointerAt(0, 1), 'pointer at 0 65535');
  assert.equal(frames.pointerAt(-0.2, 1.7), 'pointer at 0 65535');
  assert.equal(frames.pointerButton(1, true), 'pointer button 1 down');
  assert.equal(frames.pointerButton(3, false), 'pointer button 3 up');
  assert.equal(frames.pointerWheel(0, 120), 'pointer wheel 0 120');
});

// A pointer whose frames and intervals the test runs by hand.
function manualPointer({ online = true } = {}) {
  const sent = [];
  const frameQueue = [];
  const intervals = new Map();
  let nextId = 1;
  const p = pointer.createPointer((text) => (online ? (sent.push(text), true) : false), {
    schedule: (fn) => frameQueue.push(fn),
    every: (fn, ms) => {
      intervals.set(nextId, { fn, ms });
      return nextId++;
    },
    stopEvery: (id) => intervals.delete(id),
  });
  const runFrame = () => frameQueue.splice(0).forEach((fn) => fn());
  return { p, sent, runFrame, intervals };
}

test('moves and wheel amounts go out once a frame, the first at once, fractions carried over', () => {
  const { p, sent, runFrame } = manualPointer();
  p.move(1.5, 0); // the first move waits for no frame
  assert.deepEqual(sent, ['pointer move 1 0']);
  p.move(1.2, -3);
  p.wheel(0, 50);
  p.wheel(0, 30.5);
  assert.deepEqual(sent, ['pointer move 1 0']);
  runFrame();
  assert.deepEqual(sent.slice(1), ['pointer move 1 -3', 'pointer wheel 0 80']); // 0.5 + 1.2 carried
  p.move(0.4, 0); // 0.7 + 0.4 carried: one pixel, in the frame after
  assert.equal(sent.length, 3);
  runFrame();
  assert.deepEqual(sent.slice(3), ['pointer move 1 0']);
  runFrame(); // a frame with nothing to send ends the gathering
  p.wheel(0, 120);
  assert.deepEqual(sent.slice(4), ['pointer wheel 0 120']);
});

test('a button goes down once, after the moves before it, and is kept alive while held', () => {
  const { p, sent, intervals } = manualPointer();
  p.move(5, 5);
  p.button(1, true);
  p.button(1, true);
  assert.deepEqual(sent, ['pointer move 5 5', 'pointer button 1 down']);
  assert.equal(intervals.size, 1);
  const [{ fn, ms }] = intervals.values();
  assert.ok(ms < 5000 / 2, 'keep-alive well inside the PC\'s hold limit');
  fn();
  assert.equal(sent.at(-1), 'pointer move 0 0');
  p.button(3, true);
  p.releaseAll();
  assert.deepEqual(sent.slice(-2), ['pointer button 1 up', 'pointer button 3 up']);
  assert.equal(intervals.size, 0);
  p.click(2);
  assert.deepEqual(sent.slice(-2), ['pointer button 2 down', 'pointer button 2 up']);
});

test('pointer acceleration: slow moves stay precise, fast ones gain, never less', () => {
  assert.equal(pointer.pointerGain(0), 1);
  assert.equal(pointer.pointerGain(0.05), 1);
  let last = 1;
  for (let speed = 0.1; speed < 3; speed += 0.1) {
    const gain = pointer.pointerGain(speed);
    assert.ok(gain >= last, `gain at ${speed}`);
    last = gain;
  }
  assert.ok(pointer.pointerGain(3) >= 3);
});

// A touch surface whose pointer events the test fires by hand.
function fakeElement() {
  const handlers = {};
  return {
    handlers,
    classList: { add() {}, remove() {}, toggle() {} },
    addEventListener(type, fn) {
      (handlers[type] ||= []).push(fn);
    },
    fire(type, id, x, y) {
      for (const fn of handlers[type] || []) fn({ type, pointerId: id, clientX: x, clientY: y, preventDefault() {} });
    },
  };
}

function touchpadRig() {
  const calls = [];
  const fake = {
    move: (dx, dy) => calls.push(['move', dx, dy]),
    wheel: (dx, dy) => calls.push(['wheel', dx, dy]),
    button: (n, down) => calls.push(['button', n, down]),
    click: (n) => calls.push(['click', n]),
  };
  let time = 1000;
  const frames = [];
  const surface = fakeElement();
  const left = fakeElement();
  const right = fakeElement();
  touchpad.attachTouchpad({ surface, left, right }, fake, { now: () => time, frame: (fn) => frames.push(fn) });
  return {
    calls,
    surface,
    left,
    right,
    frames,
    advance(ms) {
      time += ms;
    },
  };
}

test('touchpad taps: one finger left, two right, three middle; a slow or moved touch is no tap', () => {
  for (const [count, button] of [[1, 1], [2, 3], [3, 2]]) {
    const rig = touchpadRig();
    for (let i = 0; i < count; i++) rig.surface.fire('pointerdown', i, 100 + i * 30, 100);
    rig.advance(80);
    for (let i = 0; i < count; i++) rig.surface.fire('pointerup', i, 100 + i * 30, 100);
    assert.deepEqual(rig.calls, [['click', button]], `${count} fingers`);
  }
  const slow = touchpadRig();
  slow.surface.fire('pointerdown', 1, 100, 100);
  slow.advance(touchpad.TAP_MS + 50);
  slow.surface.fire('pointerup', 1, 100, 100);
  assert.deepEqual(slow.calls, []);
});

test('touchpad: one finger moves the pointer, faster moves further', () => {
  const rig = touchpadRig();
  rig.surface.fire('pointerdown', 1, 100, 100);
  rig.advance(16);
  rig.surface.fire('pointermove', 1, 110, 100); // past the slop
  rig.advance(100);
  rig.surface.fire('pointermove', 1, 115, 100); // slow: 5 px in 100 ms
  rig.advance(10);
  rig.surface.fire('pointermove', 1, 135, 102); // fast: 20 px in 10 ms
  rig.surface.fire('pointerup', 1, 135, 102);
  const moves = rig.calls.filter((c) => c[0] === 'move');
  assert.equal(moves.length, 3);
  const slowGain = moves[1][1] / 5;
  const fastGain = moves[2][1] / 20;
  assert.ok(fastGain > slowGain * 1.5, `fast ${fastGain} vs slow ${slowGain}`);
  assert.ok(!rig.calls.some((c) => c[0] === 'click'), 'a move is no tap');
});

test('touchpad: two fingers scroll as content follows the fingers, then glide', () => {
  const rig = touchpadRig();
  rig.surface.fire('pointerdown', 1, 100, 300);
  rig.surface.fire('pointerdown', 2, 160, 300);
  for (let step = 1; step <= 5; step++) {
    rig.advance(16);
    rig.surface.fire('pointermove', 1, 100, 300 - step * 20);
    rig.surface.fire('pointermove', 2, 160, 300 - step * 20);
  }
  const wheels = rig.calls.filter((c) => c[0] === 'wheel');
  assert.ok(wheels.length > 0);
  assert.ok(wheels.every((w) => w[2] > 0), 'fingers going up scroll down');
  assert.ok(!rig.calls.some((c) => c[0] === 'move'), 'no pointer moves while scrolling');
  rig.surface.fire('pointerup', 1, 100, 200);
  rig.surface.fire('pointerup', 2, 160, 200);
  assert.ok(!rig.calls.some((c) => c[0] === 'click'));
  const before = rig.calls.length;
  assert.equal(rig.frames.length, 1, 'momentum runs');
  rig.advance(16);
  rig.frames.shift()();
  assert.ok(rig.calls.length > before && rig.calls.at(-1)[0] === 'wheel' && rig.calls.at(-1)[2] > 0);
});

test('touchpad: a double tap held drags with the left button, and the bottom buttons hold', () => {
  const rig = touchpadRig();
  rig.surface.fire('pointerdown', 1, 100, 100);
  rig.advance(60);
  rig.surface.fire('pointerup', 1, 100, 100);
  rig.advance(120);
  rig.surface.fire('pointerdown', 2, 104, 102);
  rig.advance(16);
  rig.surface.fire('pointermove', 2, 140, 102);
  rig.advance(16);
  rig.surface.fire('pointerup', 2, 140, 102);
  const kinds = rig.calls.map((c) => c.slice(0, 1)[0] + (c[0] === 'button' || c[0] === 'click' ? ` ${c[1]}${c[2] === undefined ? '' : c[2] ? ' down' : ' up'}` : ''));
  assert.deepEqual(kinds, ['click 1', 'button 1 down', 'move', 'button 1 up']);

  const held = touchpadRig();
  held.right.fire('pointerdown', 5, 0, 0);
  held.right.fire('pointerup', 5, 0, 0);
  held.left.fire('pointerdown', 6, 0, 0);
  held.left.fire('pointercancel', 6, 0, 0);
  assert.deepEqual(held.calls, [['button', 3, true], ['button', 3, false], ['button', 1, true], ['button', 1, false]]);
});

test('modifiers stay down until tapped again, and are pressed again after a reconnect', () => {
  const sent = [];
  const seen = [];
  const mods = keyboard.createModifiers((body) => (sent.push(hex(body)), true), (names) => seen.push(names.join('+')));
  const [ctrl, shift] = keymap.MODIFIER_KEYS;
  assert.equal(ctrl.code, 0x11);
  mods.toggle(ctrl);
  mods.toggle(shift);
  assert.deepEqual(sent, [hex(frames.keyBody(0x11, frames.KEY_DOWN)), hex(frames.keyBody(0x10, frames.KEY_DOWN))]);
  assert.equal(seen.at(-1), 'Ctrl+Shift');
  mods.resend();
  assert.equal(sent.length, 4);
  mods.toggle(ctrl);
  assert.equal(sent.at(-1), hex(frames.keyBody(0x11, frames.KEY_UP)));
  mods.releaseAll();
  assert.equal(sent.at(-1), hex(frames.keyBody(0x10, frames.KEY_UP)));
  assert.equal(seen.at(-1), '');
  assert.equal(mods.isDown(shift), false);
});

test('a point on the Live picture is the same fraction of the PC screen', () => {
  const rect = { left: 10, top: 50, width: 400, height: 250 };
  assert.deepEqual(screen.pictureFraction(rect, 210, 175), { fx: 0.5, fy: 0.5 });
  assert.deepEqual(screen.pictureFraction(rect, 10, 300), { fx: 0, fy: 1 });
  assert.equal(screen.pictureFraction(rect, 5, 100), null);
  assert.equal(screen.pictureFraction({ left: 0, top: 0, width: 0, height: 0 }, 0, 0), null);
});

// Live frames through a decoder whose decodes finish when the test says, and
// animation frames that run when the test says.
function liveBench() {
  const log = [];
  const decodes = []; // { live, finish(ok) }
  const animation = [];
  let open = 0; // bitmaps made and not yet discarded
  const decoder = liveDecoder.createLiveDecoder({
    decode: (live) =>
      new Promise((resolve) => {
        log.push(`decode ${live.frame}`);
        decodes.push({ live, finish: (ok) => (ok ? (open++, resolve({ frame: live.frame })) : resolve(null)) });
      }),
    acknowledge: (frame) => log.push(`ack ${frame}`),
    draw: (bitmap, live) => log.push(`draw ${bitmap.frame}/${live.frame}`),
    discard: () => open--,
    lost: () => log.push('lost'),
    nextFrame: (callback) => animation.push(callback),
  });
  const settle = () => new Promise((resolve) => setImmediate(resolve));
  return {
    log,
    take: (frame) => decoder.take({ frame }),
    reset: () => decoder.reset(),
    async finish(ok = true) {
      decodes.shift().finish(ok);
      await settle();
    },
    paint: () => animation.splice(0).forEach((callback) => callback()),
    open: () => open,
  };
}

test('Live: a frame is acknowledged when its decode starts; one arriving meanwhile waits for it', async () => {
  const b = liveBench();
  b.take(1);
  assert.deepEqual(b.log, ['ack 1', 'decode 1']);
  b.take(2); // the PC sent it on the first one's acknowledgement
  assert.deepEqual(b.log, ['ack 1', 'decode 1'], 'no second decode and no acknowledgement while one decodes');
  await b.finish();
  assert.deepEqual(b.log.slice(2), ['ack 2', 'decode 2']);
  b.paint();
  assert.deepEqual(b.log.slice(4), ['draw 1/1']);
  await b.finish();
  b.paint();
  assert.deepEqual(b.log.slice(5), ['draw 2/2']);
  assert.equal(b.open(), 0, 'every bitmap is freed after its draw');
});

test('Live: every frame decoded is drawn, in order, even several in one animation frame; a broken one is reported', async () => {
  const b = liveBench();
  b.take(1);
  b.take(2);
  await b.finish(); // 1 decoded, 2 starts
  await b.finish(); // 2 decoded before the animation frame
  b.take(3);
  await b.finish(false); // 3 does not decode
  assert.equal(b.log.at(-1), 'lost');
  b.paint();
  assert.deepEqual(b.log.filter((l) => l.startsWith('draw')), ['draw 1/1', 'draw 2/2'], 'parts build on each other: none is passed over');
  assert.equal(b.open(), 0);
  b.take(4);
  await b.finish();
  b.paint();
  assert.deepEqual(b.log.filter((l) => l.startsWith('draw')), ['draw 1/1', 'draw 2/2', 'draw 4/4']);
  assert.deepEqual(b.log.filter((l) => l.startsWith('ack')), ['ack 1', 'ack 2', 'ack 3', 'ack 4']);
});

test('Live: a frame the PC should not have sent replaces the waiting one, which is acknowledged and reported lost', async () => {
  const b = liveBench();
  b.take(1);
  b.take(2);
  b.take(3);
  assert.deepEqual(b.log, ['ack 1', 'decode 1', 'ack 2', 'lost']);
  await b.finish();
  assert.deepEqual(b.log.slice(4), ['ack 3', 'decode 3']);
  // After a reconnect a frame of the old connection no longer waits.
  b.take(4);
  b.reset();
  await b.finish();
  assert.deepEqual(b.log.slice(6), []);
});
