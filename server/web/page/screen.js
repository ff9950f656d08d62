// The screen viewer: asks the PC for a new snapshot, then fetches the JPEG
// file in 1024-byte chunks, one request at a time, and shows it. Or, with
// Live on, shows the frames the PC sends while the screen changes.

import { pictureBody, PICTURE_SNAPSHOT, PICTURE_CHUNK, liveOn, liveAck, LIVE_OFF, isWholeLiveFrame } from './frames.js';
import { wantedLiveWidth } from './screen_view.js';
import { createLiveDecoder } from './live_decoder.js';

// A size beyond this is no screen snapshot; refuse it rather than allocate.
const MAX_PICTURE_BYTES = 64 * 1024 * 1024;

export class PictureError extends Error {}

// Resolves with the snapshot as a JPEG Blob. `request(body)` sends one
// picture request and resolves with the answer; `onProgress(done, total)`
// follows the transfer.
export async function fetchSnapshot(request, onProgress) {
  const taken = await request(pictureBody(PICTURE_SNAPSHOT));
  if (taken.op !== PICTURE_SNAPSHOT) throw new PictureError('unexpected answer');
  const total = taken.size;
  if (total === 0) throw new PictureError('no snapshot');
  if (total > MAX_PICTURE_BYTES) throw new PictureError('snapshot too large');

  const bytes = new Uint8Array(total);
  let done = 0;
  onProgress(done, total);
  while (done < total) {
    const chunk = await request(pictureBody(PICTURE_CHUNK, done));
    if (chunk.op !== PICTURE_CHUNK) throw new PictureError('unexpected answer');
    // The file shrank under us (replaced by a newer, smaller snapshot).
    if (chunk.data.length === 0) throw new PictureError('snapshot changed');
    const count = Math.min(chunk.data.length, total - done);
    bytes.set(chunk.data.subarray(0, count), done);
    done += count;
    onProgress(done, total);
  }
  return new Blob([bytes], { type: 'image/jpeg' });
}

// Snapshots, once (mode Snapshot, again at each tap on it) or every N s
// (mode Refresh), into the picture with the progress bar; `mode` is the
// Screen tab's one choice (screen_mode.js). `texts(name)` gives the page's
// texts for the note line.
export function attachScreen({ mode, button, progress, image, picture, note, interval }, link, texts) {
  let busy = false;
  let refreshTimer = null;
  let shownUrl = null;

  // A snapshot that arrives after another mode was chosen is not shown.
  const wanted = () => mode.value === 'snapshot' || mode.value === 'refresh';

  function show(blob) {
    if (!wanted()) return;
    const url = URL.createObjectURL(blob);
    image.onload = () => {
      if (shownUrl) URL.revokeObjectURL(shownUrl);
      shownUrl = url;
      note.textContent = texts('screenSize', image.naturalWidth, image.naturalHeight);
      image.dataset.state = 'shown';
      picture.dataset.showing = 'snapshot';
    };
    image.onerror = () => {
      URL.revokeObjectURL(url);
      note.textContent = texts('screenBroken');
    };
    image.src = url;
  }

  function planRefresh() {
    clearTimeout(refreshTimer);
    refreshTimer = null;
    if (mode.value === 'refresh') refreshTimer = setTimeout(take, Number(interval.value) * 1000);
  }

  async function take() {
    if (busy) return;
    if (!link.isOpen()) {
      note.textContent = texts('screenOffline');
      planRefresh();
      return;
    }
    busy = true;
    button.setAttribute('aria-busy', 'true');
    progress.hidden = false;
    progress.value = 0;
    note.textContent = texts('screenTaking');
    try {
      const blob = await fetchSnapshot(link.request, (done, total) => {
        progress.value = done / total;
        note.textContent = texts('screenFetching', Math.round(done / 1024), Math.round(total / 1024));
      });
      show(blob);
    } catch (error) {
      note.textContent = texts('screenFailed', error.message);
    } finally {
      busy = false;
      button.removeAttribute('aria-busy');
      progress.hidden = true;
      planRefresh();
    }
  }

  mode.onChange((value) => {
    if (value === 'snapshot' || value === 'refresh') take();
    else planRefresh();
  });
  interval.addEventListener('change', planRefresh);
}

// Live. Frames are asked for while the mode is Live, the Screen tab is
// showing, the page is in front and connected; at the width the picture is
// shown at on this phone in device pixels (zoom included; `view` is
// screen_view.js's), at most the PC's screen's, at the chosen JPEG quality.
// They are decoded off the page's thread and drawn on `canvas`; each is
// acknowledged when its decode starts (live_decoder.js). After the first,
// whole picture, frames are the parts that changed; a part that cannot be
// drawn (it did not decode, or it belongs to another size) makes the page
// ask for the whole picture again, and skip parts until it comes. `update()` is called
// when any of those conditions may have changed. `stats`: the stats line
// (stats.js), told of each frame painted while it counts.
export function attachLive({ mode, quality, canvas, picture, note, pane, view }, link, texts, stats = null) {
  let active = false; // "live on" sent on this connection
  let askedWidth = 0;
  let askedQuality = 0;
  let frames = 0;
  let screenWidth = 0; // the PC's, from the frames
  let wholeOwed = false; // "live on" sent: parts wait for the whole picture it brings
  let painted = null; // { bytes, capturedMs } of the parts drawn in this animation frame
  const context = canvas.getContext('2d', { alpha: false });

  function askWhole() {
    if (!active || wholeOwed) return;
    if (link.sendText(liveOn(askedWidth, askedQuality))) wholeOwed = true;
  }

  function wantedWidth() {
    return wantedLiveWidth(view.shownWidth() || pane.clientWidth || window.innerWidth, window.devicePixelRatio, screenWidth);
  }

  function shouldRun() {
    return mode.value === 'live' && !pane.hidden && document.visibilityState === 'visible' && link.isOpen();
  }

  function update() {
    if (shouldRun()) {
      const width = wantedWidth();
      const q = Number(quality.value);
      if (!active || width !== askedWidth || q !== askedQuality) {
        if (!link.sendText(liveOn(width, q))) return;
        if (!active) note.textContent = texts('liveWaiting');
        active = true;
        wholeOwed = true;
        askedWidth = width;
        askedQuality = q;
      }
    } else if (active) {
      link.sendText(LIVE_OFF);
      active = false;
    }
    canvas.dataset.live = active ? 'on' : 'off';
  }

  function draw(bitmap, live) {
    if (isWholeLiveFrame(live)) {
      wholeOwed = false;
      if (canvas.width !== live.width || canvas.height !== live.height) {
        canvas.width = live.width;
        canvas.height = live.height;
        view.pictureSize(live.width, live.height);
      }
    } else if (wholeOwed || canvas.width !== live.width || canvas.height !== live.height) {
      askWhole();
      return;
    }
    context.drawImage(bitmap, live.x, live.y);
    frames++;
    canvas.dataset.state = 'shown';
    picture.dataset.showing = 'live';
    if (live.screenWidth !== screenWidth) {
      screenWidth = live.screenWidth;
      queueMicrotask(update);
    }
    // The frame's capture on the PC's clock and its size: the stats line's
    // and the browser benchmark's to read.
    canvas.dataset.liveCaptured = String(live.capturedMs);
    canvas.dataset.liveBytes = String(live.bytes);
    canvas.dataset.liveFrames = String(frames);
    // Written only when it changes: a text set per frame costs a layout per frame.
    const shown = texts('liveShowing', live.width, live.height, live.screenWidth, live.screenHeight);
    if (note.textContent !== shown) note.textContent = shown;
    if (stats?.counting) {
      // Several parts may be drawn in one animation frame: they are one
      // painted frame, as old as its newest part, with all their bytes.
      if (!painted) queueMicrotask(countPainted);
      painted = { bytes: (painted?.bytes ?? 0) + live.bytes, capturedMs: live.capturedMs };
    }
  }

  function countPainted() {
    if (painted) stats.framePainted(painted.bytes, painted.capturedMs, performance.now());
    painted = null;
  }

  const decoder = createLiveDecoder({
    decode: (live) => createImageBitmap(new Blob([live.jpeg], { type: 'image/jpeg' })),
    acknowledge: (frame) => link.sendText(liveAck(frame)),
    draw,
    discard: (bitmap) => bitmap.close(),
    lost: () => {
      wholeOwed = false; // the lost frame may have been the whole picture itself
      askWhole();
    },
    nextFrame: (callback) => requestAnimationFrame(callback),
    wanted: () => active,
  });

  link.setLiveHandler((live) => {
    if (!active) {
      link.sendText(liveAck(live.frame)); // one that crossed our "live off"
      return;
    }
    decoder.take(live);
  });

  let resizeTimer = null;
  mode.onChange(update);
  view.onChange(() => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(update, 150);
  });
  quality.addEventListener('change', update);
  window.addEventListener('resize', () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(update, 300);
  });

  return {
    update,
    // A new connection knows nothing of this page's Live.
    reconnected() {
      active = false;
      decoder.reset();
      update();
    },
  };
}

const TOUCH_TAP_MS = 300;
const TOUCH_SLOP_PX = 8;
const MAX_ZOOM = 5;

// Where (clientX, clientY) falls on `image`, as fractions 0..1 of the PC's
// screen (the Live frame is the whole screen, scaled). Null when outside.
export function pictureFraction(rect, clientX, clientY) {
  if (!(rect.width > 0) || !(rect.height > 0)) return null;
  const fx = (clientX - rect.left) / rect.width;
  const fy = (clientY - rect.top) / rect.height;
  if (fx < 0 || fx > 1 || fy < 0 || fy > 1) return null;
  return { fx, fy };
}

// Touch mode on the Live picture: a tap clicks at that point of the PC's
// screen, a drag drags there, two fingers pinch and pan the picture on the
// phone only. `isLive()` says whether the picture shows Live frames now.
export function attachTouchMode({ toggle, picture, image }, pointer, isLive) {
  const fingers = new Map(); // pointerId -> { x, y }
  let touch = null; // one finger: { x0, y0, t, dragging }
  let pinch = null; // two fingers: the view when they came down
  let view = { scale: 1, x: 0, y: 0 };
  let pendingAt = null;

  function applyView() {
    image.style.transform = view.scale === 1 ? '' : `translate(${view.x}px, ${view.y}px) scale(${view.scale})`;
  }

  function update() {
    const on = toggle.checked;
    picture.classList.toggle('touch', on);
    if (!on) {
      view = { scale: 1, x: 0, y: 0 };
      applyView();
    }
  }

  function fraction(event) {
    return pictureFraction(image.getBoundingClientRect(), event.clientX, event.clientY);
  }

  // A drag's positions go out once a frame, the latest only.
  function atLater(f) {
    const first = pendingAt === null;
    pendingAt = f;
    if (!first) return;
    requestAnimationFrame(() => {
      const at = pendingAt;
      pendingAt = null;
      if (at) pointer.at(at.fx, at.fy);
    });
  }

  function endDrag(f) {
    pendingAt = null;
    if (f) pointer.at(f.fx, f.fy);
    pointer.button(1, false);
  }

  function mid() {
    const [a, b] = [...fingers.values()];
    return { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2, d: Math.hypot(a.x - b.x, a.y - b.y) || 1 };
  }

  picture.addEventListener('pointerdown', (event) => {
    if (!toggle.checked || !isLive()) return;
    event.preventDefault();
    picture.setPointerCapture?.(event.pointerId);
    fingers.set(event.pointerId, { x: event.clientX, y: event.clientY });
    if (fingers.size === 1) {
      touch = { x0: event.clientX, y0: event.clientY, t: performance.now(), dragging: false, start: fraction(event) };
    } else {
      // A second finger: the picture zooms; a drag under way ends first.
      if (touch?.dragging) endDrag(null);
      touch = null;
      if (fingers.size === 2) {
        const m = mid();
        pinch = { m, view: { ...view } };
      }
    }
  });

  picture.addEventListener('pointermove', (event) => {
    const finger = fingers.get(event.pointerId);
    if (!finger) return;
    event.preventDefault();
    finger.x = event.clientX;
    finger.y = event.clientY;
    if (pinch && fingers.size === 2) {
      const m = mid();
      const scale = Math.max(1, Math.min(MAX_ZOOM, pinch.view.scale * (m.d / pinch.m.d)));
      // Keep the picture point under the fingers' midpoint there.
      const rect = picture.getBoundingClientRect();
      const px = (pinch.m.x - rect.left - pinch.view.x) / pinch.view.scale;
      const py = (pinch.m.y - rect.top - pinch.view.y) / pinch.view.scale;
      view = { scale, x: m.x - rect.left - px * scale, y: m.y - rect.top - py * scale };
      if (scale === 1) view = { scale: 1, x: 0, y: 0 };
      applyView();
      return;
    }
    if (!touch || fingers.size !== 1) return;
    if (!touch.dragging) {
      if (Math.hypot(event.clientX - touch.x0, event.clientY - touch.y0) < TOUCH_SLOP_PX || !touch.start) return;
      touch.dragging = true;
      pointer.at(touch.start.fx, touch.start.fy);
      pointer.button(1, true);
    }
    const f = fraction(event);
    if (f) atLater(f);
  });

  function lift(event) {
    if (!fingers.delete(event.pointerId)) return;
    if (fingers.size < 2) pinch = null;
    if (!touch || fingers.size > 0) return;
    const t = touch;
    touch = null;
    const f = fraction(event);
    if (t.dragging) {
      endDrag(f);
    } else if (event.type !== 'pointercancel' && f && performance.now() - t.t < TOUCH_TAP_MS) {
      pointer.at(f.fx, f.fy);
      pointer.click(1);
    }
  }
  picture.addEventListener('pointerup', lift);
  picture.addEventListener('pointercancel', lift);
  picture.addEventListener('contextmenu', (event) => {
    if (toggle.checked) event.preventDefault();
  });
  toggle.addEventListener('change', update);
  update();
  return { update };
}
