// The WebSocket to the PC: connects, reconnects with a growing pause, and
// carries one picture request at a time (the PC answers each picture request
// with exactly one message and nothing else). Live frames, which the PC sends
// only while the page has asked for them, go to the live view's handler.

import { frame, parsePictureReply, parseLiveFrame } from './frames.js';

export const CLOSE_BUSY = 4409; // the PC already serves another page

const RETRY_MS = [1000, 2000, 4000, 8000, 15000];
const BUSY_RETRY_MS = 5000;
// Attempts in a row that end before the connection opens. A wrong or stale
// address (the PC answers 403, which a page cannot see) looks like this.
const REFUSED_AFTER = 3;
const REQUEST_TIMEOUT_MS = 30000;

// `address()` gives the WebSocket address for the next attempt;
// `onState(state, detail)` hears 'connecting', 'connected' and 'waiting'
// (detail: reason 'lost' | 'unreachable' | 'refused' | 'busy', and the pause);
// `onOpen()` runs when a connection is ready to carry messages.
export function createLink({ address, onState, onOpen }) {
  let socket = null;
  let retryTimer = null;
  let attempt = 0;
  let failuresBeforeOpen = 0;
  let pending = null; // the picture request awaiting its answer
  let onLiveFrame = null;
  let onText = null;

  function connect() {
    clearTimeout(retryTimer);
    retryTimer = null;
    onState('connecting');
    const ws = new WebSocket(address());
    ws.binaryType = 'arraybuffer';
    let opened = false;
    ws.onopen = () => {
      opened = true;
      attempt = 0;
      failuresBeforeOpen = 0;
      onState('connected');
      onOpen();
    };
    ws.onmessage = (event) => {
      // Text is the page's own (the stats line's pongs), never a reply.
      if (typeof event.data === 'string') {
        if (onText) onText(event.data);
        return;
      }
      const live = parseLiveFrame(event.data);
      if (live) {
        if (onLiveFrame) onLiveFrame(live);
        return;
      }
      answer(event.data);
    };
    ws.onclose = (event) => {
      if (socket !== ws) return; // replaced on purpose
      socket = null;
      failRequest(new Error('disconnected'));
      scheduleRetry(event.code, opened);
    };
    socket = ws;
  }

  function scheduleRetry(code, opened) {
    let reason;
    let pause;
    if (code === CLOSE_BUSY) {
      reason = 'busy';
      pause = BUSY_RETRY_MS;
    } else {
      if (!opened) failuresBeforeOpen++;
      if (opened) reason = 'lost';
      else reason = failuresBeforeOpen >= REFUSED_AFTER ? 'refused' : 'unreachable';
      pause = RETRY_MS[Math.min(attempt, RETRY_MS.length - 1)];
      attempt++;
    }
    onState('waiting', { reason, pause });
    retryTimer = setTimeout(connect, pause);
  }

  function isOpen() {
    return socket !== null && socket.readyState === WebSocket.OPEN;
  }

  // Sends one message body as one frame; false when there is no connection.
  function send(body) {
    if (!isOpen()) return false;
    socket.send(frame(body));
    return true;
  }

  // Sends one of the page's own text messages; false when there is no connection.
  function sendText(text) {
    if (!isOpen()) return false;
    socket.send(text);
    return true;
  }

  function setLiveHandler(handler) {
    onLiveFrame = handler;
  }

  function setTextHandler(handler) {
    onText = handler;
  }

  function answer(data) {
    if (!pending) return;
    const reply = parsePictureReply(data);
    const { resolve, reject } = settle();
    if (reply) resolve(reply);
    else reject(new Error('unexpected answer'));
  }

  function settle() {
    const request = pending;
    pending = null;
    clearTimeout(request.timer);
    return request;
  }

  function failRequest(error) {
    if (pending) settle().reject(error);
  }

  // Sends a picture request and resolves with the PC's answer.
  function request(body) {
    if (pending) return Promise.reject(new Error('a request is already waiting'));
    if (!send(body)) return Promise.reject(new Error('disconnected'));
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        failRequest(new Error('no answer'));
        // A late answer would be taken for the next request's: start afresh.
        reconnectNow();
      }, REQUEST_TIMEOUT_MS);
      pending = { resolve, reject, timer };
    });
  }

  // Drops the current connection (if any) and connects again at once, e.g.
  // with a new device name, or when the page comes back to the foreground.
  function reconnectNow() {
    const old = socket;
    socket = null;
    failRequest(new Error('disconnected'));
    if (old) old.close(1000);
    connect();
  }

  // Connects now unless connected or connecting.
  function wake() {
    if (socket === null) {
      attempt = 0;
      connect();
    }
  }

  return { start: connect, send, sendText, setLiveHandler, setTextHandler, request, isOpen, reconnectNow, wake };
}
