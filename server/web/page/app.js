// Wires the page together: the connection, the status bar, the device name,
// the tabs, and the gamepad (with its Motion switch), keyboard, touchpad and
// screen panes.

import { JOY_X, JOY_Y, JOY_Z, JOY_Zr, JOY_B_1, BUTTON_COUNT } from './frames.js';
import { NAMED_KEYS, MODIFIER_KEYS } from './keymap.js';
import { createLink } from './link.js';
import { createPadFields, attachStick, attachThrottle, attachHat, attachButton } from './pad.js';
import { attachGamepad } from './gamepad.js';
import { attachMotion } from './motion.js';
import { attachTyping, attachKeyButton, createRepeats, createModifiers, attachModifierButton } from './keyboard.js';
import { createPointer } from './pointer.js';
import { attachScreen, attachLive, attachTouchMode } from './screen.js';
import { createScreenMode } from './screen_mode.js';
import { attachPictureView } from './screen_view.js';
import { attachStats } from './stats.js';
import { attachTouchpad } from './touchpad.js';
import { pickTexts } from './texts.js';
import { attachStatus } from './status.js';

const NAME_KEY = 'tavix.deviceName';
const TAB_KEY = 'tavix.tab';
const PAD_KIND_KEY = 'tavix.padKind';
const PAGE_ID_KEY = 'tavix.pageId';
const $ = (id) => document.getElementById(id);
// Live is on and its picture is the one shown.
const isLiveShown = () => $('screen-live').dataset.live === 'on' && $('screen-picture').dataset.showing === 'live';

const languages = navigator.languages && navigator.languages.length ? navigator.languages : [navigator.language || 'en'];
const { lang, text } = pickTexts(languages);

function translatePage() {
  document.documentElement.lang = lang;
  for (const el of document.querySelectorAll('[data-text]')) el.textContent = text(el.dataset.text);
  for (const el of document.querySelectorAll('[data-placeholder]')) el.placeholder = text(el.dataset.placeholder);
  for (const el of document.querySelectorAll('[data-label]')) el.setAttribute('aria-label', text(el.dataset.label));
  for (const el of document.querySelectorAll('[data-alt]')) el.alt = text(el.dataset.alt);
  for (const option of $('refresh-interval').options) option.textContent = text('seconds', option.value);
}

function storageGet(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null; // storage may be off (private mode)
  }
}

function storageSet(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch {
    // not kept: the page still works
  }
}

// This tab's id, which the PC keeps its player number for when the
// connection drops for a moment: kept for the tab (a reload keeps it, another
// tab has its own).
function newPageId() {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return btoa(String.fromCharCode(...bytes)).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

let pageIdInMemory = null;

// With `renew`, a new one: another page took this one's place with the same
// id (the tab was duplicated, with its storage).
function pageId(renew = false) {
  if (!renew) {
    try {
      const kept = sessionStorage.getItem(PAGE_ID_KEY);
      if (kept && /^[A-Za-z0-9_-]{16,64}$/.test(kept)) return kept;
    } catch {
      // storage off: the id lives as long as the page
    }
    if (pageIdInMemory) return pageIdInMemory;
  }
  pageIdInMemory = newPageId();
  try {
    sessionStorage.setItem(PAGE_ID_KEY, pageIdInMemory);
  } catch {
    // kept in memory only
  }
  return pageIdInMemory;
}

function defaultDeviceName() {
  const agent = navigator.userAgent;
  if (/iPhone/.test(agent)) return 'iPhone';
  if (/iPad/.test(agent)) return 'iPad';
  if (/Android/.test(agent)) return 'Android';
  return 'Browser';
}

function deviceName() {
  return ($('device-name').value.trim() || defaultDeviceName()).slice(0, 32);
}

function socketAddress(token) {
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
  const query = `t=${encodeURIComponent(token)}&name=${encodeURIComponent(deviceName())}&id=${pageId()}`;
  return `${scheme}//${location.host}/ws?${query}`;
}

function showStatus(state, message) {
  $('status').dataset.state = state;
  $('status-text').textContent = message;
}

function setupTabs(onChange) {
  const tabs = [...document.querySelectorAll('[role=tab]')];
  const select = (chosen) => {
    for (const tab of tabs) {
      const on = tab === chosen;
      tab.setAttribute('aria-selected', String(on));
      $(tab.getAttribute('aria-controls')).hidden = !on;
    }
    storageSet(TAB_KEY, chosen.id);
    onChange();
  };
  for (const tab of tabs) tab.addEventListener('click', () => select(tab));
  select(tabs.find((tab) => tab.id === storageGet(TAB_KEY)) || tabs[0]);
}

function makeButton(container, label, className) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = className;
  button.textContent = label;
  container.append(button);
  return button;
}

// The pad's controls; returns them, so that each can forget its thumb.
function setupPad(fields) {
  const controls = [
    attachStick($('stick-left'), JOY_X, JOY_Y, fields),
    attachStick($('stick-right'), JOY_Z, JOY_Zr, fields),
    attachHat($('hat'), fields),
  ];
  attachThrottle($('throttle'), fields);
  for (let n = 1; n <= BUTTON_COUNT; n++) {
    const container = n <= 4 ? $('face-buttons') : $('more-buttons');
    const button = makeButton(container, String(n), `pad-button b${n}`);
    button.id = `button-${n}`;
    controls.push(attachButton(button, JOY_B_1 + n - 1, fields));
  }
  // A long press must not open the browser's menu over the controls.
  $('pane-pad').addEventListener('contextmenu', (event) => event.preventDefault());
  return controls;
}

function setupKeys(send, repeats, modifiers) {
  const shows = MODIFIER_KEYS.map((key) => {
    const button = makeButton($('keys-modifiers'), key.label, `key modifier ${key.id}`);
    button.id = `key-${key.id}`;
    return attachModifierButton(button, key, modifiers);
  });
  const note = $('typing-note');
  const typing = attachTyping($('typing'), send, ({ untyped, pending }) => {
    const lines = [];
    if (untyped) lines.push(text('untyped', untyped));
    if (pending) lines.push(text('typingPending', pending));
    note.textContent = lines.join(' ');
    note.dataset.state = untyped || pending ? 'warn' : '';
  });
  const rows = { main: $('keys-main'), arrows: $('keys-arrows'), function: $('keys-function') };
  for (const key of NAMED_KEYS) {
    const row = /^f\d+$/.test(key.id) ? rows.function : ['left', 'up', 'down', 'right'].includes(key.id) ? rows.arrows : rows.main;
    const button = makeButton(row, key.label, `key ${key.id}`);
    button.id = `key-${key.id}`;
    // Keys drawn as a symbol get a name a screen reader can say.
    const spoken = { backspace: 'backspace', left: 'arrowLeft', up: 'arrowUp', down: 'arrowDown', right: 'arrowRight' }[key.id];
    if (spoken) button.setAttribute('aria-label', text(spoken));
    attachKeyButton(button, key, send, repeats);
  }
  return { shows, typing };
}

function main() {
  translatePage();
  let live = null;
  let motion = null;
  setupTabs(() => {
    live?.update();
    motion?.update();
  });

  const nameInput = $('device-name');
  nameInput.value = storageGet(NAME_KEY) || defaultDeviceName();

  const token = new URLSearchParams(location.search).get('t');
  if (!token) {
    showStatus('refused', text('noToken'));
    document.body.dataset.link = 'refused';
    return;
  }

  let link = null;
  // What the page holds down ends when it goes to the background: keys,
  // pointer buttons, and the pad (buttons up, sticks and hat at rest). A
  // phone switching apps or locking sends no touch's end.
  const letGo = () => {
    repeats.endAll();
    pointer.releaseAll();
    modifiers.releaseAll();
    touchpad.reset();
    for (const control of padControls) control.reset();
    gamepad.reset();
    fields.rest();
  };
  const send = (body) => link.send(body);
  const fields = createPadFields(send);
  const repeats = createRepeats(send);
  const sendText = (message) => link.sendText(message);
  const pointer = createPointer(sendText);
  const modifierShows = [];
  const modifiers = createModifiers(send, (names) => {
    for (const show of modifierShows) show();
    $('held-modifiers').textContent = names.length ? text('heldModifiers', names.join(' + ')) : '';
  });
  let typing = null;
  const status = attachStatus(
    { status: $('status'), text: $('status-text'), details: $('status-details'), retry: $('status-retry') },
    text,
    () => link.retryNow(),
    deviceName,
  );
  link = createLink({
    address: () => socketAddress(token),
    onState: status.show,
    onReplaced: () => pageId(true),
    onOpen: () => {
      repeats.resend();
      typing?.resend();
      fields.sendAll();
      pointer.reconnected();
      modifiers.resend();
      live?.reconnected();
      stats?.reconnected();
    },
  });
  const stats = attachStats(
    { toggle: $('stats-toggle'), line: $('stats-line'), warning: $('stats-warning') },
    link,
    text,
    { get: storageGet, set: storageSet },
    isLiveShown,
  );

  const padControls = setupPad(fields);
  const gamepad = attachGamepad(
    {
      pane: $('pane-pad'),
      player: $('player'),
      buttons: Array.from({ length: BUTTON_COUNT }, (_, k) => $(`button-${k + 1}`)),
      leftStick: $('stick-left'),
      rightStick: $('stick-right'),
    },
    link,
    fields,
    text,
    navigator.vibrate ? (ms) => navigator.vibrate(ms) : null,
    { get: () => storageGet(PAD_KIND_KEY), set: (kind) => storageSet(PAD_KIND_KEY, kind) },
  );
  // The phone's motion goes out only while the player sees the Gamepad tab:
  // the page in front (not hidden, not left for another app) and the tab chosen.
  let inFront = true;
  motion = attachMotion(
    { box: $('motion'), toggle: $('motion-toggle'), hint: $('motion-hint') },
    link,
    text,
    () => inFront && document.visibilityState === 'visible' && !$('pane-pad').hidden,
  );
  const keys = setupKeys(send, repeats, modifiers);
  modifierShows.push(...keys.shows);
  typing = keys.typing;
  const touchpad = attachTouchpad({ surface: $('touch-surface'), left: $('touch-left'), right: $('touch-right') }, pointer);
  const mode = createScreenMode($('screen-modes'));
  const isTouching = () => $('touch-mode').checked && $('screen-live').dataset.live === 'on';
  const view = attachPictureView(
    { picture: $('screen-picture'), images: [$('screen-image'), $('screen-live')], open: $('screen-full'), close: $('screen-close') },
    isTouching,
  );
  attachScreen(
    {
      mode,
      button: $('snapshot'),
      progress: $('snapshot-progress'),
      image: $('screen-image'),
      picture: $('screen-picture'),
      note: $('screen-note'),
      interval: $('refresh-interval'),
    },
    link,
    text,
  );

  live = attachLive(
    {
      mode,
      quality: $('live-quality'),
      canvas: $('screen-live'),
      picture: $('screen-picture'),
      note: $('screen-note'),
      pane: $('pane-screen'),
      view,
    },
    link,
    text,
    stats,
  );

  attachTouchMode(
    { toggle: $('touch-mode'), picture: $('screen-picture'), image: $('screen-live') },
    pointer,
    isLiveShown,
  );

  // The PC hears a new name at once, and a connection made later carries it:
  // the page stays connected, and its player keeps the pad.
  nameInput.addEventListener('change', () => {
    nameInput.value = deviceName();
    storageSet(NAME_KEY, nameInput.value);
    if (link.sendText(`name ${nameInput.value}`)) status.show('connected');
  });
  nameInput.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') nameInput.blur();
  });

  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') link.wake();
    else letGo();
    live.update();
    motion.update();
  });
  // The motion stops (its "motion off" said) before the page says goodbye.
  window.addEventListener('pagehide', () => {
    inFront = false;
    letGo();
    motion.update();
    link.leave();
  });
  window.addEventListener('pageshow', (event) => {
    inFront = true;
    if (event.persisted) link.wake();
    motion.update();
  });
  // Phones that switch apps without hiding the page first take the focus away.
  window.addEventListener('blur', () => {
    inFront = false;
    letGo();
    motion.update();
  });
  window.addEventListener('focus', () => {
    inFront = true;
    motion.update();
  });
  window.addEventListener('online', () => link.wake());

  link.start();
  window.tavixStarted?.(); // the page's files all came: no reload for a failed one
}

main();
