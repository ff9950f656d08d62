// The gamepad: two sticks, a throttle, a four-way hat and twelve buttons.
// Each control writes controller fields; a field's value is sent when it
// changes. When a connection opens, the page sends every field: the PC may
// still hold what an earlier page left (a button held when its phone went to
// sleep), and what the page shows is what the PC should have. While a thumb
// holds something, the held fields go out again twice a second: the PC lets
// go of a page's pad when it hears nothing of it for about 2 s, so a phone
// that vanished never leaves a game running.

import {
  padBody, JOY_THROTTLE, JOY_X, JOY_HAT, JOY_B_1, BUTTON_COUNT, PAD_NO_INPUT,
  HAT_UP, HAT_RIGHT, HAT_DOWN, HAT_LEFT, HAT_RELEASED,
} from './frames.js';
import { createLimiter } from './limiter.js';

const STICK_INTERVAL_MS = 1000 / 60;
export const PAD_KEEP_ALIVE_MS = 500;
const LAST_FIELD = JOY_B_1 + BUTTON_COUNT - 1;

// Field values the PC starts with (the program centres the hat at start).
function restingFields() {
  const fields = new Map();
  for (let index = JOY_THROTTLE; index <= LAST_FIELD; index++) fields.set(index, 0);
  fields.set(JOY_HAT, HAT_RELEASED);
  return fields;
}

const RESTING = restingFields();

// The fields a thumb holds away from rest. The throttle is a slider that
// stays where it is left: it is a setting, never held.
function heldPairs(current) {
  const pairs = [];
  for (let index = JOY_X; index <= LAST_FIELD; index++) {
    if (current.get(index) !== RESTING.get(index)) pairs.push([index, current.get(index)]);
  }
  return pairs;
}

// The page's field values; `send(body)` returns false offline.
// `every(fn, ms)` / `stopEvery(id)` are setInterval / clearInterval (tests
// pass their own).
export function createPadFields(send, {
  every = (fn, ms) => setInterval(fn, ms),
  stopEvery = (id) => clearInterval(id),
} = {}) {
  const current = restingFields();
  let keepAlive = null;

  function sendPairs(pairs) {
    const [[index1, value1], [index2, value2] = [PAD_NO_INPUT, 0]] = pairs;
    send(padBody(index1, value1, index2, value2));
  }

  function sendInPairs(pairs) {
    for (let i = 0; i < pairs.length; i += 2) sendPairs(pairs.slice(i, i + 2));
  }

  function updateKeepAlive() {
    const holding = heldPairs(current).length > 0;
    if (holding && keepAlive === null) {
      keepAlive = every(() => sendInPairs(heldPairs(current)), PAD_KEEP_ALIVE_MS);
    } else if (!holding && keepAlive !== null) {
      stopEvery(keepAlive);
      keepAlive = null;
    }
  }

  return {
    // Sets one or two fields that changed together; sends them as one message.
    set(pairs) {
      for (const [index, value] of pairs) current.set(index, value);
      sendPairs(pairs);
      updateKeepAlive();
    },
    get(index) {
      return current.get(index);
    },
    // Something is held away from rest (the throttle does not count).
    holding() {
      return heldPairs(current).length > 0;
    },
    // Sends every field, two per message.
    sendAll() {
      sendInPairs([...current]);
    },
    // Everything held goes back to rest: buttons up, sticks centred, hat
    // released; the throttle stays.
    rest() {
      const pairs = heldPairs(current).map(([index]) => [index, RESTING.get(index)]);
      for (const [index, value] of pairs) current.set(index, value);
      sendInPairs(pairs);
      updateKeepAlive();
    },
  };
}

function clamp(value, low, high) {
  return Math.min(high, Math.max(low, value));
}

// Whether the layout moved or resized an element since `box` (a turn of the
// phone, a resize, the bar growing): a thumb's old reference no longer holds.
function moved(box, now) {
  return ['left', 'top', 'width', 'height'].some((side) => Math.abs(box[side] - now[side]) > 0.5);
}

function under(box, event) {
  return event.clientX >= box.left && event.clientX <= box.right && event.clientY >= box.top && event.clientY <= box.bottom;
}

// A stick: the offset of the thumb from the centre, scaled to -127..127 per
// axis (down and right are positive), back to 0 when the thumb lifts. When
// the layout moves the stick under a held thumb, the stick keeps its
// deflection: the thumb's next position becomes that deflection, and moves
// go on from there, so the value never jumps. `clock` is the limiter's
// (tests pass their own).
export function attachStick(element, xIndex, yIndex, fields, clock = undefined) {
  const knob = element.querySelector('.knob');
  const limiter = createLimiter(([x, y]) => {
    if (fields.get(xIndex) === x && fields.get(yIndex) === y) return;
    fields.set([[xIndex, x], [yIndex, y]]);
  }, STICK_INTERVAL_MS, clock);
  let pointer = null;
  let box = null; // the stick where the thumb's reference was taken
  let centre = null; // the thumb's reference point: { x, y }
  let deflection = [0, 0];

  function anchor() {
    box = element.getBoundingClientRect();
    centre = { x: box.left + box.width / 2, y: box.top + box.height / 2 };
  }

  function position(event) {
    const now = element.getBoundingClientRect();
    if (moved(box, now)) {
      // The same deflection at the thumb's new place.
      box = now;
      const radius = now.width / 2;
      centre = { x: event.clientX - deflection[0] * radius, y: event.clientY - deflection[1] * radius };
    }
    const radius = box.width / 2;
    let dx = (event.clientX - centre.x) / radius;
    let dy = (event.clientY - centre.y) / radius;
    const length = Math.hypot(dx, dy);
    if (length > 1) {
      dx /= length;
      dy /= length;
    }
    return [dx, dy];
  }

  function show(dx, dy) {
    knob.style.transform = `translate(${dx * 75}%, ${dy * 75}%)`;
    element.classList.toggle('active', pointer !== null);
  }

  function move(event) {
    if (event.pointerId !== pointer) return;
    deflection = position(event);
    const [dx, dy] = deflection;
    show(dx, dy);
    limiter.push([clamp(Math.round(dx * 127), -128, 127), clamp(Math.round(dy * 127), -128, 127)]);
  }

  function release(event) {
    if (event.pointerId !== pointer) return;
    pointer = null;
    deflection = [0, 0];
    show(0, 0);
    limiter.push([0, 0]);
  }

  element.addEventListener('pointerdown', (event) => {
    if (pointer !== null) return;
    pointer = event.pointerId;
    element.setPointerCapture(pointer);
    anchor();
    move(event);
  });
  element.addEventListener('pointermove', move);
  element.addEventListener('pointerup', release);
  element.addEventListener('pointercancel', release);
  element.addEventListener('lostpointercapture', release);
  return {
    // Forgets the thumb without sending (the fields are put to rest as a whole).
    reset() {
      pointer = null;
      deflection = [0, 0];
      limiter.cancel();
      show(0, 0);
    },
  };
}

// The throttle: a slider that stays where it is left.
export function attachThrottle(input, fields) {
  const limiter = createLimiter((value) => {
    if (fields.get(JOY_THROTTLE) !== value) fields.set([[JOY_THROTTLE, value]]);
  }, STICK_INTERVAL_MS);
  input.addEventListener('input', () => limiter.push(Number(input.value)));
}

// A control held by one pointer (the hat, a button): `press(event)` when a
// pointer lands and moves, `let go()` when it lifts. A layout change under
// the finger keeps the control held only while the finger is still on it.
function attachHeld(element, press, letGo) {
  let pointer = null;
  let box = null;
  element.addEventListener('pointerdown', (event) => {
    if (pointer !== null) return;
    pointer = event.pointerId;
    element.setPointerCapture(pointer);
    box = element.getBoundingClientRect();
    press(event);
  });
  element.addEventListener('pointermove', (event) => {
    if (event.pointerId !== pointer) return;
    const now = element.getBoundingClientRect();
    if (moved(box, now)) {
      box = now;
      if (!under(now, event)) {
        pointer = null;
        letGo();
        return;
      }
    }
    press(event);
  });
  const release = (event) => {
    if (event.pointerId !== pointer) return;
    pointer = null;
    letGo();
  };
  element.addEventListener('pointerup', release);
  element.addEventListener('pointercancel', release);
  element.addEventListener('lostpointercapture', release);
  return () => {
    pointer = null;
  };
}

// The hat: the direction of the thumb from the pad's centre; the middle and
// lifting the thumb mean released.
export function attachHat(element, fields) {
  function direction(event) {
    const box = element.getBoundingClientRect();
    const dx = event.clientX - box.left - box.width / 2;
    const dy = event.clientY - box.top - box.height / 2;
    if (Math.hypot(dx, dy) < box.width * 0.12) return HAT_RELEASED;
    if (Math.abs(dx) > Math.abs(dy)) return dx > 0 ? HAT_RIGHT : HAT_LEFT;
    return dy > 0 ? HAT_DOWN : HAT_UP;
  }

  function show(value) {
    element.dataset.direction = String(value);
  }

  function setHat(value) {
    show(value);
    if (fields.get(JOY_HAT) !== value) fields.set([[JOY_HAT, value]]);
  }

  const forget = attachHeld(element, (event) => setHat(direction(event)), () => setHat(HAT_RELEASED));
  return {
    reset() {
      forget();
      show(HAT_RELEASED);
    },
  };
}

// A button: 1 while pressed, 0 when let go (several can be held at once).
export function attachButton(element, index, fields) {
  const show = (value) => element.classList.toggle('active', value === 1);
  const setButton = (value) => {
    show(value);
    if (fields.get(index) !== value) fields.set([[index, value]]);
  };
  const forget = attachHeld(element, () => setButton(1), () => setButton(0));
  return {
    reset() {
      forget();
      show(0);
    },
  };
}
