// The page's pointer on the PC: moves and wheel amounts at most one message
// per animation frame (the first at once, never held for a frame), buttons
// with what the page holds, and a
// keep-alive while a button is down (the PC lets go of a page's buttons after
// 5 s without a message, so a drag never outlives a page that vanished).

import { pointerMove, pointerAt, pointerButton, pointerWheel } from './frames.js';

export const KEEP_ALIVE_MS = 1000;

// Pointer acceleration: the gain a finger's move gets at `speed` CSS pixels
// per millisecond. Slow moves stay precise (about one device pixel per pixel),
// fast ones cross the screen.
export function pointerGain(speed) {
  const LOW = 1.0;
  const HIGH = 4.0;
  const SLOW = 0.1; // below this, no acceleration
  const FAST = 1.5; // at and above this, full acceleration
  if (!(speed > SLOW)) return LOW;
  if (speed >= FAST) return HIGH;
  const t = (speed - SLOW) / (FAST - SLOW);
  return LOW + (HIGH - LOW) * t * t;
}

// `sendText(text)` sends one text message (false when offline); `schedule(fn)`
// runs fn before the next frame (requestAnimationFrame), `every(fn, ms)` /
// `stopEvery(id)` are setInterval / clearInterval (tests pass their own).
export function createPointer(sendText, {
  schedule = (fn) => requestAnimationFrame(fn),
  every = (fn, ms) => setInterval(fn, ms),
  stopEvery = (id) => clearInterval(id),
} = {}) {
  let moveX = 0;
  let moveY = 0;
  let wheelX = 0;
  let wheelY = 0;
  let scheduled = false;
  const held = new Set();
  let keepAlive = null;

  // True when something went out.
  function flush() {
    let sent = false;
    // Whole pixels and notch parts go out; the fractions wait for the next frame.
    const mx = Math.trunc(moveX);
    const my = Math.trunc(moveY);
    if (mx || my) {
      moveX -= mx;
      moveY -= my;
      sendText(pointerMove(mx, my));
      sent = true;
    }
    const wx = Math.trunc(wheelX);
    const wy = Math.trunc(wheelY);
    if (wx || wy) {
      wheelX -= wx;
      wheelY -= wy;
      sendText(pointerWheel(wx, wy));
      sent = true;
    }
    return sent;
  }

  // A frame's end: what the frame gathered goes; a frame with nothing to send
  // ends the gathering, so the next move goes at once again.
  function frameEnded() {
    scheduled = false;
    if (flush()) {
      scheduled = true;
      schedule(frameEnded);
    }
  }

  // The first move after a quiet frame goes at once (a finger's first move
  // waits for no frame); later ones are gathered until the frame ends.
  function later() {
    if (scheduled) return;
    flush();
    scheduled = true;
    schedule(frameEnded);
  }

  function updateKeepAlive() {
    if (held.size && keepAlive === null) {
      keepAlive = every(() => sendText(pointerMove(0, 0)), KEEP_ALIVE_MS);
    } else if (!held.size && keepAlive !== null) {
      stopEvery(keepAlive);
      keepAlive = null;
    }
  }

  return {
    // By (dx, dy) device pixels.
    move(dx, dy) {
      moveX += dx;
      moveY += dy;
      later();
    },
    // To (fx, fy), 0..1 across the PC's screen; what was gathered goes first.
    at(fx, fy) {
      flush();
      sendText(pointerAt(fx, fy));
    },
    // dy > 0 scrolls down, dx > 0 right, in 1/120 notches.
    wheel(dx, dy) {
      wheelX += dx;
      wheelY += dy;
      later();
    },
    button(n, down) {
      if (down === held.has(n)) return;
      flush(); // the press lands where the moves so far took the pointer
      if (!sendText(pointerButton(n, down)) && down) return;
      if (down) held.add(n);
      else held.delete(n);
      updateKeepAlive();
    },
    click(n) {
      this.button(n, true);
      this.button(n, false);
    },
    isHeld(n) {
      return held.has(n);
    },
    // Lets go of every button (the page goes to the background).
    releaseAll() {
      for (const n of [...held]) this.button(n, false);
    },
    // A new connection: the PC let go of everything when the old one ended.
    reconnected() {
      held.clear();
      updateKeepAlive();
      moveX = moveY = wheelX = wheelY = 0;
    },
  };
}
