// The stats line: the round trip to the PC from the page's own ping, and,
// with Live on, frames per second, the age of the frame on screen and the
// bandwidth. Off unless asked for (and remembered); while off it sends
// nothing, keeps no timer and does no work per frame.
//
//   page -> PC   "ping N"     about once a second, never more often
//   PC -> page   "pong N T"   the same N, and the PC's clock T in ms (modulo
//                             2^32), the clock Live frames are stamped with
//
// The two clocks are aligned NTP-style: T is taken as the PC's time at the
// middle of the round trip, and of recent samples the one with the shortest
// round trip (the least room for error) gives the offset.

export const PING_INTERVAL_MS = 1000;
// A round trip above this for SLOW_PINGS pings in a row earns the warning.
export const SLOW_ROUND_TRIP_MS = 50;
export const SLOW_PINGS = 5;
// Pings remembered for their answers, and samples kept for the clock offset.
const PINGS_KEPT = 8;
const OFFSET_SAMPLES = 8;
const CLOCK_WRAP = 2 ** 32;

export function pingMessage(n) {
  return `ping ${n >>> 0}`;
}

// "pong N T" as { n, pcMs }, or null for any other text.
export function parsePong(text) {
  const match = /^pong (\d{1,10}) (\d{1,10})$/.exec(text);
  if (!match) return null;
  const n = Number(match[1]);
  const pcMs = Number(match[2]);
  if (n >= CLOCK_WRAP || pcMs >= CLOCK_WRAP) return null;
  return { n, pcMs };
}

// a - b for two readings of a 32-bit millisecond clock, as a signed number.
export function clockDifference(a, b) {
  let d = (a - b) % CLOCK_WRAP;
  if (d < 0) d += CLOCK_WRAP;
  return d >= CLOCK_WRAP / 2 ? d - CLOCK_WRAP : d;
}

// The pings in flight, the round trips, and the clock offset (PC minus page).
export function createPingClock() {
  let next = 0;
  const sent = new Map(); // n -> page time it left
  const samples = []; // { rtt, offset }, newest last
  const rtts = []; // newest last, at most SLOW_PINGS
  let last = null;

  return {
    // The next ping's text, sent at page time `now`.
    ping(now) {
      const n = next;
      next = (next + 1) >>> 0;
      sent.set(n, now);
      if (sent.size > PINGS_KEPT) sent.delete(sent.keys().next().value);
      return pingMessage(n);
    },
    // A text from the PC at page time `now`: true when it was an expected pong.
    pong(text, now) {
      const pong = parsePong(text);
      if (!pong || !sent.has(pong.n)) return false;
      const at = sent.get(pong.n);
      sent.delete(pong.n);
      const rtt = now - at;
      if (rtt < 0) return false;
      last = rtt;
      rtts.push(rtt);
      if (rtts.length > SLOW_PINGS) rtts.shift();
      samples.push({ rtt, offset: pong.pcMs - (at + now) / 2 });
      if (samples.length > OFFSET_SAMPLES) samples.shift();
      return true;
    },
    roundTrip: () => last,
    // PC clock minus page clock (ms), or null before the first pong.
    offset() {
      if (!samples.length) return null;
      return samples.reduce((best, s) => (s.rtt < best.rtt ? s : best)).offset;
    },
    slow: () => rtts.length >= SLOW_PINGS && rtts.every((rtt) => rtt > SLOW_ROUND_TRIP_MS),
    // Forget the round trips: a new connection measures afresh.
    reset() {
      sent.clear();
      samples.length = 0;
      rtts.length = 0;
      last = null;
    },
  };
}

// How old a frame captured at PC time `capturedMs` is at page time
// `paintedAt`, given the clock offset; null while the offset is unknown.
export function frameAge(capturedMs, paintedAt, offset) {
  if (offset === null) return null;
  return Math.max(0, clockDifference(Math.round(paintedAt + offset), capturedMs));
}

// Live frames painted since the last reading: the rates and the mean age.
export function createFrameMeter() {
  let frames = 0;
  let bytes = 0;
  let ageSum = 0;
  let aged = 0;
  let since = null;
  return {
    start(now) {
      frames = bytes = ageSum = aged = 0;
      since = now;
    },
    frame(size, age) {
      frames++;
      bytes += size;
      if (age !== null) {
        ageSum += age;
        aged++;
      }
    },
    // { fps, kbps, age } over the time since the last reading, then starts anew.
    read(now) {
      const seconds = since === null ? 0 : (now - since) / 1000;
      const result =
        seconds > 0
          ? { fps: frames / seconds, kbps: bytes / 1024 / seconds, age: aged ? ageSum / aged : null }
          : { fps: 0, kbps: 0, age: null };
      this.start(now);
      return result;
    },
  };
}

// The line's parts: each a text key and its arguments.
export function statsParts({ roundTrip, live, fps, age, kbps }) {
  const parts = [roundTrip === null ? ['statsNoRoundTrip'] : ['statsRoundTrip', Math.round(roundTrip)]];
  if (live) {
    parts.push(['statsFps', Math.round(fps)]);
    if (age !== null) parts.push(['statsAge', Math.round(age)]);
    parts.push(['statsRate', Math.round(kbps)]);
  }
  return parts;
}

const STATS_KEY = 'tavix.stats';

const browserTime = {
  now: () => performance.now(),
  later: (fn, ms) => setTimeout(fn, ms),
  cancel: (timer) => clearTimeout(timer),
  visible: () => document.visibilityState === 'visible',
  onVisibility: (fn) => document.addEventListener('visibilitychange', fn),
};

// Wires the switch, the line and the warning. `storage` keeps the switch
// ({ get, set }); `isLive()` says whether Live frames are showing; `time`
// is the browser's clock, timers and visibility (a test gives its own).
export function attachStats({ toggle, line, warning }, link, texts, storage, isLive, time = browserTime) {
  const clock = createPingClock();
  const meter = createFrameMeter();
  let timer = null;
  let lastPing = -Infinity;

  const on = () => toggle.checked && time.visible();

  function show() {
    const reading = meter.read(time.now());
    const parts = statsParts({ roundTrip: clock.roundTrip(), live: isLive(), ...reading });
    line.textContent = parts.map(([key, ...args]) => texts(key, ...args)).join(' · ');
    warning.hidden = !clock.slow();
  }

  function tick() {
    timer = null;
    if (!on()) return;
    const now = time.now();
    // Never more than one ping a second, however often the switch flips.
    if (now - lastPing >= PING_INTERVAL_MS) {
      // Not connected: no ping, but the line still shows what it knows.
      if (link.sendText(clock.ping(now))) lastPing = now;
      show();
    }
    timer = time.later(tick, Math.max(0, Math.max(lastPing, now - PING_INTERVAL_MS / 2) + PING_INTERVAL_MS - now));
  }

  function update() {
    line.hidden = !toggle.checked;
    if (!toggle.checked) warning.hidden = true;
    if (on()) {
      if (timer === null) {
        meter.start(time.now());
        tick();
      }
    } else if (timer !== null) {
      time.cancel(timer);
      timer = null;
    }
  }

  toggle.checked = storage.get(STATS_KEY) === 'on';
  toggle.addEventListener('change', () => {
    storage.set(STATS_KEY, toggle.checked ? 'on' : 'off');
    update();
  });
  time.onVisibility(update);
  link.addTextHandler((text) => {
    if (timer !== null) clock.pong(text, time.now());
  });
  update();

  return {
    // A Live frame is on screen (called only while the line is on).
    get counting() {
      return timer !== null;
    },
    framePainted(size, capturedMs, paintedAt) {
      meter.frame(size, frameAge(capturedMs, paintedAt, clock.offset()));
    },
    reconnected() {
      clock.reset();
    },
  };
}
