// The stats line in headless Chromium against the real tavix-server: off by
// default and silent, switched on it shows the round trip from the page's
// own ping, with Live on also frames per second, frame age and KB/s, and it
// is remembered across a reload. Same environment as browser_test.mjs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { CHROMIUM, CHROMIUM_ARGS, waitFor as waitForCondition, freeUdpPortBlock } from './harness.mjs';

const require = createRequire(import.meta.url);
const { chromium } = require('playwright-core');

const waitFor = (what, condition, ms = 15000) => waitForCondition(what, condition, ms);

const server = { output: '' };
let context;
let profile;

before(async () => {
  const instance = `tavix-stats-${process.pid}`;
  server.folder = fs.mkdtempSync(path.join(os.tmpdir(), `${instance}-`));
  fs.copyFileSync(process.env.TAVIX_SERVER_PROGRAM, path.join(server.folder, 'tavix-server'));
  fs.copyFileSync(process.env.TAVIX_VEXLO_LIBRARY, path.join(server.folder, 'libvexlo.so'));
  fs.chmodSync(path.join(server.folder, 'tavix-server'), 0o755);
  const env = {};
  for (const [key, value] of Object.entries(process.env)) if (!key.startsWith('TAVIX_')) env[key] = value;
  Object.assign(env, { TAVIX_INSTANCE: instance, TAVIX_DISCOVERY_PORT: String(await freeUdpPortBlock()), TAVIX_WEB_PORT: '0' });
  server.process = spawn(path.join(server.folder, 'tavix-server'), ['--keyboard', 'xtest', '--pointer', 'xtest'], {
    cwd: server.folder,
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  server.exited = new Promise((resolve) => server.process.once('exit', (code, signal) => resolve({ code, signal })));
  for (const stream of [server.process.stdout, server.process.stderr]) {
    stream.setEncoding('utf8');
    stream.on('data', (piece) => (server.output += piece));
  }
  const line = await waitFor('the page address', () => {
    if (server.process.exitCode !== null) throw new Error(`the server ended:\n${server.output}`);
    return server.output.match(/网页控制器地址: (http:\/\/\S+)/);
  });
  const offered = new URL(line[1]);
  offered.hostname = '127.0.0.1'; // loopback only, whatever LAN address the server offers
  server.page = offered.href;
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tavix-chromium-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 412, height: 915 },
    deviceScaleFactor: 2,
    hasTouch: true,
    isMobile: true,
    locale: 'en-US',
  });
});

after(async () => {
  await context?.close();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
  if (server.process && server.process.exitCode === null) server.process.kill('SIGTERM');
  const ended = await server.exited;
  fs.rmSync(server.folder, { recursive: true, force: true });
  assert.deepEqual(ended, { code: 0, signal: null }, server.output.slice(-2000));
});

// The page's own text messages, as the browser sent them.
function sentTexts(page) {
  const texts = [];
  page.on('websocket', (ws) => ws.on('framesent', (frame) => typeof frame.payload === 'string' && texts.push(frame.payload)));
  return texts;
}

test('the stats line: silent while off; round trip, then Live figures, when on; remembered', async () => {
  const page = await context.newPage();
  const texts = sentTexts(page);
  await page.goto(server.page);
  await waitFor('the connection', () => page.evaluate(() => document.getElementById('status').dataset.state === 'connected'));
  await page.waitForTimeout(1500);
  assert.equal(await page.isVisible('#stats-line'), false);
  assert.deepEqual(texts.filter((t) => t.startsWith('ping')), [], 'no ping while the line is off');

  await page.click('#tab-screen');
  await page.check('#stats-toggle');
  const roundTrip = await waitFor('a round trip on the line', async () => {
    const text = await page.textContent('#stats-line');
    return /^Round trip \d+ ms$/.test(text) && text;
  });
  assert.ok(Number(roundTrip.match(/\d+/)[0]) < 1000, roundTrip);
  assert.equal(await page.isVisible('#stats-warning'), false, 'loopback is no slow link');

  await page.check('#live-toggle');
  const live = await waitFor('Live figures on the line', async () => {
    const text = await page.textContent('#stats-line');
    return /^Round trip \d+ ms · [1-9]\d* fps · frame age \d+ ms · [1-9]\d* KB\/s$/.test(text) && text;
  });
  const age = Number(live.match(/frame age (\d+) ms/)[1]);
  assert.ok(age < 5000, live);

  // About once a second, never more.
  const pings = texts.filter((t) => t.startsWith('ping '));
  assert.ok(pings.length >= 2, `pings: ${pings}`);
  assert.deepEqual(pings, pings.map((_, i) => `ping ${i}`));

  // Remembered: a reload finds the line on; switched off, it stays quiet.
  await page.reload();
  await waitFor('the line after a reload', async () => /^Round trip/.test(await page.textContent('#stats-line')));
  assert.equal(await page.isChecked('#stats-toggle'), true);
  await page.uncheck('#stats-toggle');
  const before = texts.filter((t) => t.startsWith('ping')).length;
  await page.waitForTimeout(2500);
  assert.equal(texts.filter((t) => t.startsWith('ping')).length, before);
  assert.equal(await page.isVisible('#stats-line'), false);
  await page.close();
});
