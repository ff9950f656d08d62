// How the PC's picture is shown: fitted whole into the space the Screen tab
// leaves (portrait or landscape), and, after a tap, full screen, where two
// fingers zoom and one finger pans the zoomed picture. The picture's size
// on the phone, in device pixels and with the zoom, is what Live asks for.

const MAX_ZOOM = 5;
// Until the first picture tells the screen's shape, the narrowest usual one:
// then a first Live request is never wider than the picture turns out.
const DEFAULT_ASPECT = 4 / 3;

// The largest box of `aspect` (width / height) inside `width` × `height`.
export function fitBox(width, height, aspect) {
  if (!(width > 0) || !(height > 0) || !(aspect > 0)) return { width: 0, height: 0 };
  const w = Math.min(width, height * aspect);
  return { width: Math.floor(w), height: Math.floor(w / aspect) };
}

// The picture's width in device pixels as it is shown, zoom included, at most
// `screenWidth` (the PC's; 0 when not known yet): what Live asks the PC for.
export function wantedLiveWidth(shownCssWidth, devicePixelRatio, screenWidth) {
  const width = Math.round(shownCssWidth * (devicePixelRatio || 1));
  return Math.max(1, screenWidth > 0 ? Math.min(width, screenWidth) : width);
}

// `images`: the elements that show the picture (the snapshot's image, Live's
// canvas); `picture.dataset.showing` names the one shown. `isTouchMode()`:
// the picture's fingers belong to the PC's pointer (touch mode on Live), so
// neither the tap nor the zoom here takes them.
export function attachPictureView({ picture, images, open, close }, isTouchMode = () => false) {
  const listeners = [];
  const shown = () => images.find((element) => element.dataset.picture === picture.dataset.showing) || images[0];
  let aspect = DEFAULT_ASPECT;
  let view = { scale: 1, x: 0, y: 0 };
  const fingers = new Map();
  let gesture = null;

  function changed() {
    for (const listener of listeners) listener();
  }

  function fit() {
    const box = fitBox(picture.clientWidth, picture.clientHeight, aspect);
    if (box.width === 0) return;
    for (const image of images) {
      image.style.width = `${box.width}px`;
      image.style.height = `${box.height}px`;
    }
    changed();
  }

  function applyView() {
    const transform = view.scale === 1 ? '' : `translate(${view.x}px, ${view.y}px) scale(${view.scale})`;
    for (const image of images) image.style.transform = transform;
  }

  // The picture's pixel size, from the snapshot's image or a Live frame.
  function pictureSize(width, height) {
    if (!(width > 0) || !(height > 0)) return;
    const next = width / height;
    if (Math.abs(next - aspect) > 0.001) {
      aspect = next;
      fit();
    }
  }

  function resetView() {
    view = { scale: 1, x: 0, y: 0 };
    applyView();
  }

  function isFull() {
    return picture.classList.contains('full');
  }

  function setFull(on) {
    if (on === isFull()) return;
    picture.classList.toggle('full', on);
    resetView();
    if (on) picture.requestFullscreen?.().catch(() => {});
    else if (document.fullscreenElement === picture) document.exitFullscreen?.().catch(() => {});
    close.hidden = !on;
    (on ? close : open).focus?.();
    requestAnimationFrame(fit);
  }

  new ResizeObserver(fit).observe(picture);
  for (const image of images) {
    if (image instanceof HTMLImageElement) image.addEventListener('load', () => pictureSize(image.naturalWidth, image.naturalHeight));
  }

  open.addEventListener('click', () => setFull(true));
  close.addEventListener('click', (event) => {
    event.stopPropagation();
    setFull(false);
  });
  document.addEventListener('fullscreenchange', () => {
    if (!document.fullscreenElement && isFull()) setFull(false);
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && isFull()) setFull(false);
  });
  picture.addEventListener('click', (event) => {
    if (close.contains(event.target) || isTouchMode() || isFull() || !picture.dataset.showing) return;
    setFull(true);
  });

  // Full screen: two fingers pinch (the point between them stays put), one
  // finger pans a zoomed picture.
  function centre() {
    const points = [...fingers.values()];
    const x = points.reduce((sum, p) => sum + p.x, 0) / points.length;
    const y = points.reduce((sum, p) => sum + p.y, 0) / points.length;
    const d = points.length > 1 ? Math.hypot(points[0].x - points[1].x, points[0].y - points[1].y) || 1 : 1;
    return { x, y, d };
  }

  function startGesture() {
    gesture = fingers.size ? { at: centre(), view: { ...view } } : null;
  }

  picture.addEventListener('pointerdown', (event) => {
    if (!isFull() || isTouchMode() || close.contains(event.target)) return;
    event.preventDefault();
    picture.setPointerCapture?.(event.pointerId);
    fingers.set(event.pointerId, { x: event.clientX, y: event.clientY });
    startGesture();
  });
  picture.addEventListener('pointermove', (event) => {
    const finger = fingers.get(event.pointerId);
    if (!finger || !gesture) return;
    finger.x = event.clientX;
    finger.y = event.clientY;
    const now = centre();
    const base = gesture.view;
    const scale = fingers.size > 1 ? Math.max(1, Math.min(MAX_ZOOM, base.scale * (now.d / gesture.at.d))) : base.scale;
    if (scale === 1) {
      view = { scale: 1, x: 0, y: 0 };
    } else {
      // The picture point under the fingers' first centre follows their centre.
      const image = shown();
      const rect = { left: image.offsetLeft, top: image.offsetTop };
      const px = (gesture.at.x - rect.left - base.x) / base.scale;
      const py = (gesture.at.y - rect.top - base.y) / base.scale;
      view = { scale, x: now.x - rect.left - px * scale, y: now.y - rect.top - py * scale };
    }
    applyView();
  });
  const lift = (event) => {
    if (!fingers.delete(event.pointerId)) return;
    startGesture();
    if (fingers.size === 0) changed(); // the zoom settled: Live may want another width
  };
  picture.addEventListener('pointerup', lift);
  picture.addEventListener('pointercancel', lift);

  // Full screen needs a picture: its button shows once there is one to show.
  const showOpen = () => {
    const none = !picture.dataset.showing;
    if (open.hidden !== none) open.hidden = none;
  };
  new MutationObserver(showOpen).observe(picture, { attributes: true, attributeFilter: ['data-showing'] });
  showOpen();

  close.hidden = true;
  requestAnimationFrame(fit);
  return {
    // The picture's shown width in CSS pixels, zoom included.
    shownWidth() {
      const box = fitBox(picture.clientWidth, picture.clientHeight, aspect);
      return shown().getBoundingClientRect().width || box.width || picture.clientWidth;
    },
    pictureSize,
    onChange(listener) {
      listeners.push(listener);
    },
    refit: fit,
  };
}
