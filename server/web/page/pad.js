// The gamepad: two sticks, a throttle, a four-way hat and twelve buttons.
// Each control writes controller fields; a field's value is sent when it
// changes. When a connection opens, the page sends every field: the PC may
// still hold what an earlier page left (a button held when its phone went to
// sleep), and what the page shows is what the PC should have.

import {
  padBody, JOY_THROTTLE, JOY_HAT, JOY_B_1, BUTTON_COUNT, PAD_NO_INPUT,
  HAT_UP, HAT_RIGHT, HAT_DOWN, HAT_LEFT, HAT_RELEASED,
} from './frames.js';
import { createLimiter } from './limiter.js';

const STICK_INTERVAL_MS = 1000 / 60;

// Field values the PC starts with (the program centres the hat at start).
function restingFields() {
  const fields = new Map();
  for (let index = JOY_THROTTLE; index < JOY_B_1 + BUTTON_COUNT; index++) fields.set(index, 0);
  fields.set(JOY_HAT, HAT_RELEASED);
  return fields;
}

// The page's field values; `send(body)` returns false offline.
export function createPadFields(send) {
  const current = restingFields();

  function sendPairs(pairs) {
    const [[index1, value1], [index2, value2] = [PAD_NO_INPUT, 0]] = pairs;
    send(padBody(index1, value1, index2, value2));
  }

  return {
    // Sets one or two fields that changed together; sends them as one message.
    set(pairs) {
      for (const [index, value] of pairs) current.set(index, value);
      sendPairs(pairs);
    },
    get(index) {
      return current.get(index);
    },
    // Sends every field, two per message.
    sendAll() {
      const all = [...current];
      for (let i = 0; i < all.length; i += 2) sendPairs(all.slice(i, i + 2));
    },
  };
}

function clamp(value, low, high) {
  return Math.min(high, Math.max(low, value));
}

// A stick: the offset of the thumb from the centre, scaled to -127..127 per
// axis (down and right are positive), back to 0 when the thumb lifts.
export function attachStick(element, xIndex, yIndex, fields) {
  const knob = element.querySelector('.knob');
  const limiter = createLimiter(([x, y]) => {
    if (fields.get(xIndex) === x && fields.get(yIndex) === y) return;
    fields.set([[xIndex, x], [yIndex, y]]);
  }, STICK_INTERVAL_MS);
  let pointer = null;

  function position(event) {
    const box = element.getBoundingClientRect();
    const radius = box.width / 2;
    let dx = (event.clientX - box.left - radius) / radius;
    let dy = (event.clientY - box.top - radius) / radius;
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
    const [dx, dy] = position(event);
    show(dx, dy);
    limiter.push([clamp(Math.round(dx * 127), -128, 127), clamp(Math.round(dy * 127), -128, 127)]);
  }

  function release(event) {
    if (event.pointerId !== pointer) return;
    pointer = null;
    show(0, 0);
    limiter.push([0, 0]);
  }

  element.addEventListener('pointerdown', (event) => {
    if (pointer !== null) return;
    pointer = event.pointerId;
    element.setPointerCapture(pointer);
    move(event);
  });
  element.addEventListener('pointermove', move);
  element.addEventListener('pointerup', release);
  element.addEventListener('pointercancel', release);
  element.addEventListener('lostpointercapture', release);
}

// The throttle: a slider that stays where it is left.
export function attachThrottle(input, fields) {
  const limiter = createLimiter((value) => {
    if (fields.get(JOY_THROTTLE) !== value) fields.set([[JOY_THROTTLE, value]]);
  }, STICK_INTERVAL_MS);
  input.addEventListener('input', () => limiter.push(Number(input.value)));
}

// The hat: the direction of the thumb from the pad's centre; the middle and
// lifting the thumb mean released.
export function attachHat(element, fields) {
  let pointer = null;

  function direction(event) {
    const box = element.getBoundingClientRect();
    const dx = event.clientX - box.left - box.width / 2;
    const dy = event.clientY - box.top - box.height / 2;
    if (Math.hypot(dx, dy) < box.width * 0.12) return HAT_RELEASED;
    if (Math.abs(dx) > Math.abs(dy)) return dx > 0 ? HAT_RIGHT : HAT_LEFT;
    return dy > 0 ? HAT_DOWN : HAT_UP;
  }

  function setHat(value) {
    element.dataset.direction = String(value);
    if (fields.get(JOY_HAT) !== value) fields.set([[JOY_HAT, value]]);
  }

  element.addEventListener('pointerdown', (event) => {
    if (pointer !== null) return;
    pointer = event.pointerId;
    element.setPointerCapture(pointer);
    setHat(direction(event));
  });
  element.addEventListener('pointermove', (event) => {
    if (event.pointerId === pointer) setHat(direction(event));
  });
  const release = (event) => {
    if (event.pointerId !== pointer) return;
    pointer = null;
    setHat(HAT_RELEASED);
  };
  element.addEventListener('pointerup', release);
  element.addEventListener('pointercancel', release);
  element.addEventListener('lostpointercapture', release);
}

// A button: 1 while pressed, 0 when let go (several can be held at once).
export function attachButton(element, index, fields) {
  let pointer = null;
  const setButton = (value) => {
    element.classList.toggle('active', value === 1);
    if (fields.get(index) !== value) fields.set([[index, value]]);
  };
  element.addEventListener('pointerdown', (event) => {
    if (pointer !== null) return;
    pointer = event.pointerId;
    element.setPointerCapture(pointer);
    setButton(1);
  });
  const release = (event) => {
    if (event.pointerId !== pointer) return;
    pointer = null;
    setButton(0);
  };
  element.addEventListener('pointerup', release);
  element.addEventListener('pointercancel', release);
  element.addEventListener('lostpointercapture', release);
}
