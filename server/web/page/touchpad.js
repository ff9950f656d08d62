// The Touchpad tab, as a laptop's: one finger moves the PC's pointer (with
// acceleration); a tap clicks, a two-finger tap right-clicks, a three-finger
// tap middle-clicks; two fingers scroll (with momentum); a double tap held
// drags; the buttons along the bottom press and hold. The Left button lights
// whenever the left button is down, a drag's hold included, and the surface
// has the class "dragging" while a drag holds it.

import { BUTTON_LEFT, BUTTON_MIDDLE, BUTTON_RIGHT } from './frames.js';
import { pointerGain } from './pointer.js';

export const TAP_MS = 250; // a touch shorter than this, that did not move, is a tap
export const DOUBLE_TAP_MS = 300; // a touch this soon after a tap, held, drags
export const SLOP_PX = 8; // a finger moved less than this did not move
const MOVE_SCALE = 1.5; // PC pixels per CSS pixel before acceleration
const SCROLL_UNITS_PER_PX = 3; // wheel units (1/120 notch) per CSS pixel of two-finger travel
const MOMENTUM_DECAY = 0.94; // per 16 ms
const MOMENTUM_MIN = 0.05; // wheel units per ms below which momentum stops

const TAP_BUTTONS = [0, BUTTON_LEFT, BUTTON_RIGHT, BUTTON_MIDDLE];

// `surface` takes the fingers; `left` and `right` are the bottom buttons.
// `now()` and `frame(fn)` are for tests.
export function attachTouchpad({ surface, left, right }, pointer, {
  now = () => performance.now(),
  frame = (fn) => requestAnimationFrame(fn),
} = {}) {
  const fingers = new Map(); // pointerId -> { x, y, x0, y0, t }
  let gesture = null;
  let lastTap = null; // { t, x, y } of the last one-finger tap
  let momentum = null;
  let dragging = false; // a double tap held: the left button is down
  const leftHeld = new Set(); // what holds it down: 'drag', 'button'

  function showLeft(by, held) {
    if (held) leftHeld.add(by);
    else leftHeld.delete(by);
    left.classList.toggle('active', leftHeld.size > 0);
  }

  function setDragging(on) {
    dragging = on;
    surface.classList.toggle('dragging', on);
    showLeft('drag', on);
  }

  function stopMomentum() {
    momentum = null;
  }

  function runMomentum(velocityX, velocityY) {
    const state = { vx: velocityX, vy: velocityY, t: now() };
    momentum = state;
    const step = () => {
      if (momentum !== state) return;
      const t = now();
      const dt = Math.min(50, t - state.t);
      state.t = t;
      pointer.wheel(state.vx * dt, state.vy * dt);
      const decay = Math.pow(MOMENTUM_DECAY, dt / 16);
      state.vx *= decay;
      state.vy *= decay;
      if (Math.hypot(state.vx, state.vy) < MOMENTUM_MIN) momentum = null;
      else frame(step);
    };
    frame(step);
  }

  surface.addEventListener('pointerdown', (event) => {
    event.preventDefault();
    surface.setPointerCapture?.(event.pointerId);
    stopMomentum();
    const t = now();
    if (fingers.size === 0) {
      const soon = lastTap && t - lastTap.t < DOUBLE_TAP_MS && Math.hypot(event.clientX - lastTap.x, event.clientY - lastTap.y) < 40;
      gesture = { start: t, maxFingers: 0, moved: false, drag: false, scrolled: false, vx: 0, vy: 0, lastScroll: t };
      if (soon) {
        // A tap and a half: the button goes down now and stays while the finger does.
        gesture.drag = true;
        pointer.button(BUTTON_LEFT, true);
        setDragging(true);
      }
    }
    fingers.set(event.pointerId, { x: event.clientX, y: event.clientY, x0: event.clientX, y0: event.clientY, t });
    gesture.maxFingers = Math.max(gesture.maxFingers, fingers.size);
  });

  surface.addEventListener('pointermove', (event) => {
    const finger = fingers.get(event.pointerId);
    if (!finger || !gesture) return;
    event.preventDefault();
    const t = now();
    const dx = event.clientX - finger.x;
    const dy = event.clientY - finger.y;
    const dt = Math.max(1, t - finger.t);
    finger.x = event.clientX;
    finger.y = event.clientY;
    finger.t = t;
    if (!gesture.moved && Math.hypot(finger.x - finger.x0, finger.y - finger.y0) >= SLOP_PX) gesture.moved = true;
    if (!gesture.moved) return;
    const primary = fingers.keys().next().value === event.pointerId;
    if (fingers.size === 1 || (gesture.drag && primary)) {
      if (gesture.maxFingers > 1 && !gesture.drag) return; // the last finger of a scroll lifting
      const gain = pointerGain(Math.hypot(dx, dy) / dt) * MOVE_SCALE;
      pointer.move(dx * gain, dy * gain);
    } else if (fingers.size === 2 && !gesture.drag) {
      // Each finger's move counts half: the two together scroll by their mean.
      // Fingers going up scroll down, as content follows a finger on a phone.
      const wx = (-dx / 2) * SCROLL_UNITS_PER_PX;
      const wy = (-dy / 2) * SCROLL_UNITS_PER_PX;
      pointer.wheel(wx, wy);
      gesture.scrolled = true;
      // Speed for momentum, smoothed over the last moves.
      const since = Math.max(1, t - gesture.lastScroll);
      gesture.lastScroll = t;
      const a = Math.min(1, since / 50);
      gesture.vx = gesture.vx * (1 - a) + (wx * 2 / since) * a;
      gesture.vy = gesture.vy * (1 - a) + (wy * 2 / since) * a;
    }
  });

  function lift(event) {
    if (!fingers.delete(event.pointerId) || !gesture) return;
    if (fingers.size > 0) return;
    const g = gesture;
    gesture = null;
    const t = now();
    if (g.drag) {
      pointer.button(BUTTON_LEFT, false);
      setDragging(false);
      lastTap = null;
      return;
    }
    if (event.type !== 'pointercancel' && !g.moved && t - g.start < TAP_MS) {
      const button = TAP_BUTTONS[Math.min(g.maxFingers, 3)];
      pointer.click(button);
      lastTap = g.maxFingers === 1 ? { t, x: event.clientX, y: event.clientY } : null;
      return;
    }
    lastTap = null;
    if (g.scrolled && t - g.lastScroll < 100 && Math.hypot(g.vx, g.vy) > MOMENTUM_MIN * 4) runMomentum(g.vx, g.vy);
  }
  surface.addEventListener('pointerup', lift);
  surface.addEventListener('pointercancel', lift);
  surface.addEventListener('contextmenu', (event) => event.preventDefault());

  for (const [element, button] of [[left, BUTTON_LEFT], [right, BUTTON_RIGHT]]) {
    let holder = null;
    element.addEventListener('pointerdown', (event) => {
      event.preventDefault();
      if (holder !== null) return;
      holder = event.pointerId;
      element.setPointerCapture?.(holder);
      if (element === left) showLeft('button', true);
      else element.classList.add('active');
      pointer.button(button, true);
    });
    const release = (event) => {
      if (event.pointerId !== holder) return;
      holder = null;
      if (element === left) showLeft('button', false);
      else element.classList.remove('active');
      pointer.button(button, false);
    };
    element.addEventListener('pointerup', release);
    element.addEventListener('pointercancel', release);
    element.addEventListener('lostpointercapture', release);
    element.addEventListener('contextmenu', (event) => event.preventDefault());
  }

  return {
    // The page goes to the background: no gesture survives it.
    reset() {
      fingers.clear();
      gesture = null;
      lastTap = null;
      if (dragging) setDragging(false);
      stopMomentum();
    },
  };
}
