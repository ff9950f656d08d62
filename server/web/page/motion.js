// The phone's motion, for games that read it (the PC hands it to emulators):
// the Gamepad tab's Motion switch, and one text message per sensor event.
//
//   page -> PC   "motion MS AX AY AZ RX RY RZ"   one reading (see motionMessage)
//                "motion off"                     the readings stop
//   PC -> page   "secure PORT"                    the PC's secure (https) page
//                                                 is on PORT of the same host
//
// Browsers give motion to secure pages only. A page opened over plain http
// (the address the PC shows) sends the player to the secure page with one
// tap on the switch, which comes up with Motion on. Where the browser asks
// the player first (iOS), it asks only from a tap: a page asked for Motion
// on load gets it where it was allowed already, else the switch waits off.

export const MOTION_KEY = 'tavix.motion';
// The query word that asks a page opened from the plain one to turn Motion
// on: storage is per origin, so nothing kept on the plain page reaches it.
export const MOTION_PARAM = 'motion';
// No reading with data this long after turning on: the browser has no motion
// to give (without the sensors it fires an event with no data in it, or none).
export const SENSOR_WAIT_MS = 1000;
// A connection this backed up is not carrying readings away as fast as they
// come: a reading is dropped rather than queued behind the others.
export const MOST_BUFFERED = 64 * 1024;
// The PC refuses readings past what a phone can measure (20 g, about 14
// turns a second): a glitch beyond them is held at the limit.
const ACCEL_LIMIT = 200;
const ROTATION_LIMIT = 5000;

// The angle (degrees, 0..359) the page is shown at, turned from the phone's
// natural way up: 90 when the phone was turned counter-clockwise (its top to
// the left). Older iOS has window.orientation only, where -90 is 270.
export function screenAngle(win) {
  const modern = win.screen?.orientation?.angle;
  const angle = Number(typeof modern === 'number' ? modern : win.orientation);
  if (!Number.isFinite(angle)) return 0;
  return ((angle % 360) + 360) % 360;
}

// (x, y) in the phone's frame turned into the page's, as shown at `angle`.
export function toPageFrame(x, y, angle) {
  const radians = (angle * Math.PI) / 180;
  const cos = Math.cos(radians);
  const sin = Math.sin(radians);
  return [x * cos - y * sin, x * sin + y * cos];
}

const isNumber = (value) => typeof value === 'number' && Number.isFinite(value);

// A number as the PC reads it: a few decimals. Rounded, a number within the
// limits below is written without an exponent, and -0 as 0, by String().
function compact(value, decimals) {
  const scale = 10 ** decimals;
  return String(Math.round(value * scale) / scale);
}

const clamp = (value, limit) => Math.min(limit, Math.max(-limit, value));

// One devicemotion event as "motion MS AX AY AZ RX RY RZ", or null when the
// event lacks any of it. MS is the event's time on the page's clock (ms);
// AX AY AZ its acceleration with gravity (m/s²); RX RY RZ its rotation rate
// about x, y and z (°/s). Browsers give the rotation rate about x as alpha,
// about y as beta, about z as gamma (Chrome, Firefox and Safari alike, and
// the standard follows them, though older documents name the axes as
// deviceorientation's angles: beta x, gamma y, alpha z). Every vector is
// turned from the phone's frame into the page's as shown at `angle` (x
// right, y up, z out of the screen), so that a game's "tilt right" follows
// the picture.
export function motionMessage(event, angle) {
  const a = event?.accelerationIncludingGravity;
  const r = event?.rotationRate;
  const time = event?.timeStamp;
  if (!a || !r || !isNumber(time) || time < 0) return null;
  const raw = [a.x, a.y, a.z, r.alpha, r.beta, r.gamma];
  if (!raw.every(isNumber)) return null;
  const [ax, ay] = toPageFrame(raw[0], raw[1], angle);
  const [rx, ry] = toPageFrame(raw[3], raw[4], angle);
  const accel = [ax, ay, raw[2]].map((v) => compact(clamp(v, ACCEL_LIMIT), 3));
  const rotation = [rx, ry, raw[5]].map((v) => compact(clamp(v, ROTATION_LIMIT), 2));
  return `motion ${compact(time, 3)} ${accel.join(' ')} ${rotation.join(' ')}`;
}

// "secure PORT" as the port (1..65535), or null for any other text.
export function parseSecureText(text) {
  const match = /^secure ([1-9][0-9]{0,4})$/.exec(text);
  if (!match) return null;
  const port = Number(match[1]);
  return port <= 65535 ? port : null;
}

// The query's parts ("name=value" texts, in order) other than MOTION_PARAM.
function otherParts(search) {
  const named = (part) => {
    try {
      return decodeURIComponent(part.split('=')[0].replace(/\+/g, ' '));
    } catch {
      return part;
    }
  };
  return search.replace(/^\?/, '').split('&').filter((part) => part !== '' && named(part) !== MOTION_PARAM);
}

// The secure page for the page at `where` (a Location or URL): the same
// host, path and query (the access key with them) on `port`, asked to turn
// Motion on.
export function secureAddress(where, port) {
  const query = [...otherParts(where.search), `${MOTION_PARAM}=1`].join('&');
  return `https://${where.hostname}:${port}${where.pathname}?${query}`;
}

// The page's address without the request to turn Motion on, so that a
// reload or a bookmark does not repeat it; null when it has none.
export function withoutMotionParam(where) {
  if (!new URLSearchParams(where.search).has(MOTION_PARAM)) return null;
  const rest = otherParts(where.search);
  return `${where.pathname}${rest.length ? `?${rest.join('&')}` : ''}${where.hash}`;
}

// Whether the page comes up with Motion on: the plain page sent the player
// here for it, or it was on before this page reloaded.
export function askedOnLoad(search, stored) {
  return new URLSearchParams(search).get(MOTION_PARAM) === '1' || stored === 'on';
}

// The switch's logic, without the page's elements:
//   win       the window: isSecureContext, DeviceMotionEvent, its
//             devicemotion events, screen.orientation
//   where     the page's Location
//   link      sendText(text) (false offline), buffered() (bytes not yet sent)
//   shown()   whether the Gamepad tab is in front of the player
//   store     { get(), set(value) } of the switch, kept for the tab
//   go(url)   opens url in this tab
//   onState(state, secureUrl)   'off' | 'on' | 'needs-secure' | 'no-sensor'
//             | 'refused'; secureUrl: where a tap on a plain page goes, or
//             null while the PC has not said
//   timers    { set(fn, ms), clear(id) } (tests pass their own)
export function createMotion({ win, where, link, shown, store, go, onState, timers }) {
  let wanted = false; // the player turned it on
  let listening = false;
  let proven = false; // data came since the switch went on
  let asking = false; // iOS's question is open
  let port = null;
  let watch = null;
  let state = 'off';

  const secure = () => win.isSecureContext === true;
  const hasSensors = () => win.DeviceMotionEvent != null;
  const asksFirst = () => typeof win.DeviceMotionEvent?.requestPermission === 'function';
  const secureUrl = () => (port === null ? null : secureAddress(where, port));

  function show(next) {
    state = next;
    onState(state, secureUrl());
  }

  function onMotion(event) {
    const message = motionMessage(event, screenAngle(win));
    if (message === null) return;
    if (!proven) {
      proven = true;
      timers.clear(watch);
      watch = null;
    }
    if (link.buffered() > MOST_BUFFERED) return;
    link.sendText(message);
  }

  function start() {
    listening = true;
    win.addEventListener('devicemotion', onMotion);
    if (!proven) watch = timers.set(noSensors, SENSOR_WAIT_MS);
  }

  function stop() {
    listening = false;
    win.removeEventListener('devicemotion', onMotion);
    timers.clear(watch);
    watch = null;
    // A game must not go on turning with the last reading it got.
    link.sendText('motion off');
  }

  // Listens while the switch is on and the tab is in front; not otherwise.
  function update() {
    const run = wanted && shown();
    if (run && !listening) start();
    else if (!run && listening) stop();
  }

  function turnOn() {
    wanted = true;
    proven = false;
    store.set('on');
    show('on');
    update();
  }

  // Off, saying why: 'off' (the player's tap), 'no-sensor' or 'refused'.
  function turnOff(why) {
    wanted = false;
    store.set('off');
    update();
    show(why);
  }

  function noSensors() {
    watch = null;
    turnOff('no-sensor');
  }

  // The browser's permission, then Motion on. iOS puts the question to the
  // player only from within a tap, so a tap asks before anything else runs;
  // asked without a tap, it fails unless the player allowed it already, and
  // that failure is no refusal: the switch waits, off, for a tap.
  function askThenTurnOn(fromTap) {
    const failed = () => turnOff(fromTap ? 'refused' : 'off');
    let answer;
    try {
      answer = win.DeviceMotionEvent.requestPermission();
    } catch {
      failed();
      return;
    }
    asking = true;
    Promise.resolve(answer).then(
      (result) => {
        asking = false;
        if (result === 'granted') turnOn();
        else turnOff('refused');
      },
      () => {
        asking = false;
        failed();
      },
    );
  }

  return {
    // The page's first state: on when asked for, where no tap is needed.
    begin(asked) {
      if (!secure()) {
        show('needs-secure');
      } else if (!asked) {
        show('off');
      } else if (!hasSensors()) {
        show('no-sensor');
      } else if (asksFirst()) {
        show('off');
        askThenTurnOn(false);
      } else {
        turnOn();
      }
    },
    // The player tapped the switch.
    tap() {
      if (!secure()) {
        const url = secureUrl();
        if (url !== null) {
          store.set('on');
          go(url);
        }
        show(state);
      } else if (asking) {
        show(state);
      } else if (wanted) {
        turnOff('off');
      } else if (!hasSensors()) {
        show('no-sensor');
      } else if (asksFirst()) {
        askThenTurnOn(true);
        show(state);
      } else {
        turnOn();
      }
    },
    // One of the PC's text messages; the secure page's port is kept.
    hear(text) {
      const heard = parseSecureText(text);
      if (heard === null || heard === port) return;
      port = heard;
      if (!secure()) show(state);
    },
    update,
    state: () => state,
    listening: () => listening,
  };
}

// The hint beside the switch, one short line for each state.
function hintFor(state, secureUrl, text, doc) {
  if (state === 'needs-secure' && secureUrl !== null) {
    const link = doc.createElement('a');
    link.href = secureUrl;
    link.textContent = new URL(secureUrl).origin;
    return [text('motionSecureAt'), link]; // the words end with their own space, if any
  }
  const key = {
    on: 'motionOn',
    off: 'motionOff',
    'needs-secure': 'motionSecureOnly',
    'no-sensor': 'motionNoSensor',
    refused: 'motionRefused',
  }[state];
  return [text(key)];
}

// Wires the switch: `box` carries the state (data-state), `toggle` is the
// switch's checkbox, `hint` its line. `shown()` is the tab in front; call
// the returned update() whenever that may have changed.
export function attachMotion({ box, toggle, hint }, link, text, shown, doc = document, win = window) {
  const storage = win.sessionStorage;
  const store = {
    get() {
      try {
        return storage.getItem(MOTION_KEY);
      } catch {
        return null; // storage off: the switch starts off
      }
    },
    set(value) {
      try {
        storage.setItem(MOTION_KEY, value);
      } catch {
        // not kept: a reload starts off
      }
    },
  };
  const motion = createMotion({
    win,
    where: win.location,
    link,
    shown,
    store,
    go: (url) => win.location.assign(url),
    onState(state, secureUrl) {
      box.dataset.state = state;
      toggle.checked = state === 'on';
      // Without the PC's secure page a tap here could do nothing.
      toggle.disabled = state === 'needs-secure' && secureUrl === null;
      hint.replaceChildren(...hintFor(state, secureUrl, text, doc));
    },
    timers: { set: (fn, ms) => win.setTimeout(fn, ms), clear: (id) => win.clearTimeout(id) },
  });
  link.addTextHandler(motion.hear);
  toggle.addEventListener('click', () => motion.tap());

  const asked = askedOnLoad(win.location.search, store.get());
  const plainAddress = withoutMotionParam(win.location);
  if (plainAddress !== null) win.history.replaceState(win.history.state, '', plainAddress);
  motion.begin(asked);
  return { update: motion.update, state: motion.state };
}
