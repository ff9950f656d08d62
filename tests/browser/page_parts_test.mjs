// The page's parts for typing that matches, telling a refused address from
// an unreachable PC, and the picture's fit and Live's width, checked in Node.
// (Their wiring into the page is seen in Chromium by phone_test.mjs.)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const pageDir = process.env.TAVIX_PAGE_DIR || path.resolve(here, '../../server/web/page');

// The page folder has no package.json: its modules are copied beside one.
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavix-page-parts-'));
for (const name of fs.readdirSync(pageDir)) if (name.endsWith('.js')) fs.copyFileSync(path.join(pageDir, name), path.join(dir, name));
fs.writeFileSync(path.join(dir, 'package.json'), '{"type":"module"}');
const load = (name) => import(pathToFileURL(path.join(dir, name)).href);
const keymap = await load('keymap.js');
const link = await load('link.js');
const view = await load('screen_view.js');
fs.rmSync(dir, { recursive: true, force: true });

test('typographic characters phones insert are typed as their ASCII counterparts; others with no US key are not typed', () => {
  const cases = [
    ['’', "'"], ['‘', "'"], ['“', '"'], ['”', '"'], ['–', '-'], ['—', '-'], ['…', '...'], ['\u00a0', ' '],
    ['a', 'a'], ['Z', 'Z'], ['~', '~'], [' ', ' '],
    ['é', null], ['你', null], ['€', null], ['😀', null],
  ];
  for (const [ch, typed] of cases) assert.equal(keymap.typedForm(ch), typed, ch);
  const { text, chars } = keymap.typedText('don’t café “x” — 😀…');
  assert.equal(text, 'don\'t caf "x" - ...');
  assert.deepEqual(chars.filter((c) => c.typed === null).map((c) => c.ch), ['é', '😀']);
  // Every typed form is made of characters a US key types.
  for (const [, typed] of cases) for (const ch of typed ?? '') assert.ok(keymap.charStrokes(ch), ch);
});

test('a socket that never opened is refused only when the PC answers 403 to the same address', async () => {
  const answers = [
    [async () => ({ status: 403 }), 'refused'],
    [async () => ({ status: 400 }), 'unreachable'], // the key is right: something else failed
    [async () => ({ status: 200 }), 'unreachable'],
    [async () => { throw new TypeError('Failed to fetch'); }, 'unreachable'],
  ];
  for (const [fetchImpl, expected] of answers) {
    let asked = null;
    const reason = await link.probeRefusal('ws://192.0.2.1:6420/ws?t=abc&name=x', (url, options) => {
      asked = url;
      assert.equal(options.cache, 'no-store');
      return fetchImpl();
    });
    assert.equal(reason, expected);
    assert.equal(asked, 'http://192.0.2.1:6420/ws?t=abc&name=x');
  }
  // A PC that takes the connection and never answers is unreachable, after the probe's time.
  const hanging = (url, { signal }) => new Promise((resolve, reject) => signal.addEventListener('abort', () => reject(new Error('aborted'))));
  assert.equal(await link.probeRefusal('wss://h/ws?t=1', hanging, 20), 'unreachable');
});

// A WebSocket that fails before it opens, or opens and then closes.
function fakeSockets(script) {
  const made = [];
  globalThis.WebSocket = class {
    static OPEN = 1;
    constructor(url) {
      this.url = url;
      this.readyState = 0;
      made.push(this);
      const step = script[Math.min(made.length - 1, script.length - 1)];
      setTimeout(() => {
        if (step === 'open') {
          this.readyState = 1;
          this.onopen?.();
          setTimeout(() => {
            this.readyState = 3;
            this.onclose?.({ code: 1006 });
          }, 0);
        } else {
          this.readyState = 3;
          this.onclose?.({ code: 1006 });
        }
      }, 0);
    }
    close() {}
  };
  return made;
}

// Each link has an address of its own, so the sockets of one are told from
// another's; a link ends its test refused, so no timer of it is left.
let links = 0;
async function statesUntil(count, script, probe) {
  const all = fakeSockets(script);
  const address = `ws://h/ws?t=${++links}`;
  const made = { get length() { return all.filter((s) => s.url === address).length; } };
  const states = [];
  const done = new Promise((resolve) => {
    const l = link.createLink({
      address: () => address,
      onState: (state, detail) => {
        states.push(state === 'waiting' ? detail : state);
        if (states.filter((s) => typeof s === 'object').length === count) resolve(l);
      },
      onOpen: () => {},
      probe,
    });
    l.start();
  });
  const l = await done;
  return { states, made, link: l };
}

test('the link counts down to its next attempt when the PC is unreachable, and stops knocking when refused', async () => {
  const before = Date.now();
  let answer = 'unreachable';
  const unreachable = await statesUntil(1, ['fail'], async () => answer);
  const waiting = unreachable.states.find((s) => typeof s === 'object');
  assert.equal(waiting.reason, 'unreachable');
  assert.ok(waiting.at >= before + waiting.pause - 5 && waiting.pause === 1000, JSON.stringify(waiting));
  // Retry now: a new attempt at once.
  unreachable.link.retryNow();
  assert.equal(unreachable.made.length, 2);
  answer = 'refused';

  const refused = await statesUntil(1, ['fail'], async () => 'refused');
  assert.deepEqual(refused.states.at(-1), { reason: 'refused', at: 0 });
  await new Promise((resolve) => setTimeout(resolve, 1200));
  assert.equal(refused.made.length, 1, 'a refused address was tried again by itself');

  // A connection that was open and ended is lost, with no probe asked.
  let probed = 0;
  const lost = await statesUntil(1, ['open', 'fail'], async () => {
    probed++;
    return 'refused';
  });
  assert.equal(lost.states.find((s) => typeof s === 'object').reason, 'lost');
  assert.equal(probed, 0);
});

test('the picture fits its space whole, and Live asks for its shown width in device pixels, at most the screen\'s', () => {
  const fits = [
    [[366, 600, 16 / 10], { width: 366, height: 228 }], // portrait: as wide as the space
    [[600, 300, 16 / 10], { width: 480, height: 300 }], // landscape: as tall as the space
    [[100, 100, 1], { width: 100, height: 100 }],
    [[0, 300, 1.6], { width: 0, height: 0 }],
  ];
  for (const [[w, h, aspect], expected] of fits) assert.deepEqual(view.fitBox(w, h, aspect), expected, `${w}x${h}`);
  const widths = [
    [[366, 3, 1920], 1098],
    [[366, 3, 0], 1098], // the screen's width not known yet
    [[800, 3, 1920], 1920], // zoomed beyond the screen's own size
    [[480.4, 2, 1280], 961],
    [[366, undefined, 1920], 366],
  ];
  for (const [[css, dpr, screen], expected] of widths) assert.equal(view.wantedLiveWidth(css, dpr, screen), expected, `${css}@${dpr}`);
});
