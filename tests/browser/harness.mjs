// What the browser tests and the browser benchmark share: headless Chromium's
// command line, waiting for a condition, free ports for a server, the server
// itself, and fingers on a page.
import dgram from 'node:dgram';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const CHROMIUM = process.env.TAVIX_CHROMIUM || '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-quic',
];

// Polls `condition` until it gives a true value, which it returns; throws
// after `ms`.
export async function waitFor(what, condition, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

function bindUdp(port) {
  return new Promise((resolve) => {
    const socket = dgram.createSocket('udp4');
    socket.once('error', () => resolve(null));
    socket.bind(port, () => resolve(socket));
  });
}

// The first of five free UDP ports in a row, for the server's discovery
// responder (it takes the first of five that binds).
export async function freeUdpPortBlock() {
  for (let attempt = 0; attempt < 50; attempt++) {
    const probe = await bindUdp(0);
    if (!probe) continue;
    const first = probe.address().port;
    probe.close();
    if (first > 65530) continue;
    const held = await Promise.all([0, 1, 2, 3, 4].map((i) => bindUdp(first + i)));
    for (const socket of held) socket?.close();
    if (held.every(Boolean)) return first;
  }
  throw new Error('no five free UDP ports in a row');
}

// Starts the built tavix-server (TAVIX_SERVER_PROGRAM, with
// TAVIX_VEXLO_LIBRARY beside it) in a fresh folder of its own, with a
// private single-instance name, private discovery ports and any free web
// port, injecting through XTest; `env` adds to (or overrides) that. Resolves
// once it prints the page's address: { process, output (all it printed so
// far), folder, page (the address on 127.0.0.1), secure (the secure page's
// address on 127.0.0.1, when it has one), exited (resolves with { code,
// signal }) }.
export async function startServer(instance, env = {}) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), `${instance}-`));
  fs.copyFileSync(process.env.TAVIX_SERVER_PROGRAM, path.join(folder, 'tavix-server'));
  fs.copyFileSync(process.env.TAVIX_VEXLO_LIBRARY, path.join(folder, 'libvexlo.so'));
  fs.chmodSync(path.join(folder, 'tavix-server'), 0o755);
  const environment = {};
  for (const [key, value] of Object.entries(process.env)) if (!key.startsWith('TAVIX_')) environment[key] = value;
  Object.assign(environment, { TAVIX_INSTANCE: instance, TAVIX_DISCOVERY_PORT: String(await freeUdpPortBlock()), TAVIX_WEB_PORT: '0' }, env);
  const child = spawn(path.join(folder, 'tavix-server'), ['--keyboard', 'xtest', '--pointer', 'xtest'], { cwd: folder, env: environment, stdio: ['ignore', 'pipe', 'pipe'] });
  const server = { process: child, output: '', folder, exited: new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal }))) };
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
  // Printed right after the plain one; waited for when a test asks for it.
  const findSecure = () => server.output.match(/安全网页地址\(体感\): (https:\/\/\S+)/);
  const secure = env.TAVIX_WEB_SECURE_PORT === undefined ? findSecure() : await waitFor('the secure address', findSecure);
  if (secure) {
    const address = new URL(secure[1]);
    address.hostname = '127.0.0.1';
    server.secure = address.href;
  }
  return server;
}

// Fingers on a page through the browser's touch input: one CDP session for a
// whole gesture, which the browser follows from its start to its end;
// `points` are all the fingers down at once, as touch events carry them.
export async function fingers(page) {
  const session = await page.context().newCDPSession(page);
  return {
    send: (type, points) =>
      session.send('Input.dispatchTouchEvent', {
        type,
        touchPoints: points.map(([x, y], id) => ({ x, y, id, radiusX: 4, radiusY: 4, force: 1 })),
      }),
    session,
    done: () => session.detach(),
  };
}

// Closes a page as its tab closes, with the page's goodbye given first: a tab
// torn down at once may be gone before its goodbye is out, and the PC then
// keeps its player's place a while, as for a phone that dropped out. Waits
// until `server` (from startServer, or any object whose `output` is what the
// server printed) has heard a connected page go.
export async function closePage(page, server) {
  const gone = () => (server.output.match(/当前状态: 未连接/g) || []).length;
  const before = gone();
  const connected = await page.evaluate(() => {
    const was = document.body.dataset.link === 'connected';
    window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false }));
    return was;
  });
  if (connected) await waitFor('the PC to hear the page go', () => gone() > before);
  await page.close();
}
