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

// Modifier keys that stay down: a tap presses one and leaves it down (so a
// click on the Touchpad or the picture, or a key, gets it), a second tap lets
// it go. `onChange(names)` hears which are down.
export function createModifiers(send, onChange = () => {}) {
  const down = new Map(); // key id -> key

  function changed() {
    onChange([...down.values()].map((key) => key.label));
  }

  return {
    toggle(key) {
      if (down.has(key.id)) {
        down.delete(key.id);
        send(keyBody(key.code, KEY_UP | key.flags));
      } else if (send(keyBody(key.code, KEY_DOWN | key.flags))) {
        down.set(key.id, key);
      }
      changed();
      return down.has(key.id);
    },
    isDown(key) {
      return down.has(key.id);
    },
    // Lets go of all (the page goes to the background).
    releaseAll() {
      for (const key of down.values()) send(keyBody(key.code, KEY_UP | key.flags));
      down.clear();
      changed();
    },
    // A new connection: the PC let go of them when the old one ended; press
    // them again, as the buttons still show them down.
    resend() {
      for (const key of down.values()) send(keyBody(key.code, KEY_DOWN | key.flags));
    },
  };
}

// A modifier's button; `show()` draws it as the modifier stands.
export function attachModifierButton(button, key, modifiers) {
  const show = () => {
    const on = modifiers.isDown(key);
    button.classList.toggle('active', on);
    button.setAttribute('aria-pressed', String(on));
  };
  button.addEventListener('click', () => modifiers.toggle(key));
  show();
  return show;
}
