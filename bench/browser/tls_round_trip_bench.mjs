// What the secure page costs: the page's round trip to the PC (its own ping,
// answered at once by the server) from headless Chromium, over the plain
// WebSocket and over TLS, one after the other against the same server on
// loopback. Prints ROW| lines as the other benchmarks do.
//
//   node tls_round_trip_bench.mjs [--quick]   with
//   TAVIX_SERVER_PROGRAM, TAVIX_VEXLO_LIBRARY  the built server and library
//   TAVIX_CHROMIUM         Chromium (default /usr/bin/chromium)
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { CHROMIUM, CHROMIUM_ARGS, startServer } from '../../tests/browser/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.resolve(here, '../../tests/browser/package.json'));
const { chromium } = require('playwright-core');

const quick = process.argv.includes('--quick');
const ROUNDS = quick ? 200 : 2000;

// In the page: a WebSocket to `address`, then `rounds` pings one after the
// other; each one's round trip in ms (performance.now()).
async function pingTimes(page, address, rounds) {
  return page.evaluate(
    ([address, rounds]) =>
      new Promise((resolve, reject) => {
        const socket = new WebSocket(address);
        const times = [];
        let sentAt = 0;
        let n = 0;
        const next = () => {
          sentAt = performance.now();
          socket.send(`ping ${n}`);
        };
        socket.onerror = () => reject(new Error(`no connection to ${address}`));
        socket.onmessage = (event) => {
          if (typeof event.data !== 'string' || !event.data.startsWith(`pong ${n} `)) return;
          times.push(performance.now() - sentAt);
          n += 1;
          if (n < rounds) next();
          else {
            socket.close(1000);
            resolve(times);
          }
        };
        // Its first texts ("player 1", …) come first; the pings follow.
        socket.onopen = () => setTimeout(next, 200);
      }),
    [address, rounds],
  );
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};

async function main() {
  const config = fs.mkdtempSync(path.join(os.tmpdir(), 'tavix-bench-tls-config-'));
  const server = await startServer(`tavix-bench-tls-${process.pid}`, { TAVIX_WEB_SECURE_PORT: '0', TAVIX_DSU: 'off', XDG_CONFIG_HOME: config });
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'tavix-bench-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [...CHROMIUM_ARGS, '--ignore-certificate-errors'],
  });
  try {
    // A bare page of the bench's own on loopback (a page with no address of
    // its own may not open loopback sockets): nothing else talks meanwhile.
    const bare = http.createServer((request, response) => response.end('<!doctype html><title>bare</title>'));
    await new Promise((resolve) => bare.listen(0, '127.0.0.1', resolve));
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${bare.address().port}/`);
    bare.close();
    const plainUrl = new URL(server.page);
    const secureUrl = new URL(server.secure);
    const socketOf = (url, scheme) => `${scheme}://${url.host}/ws?t=${url.searchParams.get('t')}&name=bench`;
    // Twice each, alternating, so neither side has the warm-up alone.
    const runs = { plain: [], tls: [] };
    for (let i = 0; i < 2; i++) {
      runs.plain.push(...(await pingTimes(page, socketOf(plainUrl, 'ws'), ROUNDS / 2)));
      runs.tls.push(...(await pingTimes(page, socketOf(secureUrl, 'wss'), ROUNDS / 2)));
    }
    console.log(`NOTE|browser TLS: ${ROUNDS} pings each, one at a time, from a page in headless Chromium over ws:// and wss:// (TLS 1.3, ECDSA P-256) to the same server on loopback; the round trip is the page's own ping answered at once`);
    for (const p of [50, 99]) {
      const plain = percentile(runs.plain, p);
      const tls = percentile(runs.tls, p);
      console.log(`ROW|browser page round trip (ping)|p${p} TLS vs plain|${tls.toFixed(3)} ms|${plain.toFixed(3)} ms|${(tls / plain).toFixed(2)}x|-|-`);
    }
    const added = percentile(runs.tls, 50) - percentile(runs.plain, 50);
    console.log(`ROW|browser page round trip (ping)|TLS adds, p50|${added.toFixed(3)} ms|-|-|< 1 ms|${added < 1 ? 'yes' : 'NO'}`);
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
    server.process.kill('SIGTERM');
    await server.exited;
    fs.rmSync(server.folder, { recursive: true, force: true });
    fs.rmSync(config, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
