#!/usr/bin/env python3
"""The uinput rule's check against rules it must take and rules it must
refuse: the package test relies on it to keep /dev/uinput from anyone but the
user at the seat. Each case is a file text under a file name; the expected
outcome is None (taken) or a piece of the error.

Usage: check_udev_rules_test.py
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_udev_rules  # noqa: E402

MATCH = 'KERNEL=="uinput", SUBSYSTEM=="misc"'
STATIC = 'OPTIONS+="static_node=uinput"'
GOOD = f'{MATCH}, {STATIC}, TAG+="uaccess"\n'

CASES = [
    # name, text, expected
    ('70-tavix-uinput.rules', GOOD, None),
    ('70-tavix-uinput.rules', '# a comment\n\n' + GOOD, None),
    ('70-tavix-uinput.rules', f'{MATCH}, {STATIC}, TAG+="uaccess", MODE="0600"\n', None),
    # What the rule gave before: the group input could type into any session.
    ('70-tavix-uinput.rules', f'{MATCH}, {STATIC}, TAG+="uaccess", GROUP="input", MODE="0660"\n', 'GROUP="input"'),
    ('70-tavix-uinput.rules', f'{MATCH}, {STATIC}, TAG+="uaccess", GROUP="input"\n', 'GROUP="input"'),
    ('70-tavix-uinput.rules', f'{MATCH}, {STATIC}, TAG+="uaccess", GROUP:="tavix"\n', 'GROUP:="tavix"'),
    ('70-tavix-uinput.rules', f'{MATCH}, {STATIC}, TAG+="uaccess", OWNER="games"\n', 'OWNER="games"'),
    ('70-tavix-uinput.rules', f'{MATCH}, {STATIC}, TAG+="uaccess", MODE="0660"\n', 'MODE="0660"'),
    ('70-tavix-uinput.rules', f'{MATCH}, {STATIC}, TAG+="uaccess", MODE="0606"\n', 'MODE="0606"'),
    ('70-tavix-uinput.rules', f'{MATCH}, {STATIC}, TAG+="uaccess", MODE="666"\n', 'MODE="666"'),
    # A second rule of the file counts as much as the first.
    ('70-tavix-uinput.rules', GOOD + 'KERNEL=="uinput", GROUP="input"\n', 'GROUP="input"'),
    # Matching a group is no grant.
    ('70-tavix-uinput.rules', f'{MATCH}, {STATIC}, TAG+="uaccess"\nKERNEL=="uinput", TAGS=="seat"\n', None),
    # What the rule must do.
    ('70-tavix-uinput.rules', f'{MATCH}, {STATIC}\n', 'TAG+="uaccess"'),
    ('70-tavix-uinput.rules', f'{MATCH}, TAG+="uaccess"\n', 'static_node=uinput'),
    ('70-tavix-uinput.rules', f'{MATCH}, OPTIONS+="static_node=uhid", TAG+="uaccess"\n', 'static_node=uinput'),
    ('70-tavix-uinput.rules', 'KERNEL=="uinput", OPTIONS+="static_node=uinput", TAG+="uaccess"\n', 'no rule matches'),
    ('73-tavix-uinput.rules', GOOD, '73-seat-late.rules'),
    ('tavix-uinput.rules', GOOD, '73-seat-late.rules'),
]


def outcome(name, text):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, name)
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)
        try:
            check_udev_rules.check_uinput(path, check_udev_rules.parse(text))
        except ValueError as e:
            return str(e)
    return None


def main():
    failures = 0
    for name, text, expected in CASES:
        got = outcome(name, text)
        if expected is None and got is None:
            continue
        if expected is not None and got is not None and expected in got:
            continue
        failures += 1
        want = 'taken' if expected is None else f'refused with {expected!r}'
        print(f'FAIL: {name}: {text.strip()!r}: expected {want}, got {got or "taken"!r}', file=sys.stderr)
    print(f'{len(CASES) - failures} of {len(CASES)} cases as expected')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
