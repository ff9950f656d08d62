// Characters and named keys as Windows virtual-key codes on a US keyboard.
// A character becomes a list of key actions [keyCode, flags]: a press and
// release, wrapped in Shift down / Shift up where the US layout needs Shift.

import { KEY_DOWN, KEY_UP, KEY_EXTENDED } from './frames.js';

export const VK_BACK = 0x08;
export const VK_TAB = 0x09;
export const VK_RETURN = 0x0d;
export const VK_SHIFT = 0x10;
export const VK_CONTROL = 0x11;
export const VK_MENU = 0x12;
export const VK_ESCAPE = 0x1b;
export const VK_SPACE = 0x20;
export const VK_LEFT = 0x25;
export const VK_UP = 0x26;
export const VK_RIGHT = 0x27;
export const VK_DOWN = 0x28;
export const VK_F1 = 0x70;

const PRESS_RELEASE = KEY_DOWN | KEY_UP;

// Punctuation keys: [unshifted, shifted] characters and their OEM code.
const OEM_KEYS = [
  [';', ':', 0xba],
  ['=', '+', 0xbb],
  [',', '<', 0xbc],
  ['-', '_', 0xbd],
  ['.', '>', 0xbe],
  ['/', '?', 0xbf],
  ['`', '~', 0xc0],
  ['[', '{', 0xdb],
  ['\\', '|', 0xdc],
  [']', '}', 0xdd],
  ["'", '"', 0xde],
];

// The characters above the digit keys 0..9.
const SHIFTED_DIGITS = ')!@#$%^&*(';

function buildCharTable() {
  const table = new Map();
  for (let i = 0; i < 26; i++) {
    const code = 0x41 + i;
    table.set(String.fromCharCode(0x61 + i), { code, shift: false });
    table.set(String.fromCharCode(code), { code, shift: true });
  }
  for (let d = 0; d < 10; d++) {
    table.set(String(d), { code: 0x30 + d, shift: false });
    table.set(SHIFTED_DIGITS[d], { code: 0x30 + d, shift: true });
  }
  for (const [plain, shifted, code] of OEM_KEYS) {
    table.set(plain, { code, shift: false });
    table.set(shifted, { code, shift: true });
  }
  table.set(' ', { code: VK_SPACE, shift: false });
  table.set('\n', { code: VK_RETURN, shift: false });
  table.set('\t', { code: VK_TAB, shift: false });
  return table;
}

const CHAR_TABLE = buildCharTable();

// The key actions that type `ch`, or null when a US keyboard has no key for it.
export function charStrokes(ch) {
  const key = CHAR_TABLE.get(ch);
  if (!key) return null;
  const stroke = [key.code, PRESS_RELEASE];
  if (!key.shift) return [stroke];
  return [[VK_SHIFT, KEY_DOWN], stroke, [VK_SHIFT, KEY_UP]];
}

// The keys offered as buttons. Arrows are extended keys.
export const NAMED_KEYS = [
  { id: 'esc', label: 'Esc', code: VK_ESCAPE, flags: 0 },
  { id: 'tab', label: 'Tab', code: VK_TAB, flags: 0 },
  { id: 'backspace', label: '⌫', code: VK_BACK, flags: 0 },
  { id: 'enter', label: 'Enter', code: VK_RETURN, flags: 0 },
  { id: 'left', label: '←', code: VK_LEFT, flags: KEY_EXTENDED },
  { id: 'up', label: '↑', code: VK_UP, flags: KEY_EXTENDED },
  { id: 'down', label: '↓', code: VK_DOWN, flags: KEY_EXTENDED },
  { id: 'right', label: '→', code: VK_RIGHT, flags: KEY_EXTENDED },
  ...Array.from({ length: 12 }, (_, i) => ({
    id: `f${i + 1}`,
    label: `F${i + 1}`,
    code: VK_F1 + i,
    flags: 0,
  })),
];

// Modifiers that stay down until tapped again.
export const MODIFIER_KEYS = [
  { id: 'ctrl', label: 'Ctrl', code: VK_CONTROL, flags: 0 },
  { id: 'shift', label: 'Shift', code: VK_SHIFT, flags: 0 },
  { id: 'alt', label: 'Alt', code: VK_MENU, flags: 0 },
];

// What changed from `before` to `after` in a text field, as the keys that
// make the same change at the end of the text: `removed` Backspaces, then
// typing `added`. Counted in characters, not UTF-16 units.
export function textEdit(before, after) {
  const a = Array.from(before);
  const b = Array.from(after);
  let same = 0;
  while (same < a.length && same < b.length && a[same] === b[same]) same++;
  return { removed: a.length - same, added: b.slice(same).join('') };
}

// Characters phones put in by themselves (smart punctuation, a keyboard's
// non-breaking space), sent as the ASCII a user meant by them.
const TYPOGRAPHIC = new Map([
  ['\u2019', "'"], ['\u2018', "'"], ['\u201a', "'"], ['\u2032', "'"],
  ['\u201c', '"'], ['\u201d', '"'], ['\u201e', '"'], ['\u2033', '"'],
  ['\u2013', '-'], ['\u2014', '-'], ['\u2010', '-'], ['\u2011', '-'], ['\u2212', '-'],
  ['\u2026', '...'],
  ['\u00a0', ' '], ['\u202f', ' '], ['\u2007', ' '], ['\u2009', ' '],
]);

// What typing `ch` puts on the PC: the character itself, its ASCII
// counterpart, or null when no US key types it.
export function typedForm(ch) {
  const ascii = TYPOGRAPHIC.get(ch);
  if (ascii !== undefined) return ascii;
  return CHAR_TABLE.has(ch) ? ch : null;
}

// The field's text as the PC should have it: `text`, the typed form of each
// character, and per character of the field { ch, typed } (typed null: no
// key for it).
export function typedText(field) {
  const chars = Array.from(field).map((ch) => ({ ch, typed: typedForm(ch) }));
  return { text: chars.map((c) => c.typed ?? '').join(''), chars };
}
