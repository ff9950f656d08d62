// The Screen tab's one choice of what the picture does: Off, Snapshot,
// Refresh every N s, or Live. Only one runs at a time, so no two of them
// replace each other's pictures. A tap on the chosen Live or Refresh turns
// it off again; a tap on Snapshot takes another.

export const MODES = ['off', 'snapshot', 'refresh', 'live'];

// `group` holds buttons with role=radio and data-mode; elements with
// data-for-mode show only in that mode.
export function createScreenMode(group, root = document) {
  const buttons = [...group.querySelectorAll('[data-mode]')];
  const listeners = [];
  let value = 'off';

  function draw() {
    for (const button of buttons) {
      const on = button.dataset.mode === value;
      button.setAttribute('aria-checked', String(on));
      button.tabIndex = on ? 0 : -1;
    }
    for (const el of root.querySelectorAll('[data-for-mode]')) el.hidden = el.dataset.forMode !== value;
  }

  function set(next, again = false) {
    if (!MODES.includes(next)) return;
    const changed = next !== value;
    value = next;
    draw();
    if (changed || again) for (const listener of listeners) listener(value, !changed);
  }

  for (const button of buttons) {
    button.addEventListener('click', () => {
      const mode = button.dataset.mode;
      if (mode === value && (mode === 'live' || mode === 'refresh')) set('off');
      else set(mode, mode === 'snapshot');
    });
  }
  // Arrow keys move the choice, as in any radio group.
  group.addEventListener('keydown', (event) => {
    const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[event.key];
    if (!step) return;
    event.preventDefault();
    const next = buttons[(buttons.findIndex((b) => b.dataset.mode === value) + step + buttons.length) % buttons.length];
    next.focus();
    set(next.dataset.mode);
  });
  draw();

  return {
    get value() {
      return value;
    },
    set,
    // `listener(mode, again)`: the mode changed (again: the same one chosen once more).
    onChange(listener) {
      listeners.push(listener);
    },
  };
}
