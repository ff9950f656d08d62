// The phone's motion, in headless Chromium with sensor readings fed through
// CDP, against the real native tavix-server on loopback: the secure page is a
// secure context, its Motion switch sends the readings, and an emulator's DSU
// client gets them in the player's slot, turned into the pad's axes; hiding
// the page stops the turn at once; the plain page's switch leads to the
// secure page.
//
//   node --test motion_test.mjs   with
//   TAVIX_SERVER_PROGRAM, TAVIX_VEXLO_LIBRARY   as for browser_test.mjs
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { CHROMIUM, CHROMIUM_ARGS, waitFor, startServer, closePage } from './harness.mjs';
import { subscribe } from './dsu_client.mjs';

const require = createRequire(import.meta.url);
const { chromium } = require('playwright-core');

const PHONE = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, hasTouch: true, isMobile: true };
const G = 9.80665;
const DEGREES = 180 / Math.PI;

let server;
let context;
let profile;
let dsuPort;

before(async () => {
  server = await startServer(`tavix-motion-${process.pid}`, {
    TAVIX_WEB_SECURE_PORT: '0',
    TAVIX_DSU: '127.0.0.1:0',
    XDG_CONFIG_HOME: path.join(os.tmpdir(), `tavix-motion-config-${process.pid}`),
  });
  dsuPort = Number((await waitFor('the DSU server', () => server.output.match(/DSU 服务器已启动: 127\.0\.0\.1:(\d+)/)))[1]);
  assert.ok(server.secure, `no secure address printed:\n${server.output.slice(0, 3000)}`);
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tavix-chromium-'));
  // The certificate is the PC's own: accepted as a user does once.
  context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [...CHROMIUM_ARGS, '--ignore-certificate-errors'],
    ...PHONE,
  });
});

after(async () => {
  await context?.close();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
  fs.rmSync(path.join(os.tmpdir(), `tavix-motion-config-${process.pid}`), { recursive: true, force: true });
  if (server) {
    if (server.process.exitCode === null) server.process.kill('SIGTERM');
    const ended = await server.exited;
    fs.rmSync(server.folder, { recursive: true, force: true });
    assert.deepEqual(ended, { code: 0, signal: null }, `the server did not shut down cleanly:\n${server.output.slice(-3000)}`);
  }
});

// A phone whose sensors the test holds: accelerometer in m/s², gyroscope in
// degrees/s (CDP takes rad/s), as the device's frame has them. Chromium
// rounds what a page reads (0.1 m/s², 0.1 degrees/s), so the values are
// multiples of those. Readings are set again and again,
// as a sensor reports: one set before the page listens is lost.
async function phoneWithSensors(address, name) {
  const page = await context.newPage();
  const session = await context.newCDPSession(page);
  for (const type of ['accelerometer', 'linear-acceleration', 'gravity', 'gyroscope'])
    await session.send('Emulation.setSensorOverrideEnabled', { enabled: true, type });
  const phone = { page, session, accel: [0, 0, G], gyro: [0, 0, 0], stopped: false };
  const feed = async () => {
    while (!phone.stopped) {
      try {
        const [ax, ay, az] = phone.accel;
        const [gx, gy, gz] = phone.gyro.map((v) => v / DEGREES);
        await session.send('Emulation.setSensorOverrideReadings', { type: 'accelerometer', reading: { xyz: { x: ax, y: ay, z: az } } });
        await session.send('Emulation.setSensorOverrideReadings', { type: 'gravity', reading: { xyz: { x: ax, y: ay, z: az } } });
        await session.send('Emulation.setSensorOverrideReadings', { type: 'linear-acceleration', reading: { xyz: { x: 0, y: 0, z: 0 } } });
        await session.send('Emulation.setSensorOverrideReadings', { type: 'gyroscope', reading: { xyz: { x: gx, y: gy, z: gz } } });
      } catch {
        return; // the page is gone
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  };
  phone.feeding = feed();
  phone.close = async () => {
    phone.stopped = true;
    await phone.feeding;
    await closePage(page, server);
  };
  const url = new URL(address);
  url.searchParams.set('name', name);
  await page.goto(url.href);
  await page.waitForSelector('#player:not([hidden])', { timeout: 10000 });
  return phone;
}

async function turnMotionOn(page) {
  await page.click('#tab-pad');
  await page.click('.motion-switch');
  await waitFor('Motion on', () => page.evaluate(() => document.querySelector('#motion').dataset.state === 'on'));
}

function near(actual, expected, what) {
  for (let i = 0; i < 3; i++)
    assert.ok(Math.abs(actual[i] - expected[i]) < 0.01, `${what}: ${actual.map((v) => v.toFixed(3))} is not ${expected.map((v) => v.toFixed(3))}`);
}

// The DSU packet a reading should give: the accelerometer in g on the pad's
// axes, the gyro in degrees/s as pitch, yaw and roll. The sensor's turns
// about x, y and z reach the page as rotationRate's alpha, beta and gamma.
function expectedPacket(accel, gyro) {
  const [ax, ay, az] = accel;
  const [rx, ry, rz] = gyro;
  return { accel: [-ax / G, -az / G, ay / G], gyro: [rx, -rz, ry] };
}

const matches = (packet, expected) =>
  [0, 1, 2].every((i) => Math.abs(packet.accel[i] - expected.accel[i]) < 0.01 && Math.abs(packet.gyro[i] - expected.gyro[i]) < 0.01);

test('the secure page is a secure context, and its motion reaches a DSU client in slot 0 at the sensor rate', async () => {
  const phone = await phoneWithSensors(server.secure, 'One');
  assert.equal(await phone.page.evaluate(() => window.isSecureContext), true);
  assert.equal(await phone.page.evaluate(() => location.protocol), 'https:');
  const dsu = await subscribe(dsuPort, 0);
  try {
    phone.accel = [1, 2, 9.5];
    phone.gyro = [30, 60, 90];
    await turnMotionOn(phone.page);
    const expected = expectedPacket(phone.accel, phone.gyro);
    await waitFor('the reading at the DSU client', () => dsu.packets.some((p) => matches(p, expected)), 10000).catch((error) => {
      const last = dsu.packets.at(-1);
      throw new Error(`${error.message}: expected ${JSON.stringify(expected)}, the last packet has ${last ? JSON.stringify({ accel: last.accel, gyro: last.gyro }) : 'not come'}`);
    });
    const last = dsu.packets.findLast((p) => matches(p, expected));
    near(last.accel, expected.accel, 'accelerometer');
    near(last.gyro, expected.gyro, 'gyro');
    assert.equal(last.connected, true);

    // A second of it: the sensor's rate, every packet numbered and timed in order.
    const from = dsu.packets.length;
    const start = Date.now();
    await waitFor('a second of packets', () => Date.now() - start >= 1000, 3000);
    const second = dsu.packets.slice(from).filter((p) => matches(p, expected));
    assert.ok(second.length >= 50, `${second.length} packets with the reading in a second`);
    for (let i = 1; i < second.length; i++) {
      assert.ok(second[i].number > second[i - 1].number, 'packet numbers go up');
      assert.ok(second[i].timestampUs >= second[i - 1].timestampUs, 'timestamps go forward');
    }

    // Hidden, the page stops its motion, and the last packet turns no more.
    await phone.page.evaluate(() => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await waitFor('a packet with no turn', () => {
      const p = dsu.packets.at(-1);
      return p && p.gyro.every((v) => v === 0);
    });
    const quietFrom = Date.now();
    await waitFor('the page to have been hidden a while', () => Date.now() - quietFrom >= 500, 2000);
    assert.ok(dsu.packets.at(-1).gyro.every((v) => v === 0), 'a turn came after the page was hidden');
    await phone.page.evaluate(() => {
      delete document.visibilityState;
      document.dispatchEvent(new Event('visibilitychange'));
    });
  } finally {
    dsu.close();
    await phone.close();
  }
});

test("a second player's motion goes to slot 1, apart from the first's", async () => {
  const one = await phoneWithSensors(server.secure, 'One');
  const two = await phoneWithSensors(server.secure, 'Two');
  const slot0 = await subscribe(dsuPort, 0);
  const slot1 = await subscribe(dsuPort, 1);
  try {
    assert.match(await two.page.locator('#player').innerText(), /2/, server.output.split('\n').filter((l) => /网页|玩家|状态/.test(l)).join('\n'));
    one.gyro = [12, 0, 0];
    two.gyro = [0, 0, -40];
    await turnMotionOn(one.page);
    await turnMotionOn(two.page);
    const first = expectedPacket(one.accel, one.gyro);
    const second = expectedPacket(two.accel, two.gyro);
    await waitFor("player 2's turn in slot 1", () => slot1.packets.some((p) => matches(p, second)), 10000);
    await waitFor("player 1's turn in slot 0", () => slot0.packets.some((p) => matches(p, first)), 10000);
    assert.equal(slot0.packets.some((p) => matches(p, second)), false, "player 2's turn in slot 0");
    assert.equal(slot1.packets.some((p) => matches(p, first)), false, "player 1's turn in slot 1");
  } finally {
    slot0.close();
    slot1.close();
    await two.close();
    await one.close();
  }
});

test("the plain page's Motion switch leads to the secure page with the same key", async () => {
  // What a phone on the LAN sees: an http: page that is no secure context
  // (Chromium counts loopback as one, so the test says it is not).
  const lan = await context.newPage();
  await lan.addInitScript(() => {
    if (location.protocol === 'http:') Object.defineProperty(window, 'isSecureContext', { get: () => false });
  });
  await lan.goto(server.page);
  await lan.waitForSelector('#player:not([hidden])', { timeout: 10000 });
  await lan.click('#tab-pad');
  const key = new URL(server.page).searchParams.get('t');
  await waitFor('the secure page offered', () => lan.evaluate(() => document.querySelector('#motion').dataset.state === 'needs-secure'));
  await Promise.all([lan.waitForURL((url) => url.protocol === 'https:', { timeout: 10000 }), lan.click('.motion-switch')]);
  const opened = new URL(lan.url());
  assert.equal(opened.port, new URL(server.secure).port);
  assert.equal(opened.searchParams.get('t'), key);
  await lan.waitForSelector('#player:not([hidden])', { timeout: 10000 }).catch(async (error) => {
    throw new Error(`${error.message}\n${lan.url()} shows: ${await lan.evaluate(() => document.body.innerText.slice(0, 200))}`);
  });
  await closePage(lan, server);
});
