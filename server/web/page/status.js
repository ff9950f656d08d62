// The status bar's line (two at most, so that a narrow phone still says why
// it is offline): connected, connecting, or why not and when the page tries
// again (counting down), with a Retry now button while it waits for a retry.
// A refused address gets no Retry: only a new address (the new QR code)
// helps, and the line says so. A tap on the line opens the details, laid
// over the page so that nothing below moves. The body's data-link says
// whether the controls are live.

const TICK_MS = 250;

// `retryNow()` connects at once; `deviceName()` names the page as connected.
export function attachStatus({ status, text: line, details, retry }, texts, retryNow, deviceName) {
  let ticker = null;
  let shown = { state: 'connecting' };

  function words() {
    const { state, detail } = shown;
    if (state === 'connecting') return { line: texts('connecting'), more: texts('connectingDetails') };
    if (state === 'connected') return { line: texts('connected', deviceName()), more: '' };
    const seconds = detail.at ? Math.max(0, Math.ceil((detail.at - Date.now()) / 1000)) : 0;
    return { line: texts(detail.reason, seconds), more: texts(`${detail.reason}Details`) };
  }

  function draw() {
    const { line: one, more } = words();
    line.textContent = one;
    status.title = more || one;
    details.textContent = more;
    if (!more) setOpen(false);
  }

  function setOpen(open) {
    details.hidden = !open;
  }

  function show(state, detail) {
    shown = { state, detail };
    const kind = state === 'waiting' ? detail.reason : state;
    status.dataset.state = kind;
    document.body.dataset.link = kind;
    retry.hidden = state !== 'waiting' || detail.reason === 'refused';
    clearInterval(ticker);
    ticker = state === 'waiting' && detail.at ? setInterval(draw, TICK_MS) : null;
    draw();
  }

  // The line stays a live status for screen readers; its details are its
  // description, and a tap (or Enter) shows them.
  status.tabIndex = 0;
  status.setAttribute('aria-describedby', details.id);
  const toggle = () => setOpen(details.hidden && details.textContent !== '');
  status.addEventListener('click', toggle);
  status.addEventListener('keydown', (event) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      toggle();
    }
  });
  details.addEventListener('click', () => setOpen(false));
  retry.addEventListener('click', (event) => {
    event.stopPropagation();
    retryNow();
  });
  setOpen(false);
  retry.hidden = true;
  return { show };
}
