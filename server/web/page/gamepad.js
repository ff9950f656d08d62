// What the PC tells the page of its pad, and the Gamepad tab's two looks.
//
// The PC's text messages (the phones' protocol knows none of them):
//   "player N"               this page drives pad N (1..4); shown at once
//   "pad gamepad|joystick"   what that pad is to games: an Xbox-layout
//                            gamepad, or the joystick with its throttle
//   "rumble STRONG WEAK MS"  a game rumbles the pad: magnitudes 0..65535 for
//                            MS ms; "rumble 0 0 0" when it stops
// In gamepad mode the tab looks like the pad: A/B/X/Y in their diamond and
// colours, LB/RB and LT/RT along the top edge, Back and Start, the D-pad and
// two sticks (a double tap on a stick clicks it; the throttle is gone).

import { JOY_B_1 } from './frames.js';

// Button labels in gamepad mode, JOY_B_1..JOY_B_12.
export const GAMEPAD_LABELS = ['A', 'B', 'X', 'Y', 'LB', 'RB', 'LT', 'RT', 'Back', 'Start', 'LS', 'RS'];
const LEFT_STICK_CLICK = JOY_B_1 + 10; // JOY_B_11
const RIGHT_STICK_CLICK = JOY_B_1 + 11; // JOY_B_12
// Two taps on a stick this close together make a click.
export const DOUBLE_TAP_MS = 300;
// Browsers refuse longer single vibrations; a longer rumble is cut here, and
// its "rumble 0 0 0" ends it anyway.
export const LONGEST_VIBRATION_MS = 10000;
const CUE_MS = 300;

// One of the PC's text messages, or null when it is none of the above.
export function parsePadText(text) {
  const words = String(text).trim().split(/\s+/);
  const numbers = words.slice(1).map(Number);
  const whole = (n) => Number.isInteger(n) && n >= 0;
  if (words[0] === 'player' && words.length === 2 && whole(numbers[0]) && numbers[0] >= 1 && numbers[0] <= 4) {
    return { kind: 'player', player: numbers[0] };
  }
  if (words[0] === 'pad' && words.length === 2 && (words[1] === 'gamepad' || words[1] === 'joystick')) {
    return { kind: 'pad', mode: words[1] };
  }
  if (words[0] === 'rumble' && words.length === 4 && numbers.every(whole) && numbers[0] <= 65535 && numbers[1] <= 65535) {
    return { kind: 'rumble', strong: numbers[0], weak: numbers[1], ms: numbers[2] };
  }
  return null;
}

// The rumble the page gives: the phone's vibration where the browser has it
// (`vibrate`, null where it has none, as on iOS), else a short visible cue
// on `cueElement`.
export function createRumble(vibrate, cueElement) {
  let cueTimer = null;
  return (strong, weak, ms) => {
    const on = (strong > 0 || weak > 0) && ms > 0;
    if (vibrate) {
      vibrate(on ? Math.min(ms, LONGEST_VIBRATION_MS) : 0);
      return;
    }
    if (!on) return;
    cueElement.classList.add('rumbling');
    clearTimeout(cueTimer);
    cueTimer = setTimeout(() => cueElement.classList.remove('rumbling'), Math.min(ms, CUE_MS));
  };
}

// A double tap on `stick` holds button `index` until that second touch
// lifts; only while `enabled()`.
export function attachStickClick(stick, index, fields, enabled, now = () => performance.now()) {
  let lastTap = -Infinity;
  let clicking = null;
  stick.addEventListener('pointerdown', (event) => {
    const at = now();
    const double = at - lastTap <= DOUBLE_TAP_MS;
    lastTap = at;
    if (!double || clicking !== null || !enabled()) return;
    clicking = event.pointerId;
    lastTap = -Infinity;
    stick.classList.add('clicked');
    fields.set([[index, 1]]);
  });
  const release = (event) => {
    if (event.pointerId !== clicking) return;
    clicking = null;
    stick.classList.remove('clicked');
    fields.set([[index, 0]]);
  };
  for (const type of ['pointerup', 'pointercancel', 'lostpointercapture']) stick.addEventListener(type, release);
  return {
    // Forgets the click without sending (the fields are put to rest as a whole).
    reset() {
      clicking = null;
      lastTap = -Infinity;
      stick.classList.remove('clicked');
    },
  };
}

// Shows the mode on the tab: data-mode on `pane`, the buttons' labels.
function showMode(pane, buttons, mode) {
  pane.dataset.mode = mode;
  buttons.forEach((button, k) => {
    button.textContent = mode === 'gamepad' ? GAMEPAD_LABELS[k] : String(k + 1);
  });
}

// The look the tab takes before the PC has said which pad it drives: the
// one it said last time (`remembered`), else the gamepad, which is what the
// PC makes unless told otherwise. The buttons never change under a thumb
// that learnt them on an earlier visit.
export function firstMode(remembered) {
  return remembered === 'joystick' || remembered === 'gamepad' ? remembered : 'gamepad';
}

// Wires the PC's messages to the page: `player` shows "Player N", `pane` is
// the Gamepad tab, `buttons` its twelve buttons in field order; `store`
// keeps the pad's look from one visit to the next ({ get, set }).
export function attachGamepad({ pane, player, buttons, leftStick, rightStick }, link, fields, text, vibrate, store) {
  const rumble = createRumble(vibrate, pane);
  showMode(pane, buttons, firstMode(store.get()));
  const clicks = [
    attachStickClick(leftStick, LEFT_STICK_CLICK, fields, () => pane.dataset.mode === 'gamepad'),
    attachStickClick(rightStick, RIGHT_STICK_CLICK, fields, () => pane.dataset.mode === 'gamepad'),
  ];
  link.addTextHandler((message) => {
    const news = parsePadText(message);
    if (!news) return;
    if (news.kind === 'player') {
      player.textContent = text('player', news.player);
      player.dataset.player = String(news.player);
      player.hidden = false;
    } else if (news.kind === 'pad') {
      showMode(pane, buttons, news.mode);
      store.set(news.mode);
    } else {
      rumble(news.strong, news.weak, news.ms);
    }
  });
  return {
    reset() {
      for (const click of clicks) click.reset();
    },
  };
}
