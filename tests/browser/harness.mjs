// What the browser tests and the browser benchmark share: headless Chromium's
// command line, waiting for a condition, and free ports for a server.
import dgram from 'node:dgram';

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
