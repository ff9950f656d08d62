// The name the PC shows for this phone. In portrait it has a row of its own
// in the bar, labelled; in landscape the bar shares one row with the tabs, so
// that the pad keeps the height, and the name waits behind a button that
// opens it as a small panel under the bar. Which of the two shows is CSS's
// (app.css); this only opens and closes the panel.

// `button` opens and closes `place` (the label, the field and its hint);
// `input` is the name's field; `details` is the status's own panel, which
// would lie under this one, so it closes when this opens.
export function attachNameMenu({ button, place, input, details = null }, root = document) {
  const isOpen = () => place.dataset.open === 'true';

  function setOpen(open) {
    if (open === isOpen()) return;
    place.dataset.open = String(open);
    button.setAttribute('aria-expanded', String(open));
    if (open) {
      if (details) details.hidden = true;
      input.focus();
    } else if (root.activeElement === input) {
      input.blur();
    }
  }

  button.addEventListener('click', () => setOpen(!isOpen()));
  // A name given (the field's change, or Enter) or a tap anywhere else closes it.
  input.addEventListener('change', () => setOpen(false));
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') setOpen(false);
  });
  root.addEventListener('pointerdown', (event) => {
    if (isOpen() && !place.contains(event.target) && !button.contains(event.target)) setOpen(false);
  });
  root.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && isOpen()) {
      setOpen(false);
      button.focus();
    }
  });
  // Turned to portrait, the row shows whatever it is: the panel starts closed
  // when the phone turns back.
  window.matchMedia?.('(orientation: portrait)').addEventListener?.('change', () => setOpen(false));
  place.dataset.open = 'false';
  return { setOpen, isOpen };
}

const $ = (id) => document.getElementById(id);
if ($('name-menu')) {
  attachNameMenu({ button: $('name-menu'), place: $('name-place'), input: $('device-name'), details: $('status-details') });
}
