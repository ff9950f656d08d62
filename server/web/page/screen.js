// The screen viewer: asks the PC for a new snapshot, then fetches the JPEG
// file in 1024-byte chunks, one request at a time, and shows it.

import { pictureBody, PICTURE_SNAPSHOT, PICTURE_CHUNK } from './frames.js';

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

// Wires the button, the progress bar, the picture and the refresh option.
// `texts(name)` gives the page's texts for the note line.
export function attachScreen({ button, progress, image, note, autoRefresh, interval }, link, texts) {
  let busy = false;
  let refreshTimer = null;
  let shownUrl = null;

  function show(blob) {
    const url = URL.createObjectURL(blob);
    image.onload = () => {
      if (shownUrl) URL.revokeObjectURL(shownUrl);
      shownUrl = url;
      note.textContent = texts('screenSize', image.naturalWidth, image.naturalHeight);
      image.dataset.state = 'shown';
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
    if (autoRefresh.checked) refreshTimer = setTimeout(take, Number(interval.value) * 1000);
  }

  async function take() {
    if (busy) return;
    if (!link.isOpen()) {
      note.textContent = texts('screenOffline');
      planRefresh();
      return;
    }
    busy = true;
    button.disabled = true;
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
      button.disabled = false;
      progress.hidden = true;
      planRefresh();
    }
  }

  button.addEventListener('click', take);
  autoRefresh.addEventListener('change', () => (autoRefresh.checked ? take() : planRefresh()));
  interval.addEventListener('change', planRefresh);
}
