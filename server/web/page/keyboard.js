// The keyboard: a text field whose typing is replayed on the PC as key
// presses, and buttons for keys a phone keyboard lacks. Holding such a button
// asks the PC to repeat the key until it is let go.

import {
  keyBody, KEY_DOWN, KEY_UP, KEY_REPEAT_START, KEY_REPEAT_STOP,
} from './frames.js';
import { charStrokes, textEdit, VK_BACK, VK_RETURN } from './keymap.js';

const PRESS_RELEASE = KEY_DOWN | KEY_UP;
const HOLD_MS = 500;

function tap(code, send, extra = 0) {
  return send(keyBody(code, PRESS_RELEASE | extra));
}

// The field: what is typed or deleted goes out as the same keys. Enter sends
// Enter and empties the field; Backspace on an empty field still goes out.
// `onUntyped(text)` hears the characters a US keyboard cannot type.
export function attachTyping(input, send, onUntyped) {
  let before = input.value;

  input.addEventListener('input', () => {
    const { removed, added } = textEdit(before, input.value);
    before = input.value;
    for (let i = 0; i < removed; i++) tap(VK_BACK, send);
    let untyped = '';
    for (const ch of added) {
      const strokes = charStrokes(ch);
      if (!strokes) untyped += ch;
      else for (const [code, flags] of strokes) send(keyBody(code, flags));
    }
    onUntyped(untyped);
  });

  input.addEventListener('keydown', (event) => {
    if (event.isComposing) return;
    if (event.key === 'Enter') {
      event.preventDefault();
      tap(VK_RETURN, send);
      input.value = '';
      before = '';
    } else if (event.key === 'Backspace' && input.value === '') {
      event.preventDefault();
      tap(VK_BACK, send);
    }
  });
}

// The PC keeps one repeat switch for all keys: one stop ends every repeat.
// So letting go of one held key stops all and restarts those still held, and
// a stop that could not be sent (offline) is sent when the page reconnects.
export function createRepeats(send) {
  const held = new Set();
  let stopOwed = false;

  function start(key) {
    return send(keyBody(key.code, KEY_REPEAT_START | PRESS_RELEASE | key.flags));
  }

  function stop(code) {
    stopOwed = !send(keyBody(code, KEY_REPEAT_STOP));
  }

  return {
    begin(key) {
      if (start(key)) held.add(key);
    },
    end(key) {
      if (!held.delete(key)) return;
      stop(key.code);
      for (const other of held) start(other);
    },
    endAll() {
      if (held.size === 0) return;
      const [first] = held;
      held.clear();
      stop(first.code);
    },
    // After a reconnect: the stop the PC missed.
    resend() {
      if (stopOwed) stop(0);
    },
  };
}

// A key button: a tap types the key once; held past HOLD_MS it repeats.
export function attachKeyButton(button, key, send, repeats) {
  let pointer = null;
  let holdTimer = null;

  button.addEventListener('pointerdown', (event) => {
    if (pointer !== null) return;
    pointer = event.pointerId;
    button.setPointerCapture(pointer);
    button.classList.add('active');
    tap(key.code, send, key.flags);
    holdTimer = setTimeout(() => repeats.begin(key), HOLD_MS);
  });
  const release = (event) => {
    if (event.pointerId !== pointer) return;
    pointer = null;
    button.classList.remove('active');
    clearTimeout(holdTimer);
    repeats.end(key);
  };
  button.addEventListener('pointerup', release);
  button.addEventListener('pointercancel', release);
  button.addEventListener('lostpointercapture', release);
  // Keyboard users (a desk browser): Enter/Space on a focused key button.
  button.addEventListener('click', (event) => {
    if (event.detail === 0) tap(key.code, send, key.flags);
  });
}
