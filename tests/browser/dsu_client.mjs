// An emulator's side of the DSU protocol, for the browser tests: subscribes
// to a slot's data on 127.0.0.1 and keeps every packet it gets, read into
// the fields a game uses.
import dgram from 'node:dgram';
import zlib from 'node:zlib';

const DATA = 0x100002;

function request(type, message, clientId) {
  const packet = Buffer.alloc(20 + message.length);
  packet.write('DSUC', 0, 'latin1');
  packet.writeUInt16LE(1001, 4);
  packet.writeUInt16LE(packet.length - 16, 6);
  packet.writeUInt32LE(clientId, 12);
  packet.writeUInt32LE(type, 16);
  message.copy(packet, 20);
  packet.writeUInt32LE(zlib.crc32(packet), 8); // over the packet with this field zero
  return packet;
}

// One data packet, or null when it is none (wrong size, magic or CRC).
export function readDataPacket(packet) {
  if (packet.length !== 100 || packet.toString('latin1', 0, 4) !== 'DSUS' || packet.readUInt32LE(16) !== DATA) return null;
  const copy = Buffer.from(packet);
  copy.writeUInt32LE(0, 8);
  if (zlib.crc32(copy) !== packet.readUInt32LE(8)) return null;
  const floats = (at) => [0, 1, 2].map((i) => packet.readFloatLE(at + 4 * i));
  return {
    slot: packet[20],
    connected: packet[31] === 1,
    number: packet.readUInt32LE(32),
    timestampUs: packet.readBigUInt64LE(68),
    accel: floats(76), // g
    gyro: floats(88), // degrees/s: pitch, yaw, roll
    at: Date.now(),
  };
}

// Subscribes to `slot` of the DSU server on 127.0.0.1:`port` and asks again
// every second (a subscription lapses without). `packets` fills as they come.
export async function subscribe(port, slot) {
  const socket = dgram.createSocket('udp4');
  await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
  const client = { packets: [], close: () => {} };
  socket.on('message', (message) => {
    const data = readDataPacket(message);
    if (data && data.slot === slot) client.packets.push(data);
  });
  const ask = () => socket.send(request(DATA, Buffer.from([1, slot, 0, 0, 0, 0, 0, 0]), 0x7a11c0de), port, '127.0.0.1');
  ask();
  const timer = setInterval(ask, 1000);
  client.close = () => {
    clearInterval(timer);
    socket.close();
  };
  return client;
}
