// Message frames as the PC reads them on its control connection: a 12-byte
// header (magic, body length, sequence) and a body that starts with a 16-bit
// type. Every number travels big-endian, which DataView writes by default.

export const PACKET_MAGIC = 0xa1b2c3d4;
export const HEADER_SIZE = 12;
export const MAX_BODY_LENGTH = 1044;
export const REPLY_FRAME_SIZE = HEADER_SIZE + MAX_BODY_LENGTH; // 1056

export const MSG_KEY = 3;
export const MSG_PAD = 4;
export const MSG_PICTURE = 6;

export const KEY_DOWN = 1;
export const KEY_UP = 2;
export const KEY_EXTENDED = 4;
export const KEY_REPEAT_START = 8;
export const KEY_REPEAT_STOP = 16;

// Controller fields, by the index the controller library knows them by.
export const JOY_THROTTLE = 0;
export const JOY_X = 1;
export const JOY_Y = 2;
export const JOY_Z = 3;
export const JOY_Zr = 4;
export const JOY_HAT = 5;
export const JOY_B_1 = 6; // buttons 1..12 are 6..17
export const BUTTON_COUNT = 12;
export const PAD_NO_INPUT = 255;

export const HAT_UP = 0;
export const HAT_RIGHT = 1;
export const HAT_DOWN = 2;
export const HAT_LEFT = 3;
export const HAT_RELEASED = 4;

export const PICTURE_SNAPSHOT = 1;
export const PICTURE_CHUNK = 2;
export const PICTURE_CHUNK_SIZE = 1024;

// One frame: the header, then the body's bytes. Sequence numbers mean
// nothing on this connection, so they are 0.
export function frame(body) {
  const bytes = new Uint8Array(HEADER_SIZE + body.byteLength);
  const view = new DataView(bytes.buffer);
  view.setUint32(0, PACKET_MAGIC);
  view.setUint32(4, body.byteLength);
  view.setUint32(8, 0);
  bytes.set(new Uint8Array(body), HEADER_SIZE);
  return bytes.buffer;
}

function body(type, size) {
  const view = new DataView(new ArrayBuffer(size));
  view.setUint16(0, type);
  return view;
}

// A key action: Windows virtual-key code and flag bits.
export function keyBody(keyCode, flags) {
  const view = body(MSG_KEY, 8);
  view.setUint16(2, keyCode);
  view.setUint32(4, flags >>> 0);
  return view.buffer;
}

// Axis values are signed bytes; the PC reads only the low 8 bits of each
// 16-bit value, as two's complement.
export function padValue(value) {
  return value & 0xff;
}

// One or two (field, value) pairs. The payload is two 32-bit words whose low
// halves hold the first pair, so the second pair's half comes first on the
// wire: index2, index1, value2, value1.
export function padBody(index1, value1, index2 = PAD_NO_INPUT, value2 = 0) {
  const view = body(MSG_PAD, 10);
  view.setUint16(2, index2);
  view.setUint16(4, index1);
  view.setUint16(6, padValue(value2));
  view.setUint16(8, padValue(value1));
  return view.buffer;
}

// A picture request: op 1 takes a snapshot, op 2 reads 1024 bytes of it at
// `offset`.
export function pictureBody(op, offset = 0) {
  const view = body(MSG_PICTURE, 8);
  view.setUint16(2, op);
  view.setUint32(4, offset >>> 0);
  return view.buffer;
}

// The PC's answer to a picture request, or null when `buffer` is not one.
// `size` is the snapshot's size (op 1) or the number of bytes in `data` (op 2).
export function parsePictureReply(buffer) {
  if (!(buffer instanceof ArrayBuffer) || buffer.byteLength !== REPLY_FRAME_SIZE) return null;
  const view = new DataView(buffer);
  if (view.getUint32(0) !== PACKET_MAGIC || view.getUint32(4) !== MAX_BODY_LENGTH) return null;
  if (view.getUint16(HEADER_SIZE) !== MSG_PICTURE) return null;
  const op = view.getUint16(HEADER_SIZE + 2);
  const size = view.getUint32(HEADER_SIZE + 4);
  const dataStart = HEADER_SIZE + 8;
  const dataLength = op === PICTURE_CHUNK ? Math.min(size, PICTURE_CHUNK_SIZE) : 0;
  return { op, size, data: new Uint8Array(buffer, dataStart, dataLength) };
}

// The live view: message kinds of the page's own, beside the frames above on
// the same WebSocket (the phones' protocol has nothing like them).
//
//   page -> PC, text messages
//     "live on WIDTH QUALITY"  send frames WIDTH pixels wide (this page's width
//                              times devicePixelRatio; the PC sends at most the
//                              screen's own) at JPEG QUALITY 1..100
//     "live off"               no more frames
//     "live ack FRAME"         frame FRAME arrived and its decode began: the PC
//                              makes the next one only after this, and only if
//                              the screen changed since, so there is never a
//                              queue (live_decoder.js)
//     "pointer move DX DY"     move the PC's pointer by DX, DY device pixels
//                              (signed integers, at most 32767 each way)
//     "pointer at X Y"         move it to X, Y: 0..65535 across the captured
//                              screen's width and height
//     "pointer button N down|up"  button N: 1 left, 2 middle, 3 right
//     "pointer wheel DX DY"    scroll in 1/120 notches; DY > 0 down, DX > 0
//                              right, as a browser's wheel event counts
//                              (the PC ignores a pointer message with a field
//                              out of range; it lets go of the page's buttons
//                              when the page goes, or falls silent for 5 s
//                              with one down)
//   PC -> page, binary messages
//     28-byte header: "LIVE", frame number (32 bits), picture width, picture
//     height, screen width, screen height (16 bits each), the capture's time
//     on the PC's clock (32 bits, ms: the clock of "pong", stats.js), then
//     the part of the picture the JPEG holds: x, y, width, height (16 bits
//     each); big-endian; then that part as one JPEG. The first frame after
//     "live on" is the whole picture; each later one the part around what
//     changed since the one before, drawn over it.
export const LIVE_HEADER_SIZE = 28;
export const LIVE_DEFAULT_QUALITY = 50;
export const LIVE_MIN_WIDTH = 16;
export const LIVE_MAX_WIDTH = 16384;
const LIVE_MAGIC = 0x4c495645; // "LIVE"

export function liveOn(width, quality = LIVE_DEFAULT_QUALITY) {
  const w = Math.max(LIVE_MIN_WIDTH, Math.min(LIVE_MAX_WIDTH, Math.round(width)));
  const q = Math.max(1, Math.min(100, Math.round(quality)));
  return `live on ${w} ${q}`;
}

export const LIVE_OFF = 'live off';

export function liveAck(frame) {
  return `live ack ${frame >>> 0}`;
}

// Whether a live frame holds the whole picture rather than a part of it.
export function isWholeLiveFrame(live) {
  return live.x === 0 && live.y === 0 && live.partWidth === live.width && live.partHeight === live.height;
}

// A live frame from the PC, or null when `buffer` is none.
export function parseLiveFrame(buffer) {
  if (!(buffer instanceof ArrayBuffer) || buffer.byteLength <= LIVE_HEADER_SIZE) return null;
  const view = new DataView(buffer);
  if (view.getUint32(0) !== LIVE_MAGIC) return null;
  return {
    frame: view.getUint32(4),
    width: view.getUint16(8),
    height: view.getUint16(10),
    screenWidth: view.getUint16(12),
    screenHeight: view.getUint16(14),
    capturedMs: view.getUint32(16),
    x: view.getUint16(20),
    y: view.getUint16(22),
    partWidth: view.getUint16(24),
    partHeight: view.getUint16(26),
    bytes: buffer.byteLength,
    jpeg: new Uint8Array(buffer, LIVE_HEADER_SIZE),
  };
}

// The page's pointer messages (see above).
export const POINTER_DELTA_LIMIT = 32767;
export const POINTER_AT_MAX = 65535;
export const BUTTON_LEFT = 1;
export const BUTTON_MIDDLE = 2;
export const BUTTON_RIGHT = 3;

const clampInt = (v, low, high) => Math.max(low, Math.min(high, Math.round(v) || 0));
const delta = (v) => clampInt(v, -POINTER_DELTA_LIMIT, POINTER_DELTA_LIMIT);

export function pointerMove(dx, dy) {
  return `pointer move ${delta(dx)} ${delta(dy)}`;
}

// `fx`, `fy`: 0..1 across the screen.
export function pointerAt(fx, fy) {
  return `pointer at ${clampInt(fx * POINTER_AT_MAX, 0, POINTER_AT_MAX)} ${clampInt(fy * POINTER_AT_MAX, 0, POINTER_AT_MAX)}`;
}

export function pointerButton(button, down) {
  return `pointer button ${button} ${down ? 'down' : 'up'}`;
}

export function pointerWheel(dx, dy) {
  return `pointer wheel ${delta(dx)} ${delta(dy)}`;
}
