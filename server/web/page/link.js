// The WebSocket to the PC: connects, reconnects with a growing pause, and
// carries one picture request at a time (the PC answers each picture request
// with exactly one message and nothing else). Live frames, which the PC sends
// only while the page has asked for them, go to the live view's handler.

import { frame, parsePictureReply, parseLiveFrame } from './frames.js';

export const CLOSE_BUSY = 4409; // the PC already serves another page
export const CLOSE_PLAYERS_FULL = 4410; // four pages already play on the PC
export const CLOSE_REPLACED = 4411; // a page with this page's id took its place

const RETRY_MS = [1000, 2000, 4000, 8000, 15000];
const BUSY_RETRY_MS = 5000;
const REQUEST_TIMEOUT_MS = 30000;
const PROBE_TIMEOUT_MS = 5000;

// Why a WebSocket that never opened failed, which the browser does not tell:
// the same address asked over plain HTTP. The PC answers 403 to a key it does
// not know (refused); no answer at all is an unreachable PC.
export async function probeRefusal(wsAddress, fetchImpl = fetch, timeoutMs = PROBE_TIMEOUT_MS) {
  const url = wsAddress.replace(/^ws/, 'http');
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), timeoutMs);
  try {
    const response = await fetchImpl(url, { cache: 'no-store', signal: abort.signal });
    return response.status === 403 ? 'refused' : 'unreachable';
  } catch {
    return 'unreachable';
  } finally {
    clearTimeout(timer);
  }
}

// `address()` gives the WebSocket address for the next attempt;
// `onState(state, detail)` hears 'connecting', 'connected' and 'waiting'
// (detail: reason 'lost' | 'unreachable' | 'refused' | 'busy' | 'full' |
// 'replaced', and `at`, the time of the next attempt; a refused address is
// not tried again by itself, as only a new address helps); `onOpen()` runs
// when a connection is ready to carry messages. `onReplaced()` runs when the
// PC gave this page's place to another page with the same id (a copy of the
// tab): the page takes a new id before it connects again, as a player of
// its own. `probe(address)` tells 'refused' from 'unreachable'.
export function createLink({ address, onState, onOpen, onReplaced = () => {}, probe = probeRefusal }) {
  let socket = null;
  let retryTimer = null;
  let attempt = 0;
  let generation = 0; // attempts under way; a late probe of an old one is ignored
  let pending = null; // the picture request awaiting its answer
  let onLiveFrame = null;
  const textHandlers = []; // the PC's text messages: players and rumble (gamepad.js), pongs (stats.js), the secure port (motion.js)

  function connect() {
    clearTimeout(retryTimer);
    retryTimer = null;
    onState('connecting');
    const target = address();
    const ws = new WebSocket(target);
    ws.binaryType = 'arraybuffer';
    let opened = false;
    ws.onopen = () => {
      opened = true;
      attempt = 0;
      onState('connected');
      onOpen();
    };
    ws.onmessage = (event) => {
      // Text is the PC's own news or a pong, never a picture request's answer.
      if (typeof event.data === 'string') {
        for (const handler of textHandlers) handler(event.data);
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
      if (event.code === CLOSE_BUSY) {
        scheduleRetry('busy');
        return;
      }
      if (event.code === CLOSE_PLAYERS_FULL) {
        scheduleRetry('full');
        return;
      }
      if (event.code === CLOSE_REPLACED) {
        onReplaced();
        scheduleRetry('replaced');
        return;
      }
      if (opened) {
        scheduleRetry('lost');
        return;
      }
      const mine = ++generation;
      probe(target).then((reason) => {
        if (mine === generation && socket === null && retryTimer === null) scheduleRetry(reason);
      });
    };
    socket = ws;
  }

  function scheduleRetry(reason) {
    if (reason === 'refused') {
      onState('waiting', { reason, at: 0 });
      return;
    }
    let pause;
    if (reason === 'busy' || reason === 'full') {
      pause = BUSY_RETRY_MS;
    } else {
      pause = RETRY_MS[Math.min(attempt, RETRY_MS.length - 1)];
      attempt++;
    }
    retryTimer = setTimeout(connect, pause);
    onState('waiting', { reason, pause, at: Date.now() + pause });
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

  // Bytes handed to the connection and not yet sent: a backed-up connection
  // is no place for readings that are stale by the time they go.
  function buffered() {
    return socket === null ? 0 : socket.bufferedAmount;
  }

  function setLiveHandler(handler) {
    onLiveFrame = handler;
  }

  // Every handler hears every text message and takes only its own.
  function addTextHandler(handler) {
    textHandlers.push(handler);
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
  // when a picture request got no answer.
  function reconnectNow() {
    leave();
    connect();
  }

  // The page goes away (closed, reloaded, left): the PC is told so with a
  // close of our own, so it frees this page's player at once rather than
  // keep it for a page that is not coming back; and nothing is tried again
  // until wake() (the page shown again from the browser's cache).
  function leave() {
    const old = socket;
    socket = null;
    generation++;
    clearTimeout(retryTimer);
    retryTimer = null;
    failRequest(new Error('disconnected'));
    if (old) old.close(1000);
  }

  // Connects now unless connected or connecting.
  function wake() {
    if (socket === null) {
      attempt = 0;
      generation++;
      connect();
    }
  }

  return { start: connect, send, sendText, buffered, setLiveHandler, addTextHandler, request, isOpen, reconnectNow, leave, wake, retryNow: wake };
}
