// The keyboard: a text field whose typing is replayed on the PC as key
// presses, and buttons for keys a phone keyboard lacks. Holding such a button
// asks the PC to repeat the key until it is let go.

import {
  keyBody, KEY_DOWN, KEY_UP, KEY_REPEAT_START, KEY_REPEAT_STOP,
} from './frames.js';
import { charStrokes, textEdit, typedText, VK_BACK, VK_RETURN } from './keymap.js';

const PRESS_RELEASE = KEY_DOWN | KEY_UP;
const HOLD_MS = 500;

function tap(code, send, extra = 0) {
  return send(keyBody(code, PRESS_RELEASE | extra));
}

// The field: the PC is brought to the same text, counted from what it
// actually received (`sent`), never from what the field showed before. So a
// character no US key types, or one typed while offline, is never taken back
// with a Backspace the PC did not need. Nothing goes out while an input
// method composes; its text goes when it is committed. Enter sends Enter and
// empties the field; Backspace on an empty field still goes out.
// `onState({ untyped, pending })` hears the characters no key types (they
// stay in the field, marked) and how many typed characters wait for the PC.
export function attachTyping(input, send, onState = () => {}) {
  let sent = ''; // the text the PC has received, as typed
  let composing = false;
  const marks = markLayer(input);

  function sync() {
    if (composing) return;
    const wanted = typedText(input.value);
    const { removed, added } = textEdit(sent, wanted.text);
    let ok = true;
    for (let i = 0; i < removed && ok; i++) {
      ok = tap(VK_BACK, send);
      if (ok) sent = sent.slice(0, -1);
    }
    for (const ch of added) {
      if (!ok) break;
      for (const [code, flags] of charStrokes(ch)) ok = send(keyBody(code, flags)) && ok;
      if (ok) sent += ch;
    }
    show(wanted);
  }

  // Which characters of the field are not on the PC: those no key types,
  // and those past what the PC has (waiting for the connection).
  function show(wanted) {
    let at = 0;
    let same = 0;
    while (same < sent.length && same < wanted.text.length && sent[same] === wanted.text[same]) same++;
    const states = wanted.chars.map(({ typed }) => {
      if (typed === null) return 'untyped';
      at += typed.length;
      return at > same ? 'pending' : 'sent';
    });
    const untyped = wanted.chars.filter((c) => c.typed === null).map((c) => c.ch).join('');
    const pending = wanted.text.length - same + (sent.length - same);
    marks.draw(wanted.chars, states);
    onState({ untyped, pending });
  }

  input.addEventListener('compositionstart', () => {
    composing = true;
  });
  input.addEventListener('compositionend', () => {
    composing = false;
    sync();
  });
  input.addEventListener('input', (event) => {
    if (event.isComposing) return;
    sync();
  });

  input.addEventListener('keydown', (event) => {
    if (event.isComposing || composing) return;
    if (event.key === 'Enter') {
      event.preventDefault();
      sync();
      // Only a line the PC has whole is ended: otherwise it stays to be sent.
      if (sent !== typedText(input.value).text || !tap(VK_RETURN, send)) return;
      input.value = '';
      sent = '';
      show(typedText(''));
    } else if (event.key === 'Backspace' && input.value === '' && sent === '') {
      event.preventDefault();
      tap(VK_BACK, send);
    }
  });

  return {
    // After a reconnect: what waited goes now.
    resend: sync,
  };
}

// A layer behind the field that draws the same text in transparent ink with
// its unsent characters marked, scrolled along with the field.
function markLayer(input) {
  const wrap = document.createElement('div');
  wrap.className = 'typing-wrap';
  const layer = document.createElement('div');
  layer.className = 'typing-marks';
  layer.setAttribute('aria-hidden', 'true');
  input.replaceWith(wrap);
  wrap.append(layer, input);
  const follow = () => {
    layer.scrollLeft = input.scrollLeft;
  };
  for (const type of ['scroll', 'keyup', 'select', 'focus']) input.addEventListener(type, follow);
  return {
    draw(chars, states) {
      layer.replaceChildren();
      let run = '';
      const flush = () => {
        if (run) layer.append(run);
        run = '';
      };
      chars.forEach(({ ch }, i) => {
        if (states[i] === 'sent') {
          run += ch;
          return;
        }
        flush();
        const mark = document.createElement('mark');
        mark.className = states[i];
        mark.textContent = ch;
        layer.append(mark);
      });
      flush();
      if (states.includes('untyped')) input.setAttribute('aria-invalid', 'true');
      else input.removeAttribute('aria-invalid');
      requestAnimationFrame(follow);
    },
  };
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
