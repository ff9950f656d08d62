#!/usr/bin/env python3
"""Syntax check of a udev rules file, for systems whose udevadm has no
`verify` (udev before 253, Debian 12's among them).

Checks each rule the way udev's rule parser reads it: comma-separated
KEY[{attr}] OPERATOR "value" tokens, keys udev knows, operators allowed for
each key, values in quotes, and the values udev checks itself (MODE, OPTIONS).
Then, with --uinput, what the rule must do for the server, and no more: match
the uinput misc device, make its node at boot (static_node) and tag it
uaccess (before 73-seat-late.rules applies the tag), so that the user at the
seat may open it; and give it to nobody else: no rule of the file names an
owner or a group, or sets a mode with group or other bits, since a uinput
device types into every session, the root console's included.

Usage: check_udev_rules.py [--uinput] FILE
"""
import os
import re
import sys

MATCH_ONLY = {'ACTION', 'DEVPATH', 'KERNEL', 'KERNELS', 'SUBSYSTEM', 'SUBSYSTEMS', 'DRIVER', 'DRIVERS',
              'ATTRS', 'TAGS', 'TEST', 'PROGRAM', 'RESULT', 'CONST', 'SYSCTL'}
ASSIGN_ONLY = {'OWNER', 'GROUP', 'MODE', 'OPTIONS', 'RUN', 'IMPORT', 'GOTO', 'LABEL', 'SECLABEL', 'LABEL',
               'SYMLINK', 'NAME', 'ATTR', 'ENV', 'TAG'}
BOTH = {'NAME', 'SYMLINK', 'ENV', 'TAG', 'ATTR', 'SYSCTL'}
WITH_ATTR = {'ATTR', 'ATTRS', 'ENV', 'TEST', 'IMPORT', 'RUN', 'SYSCTL', 'CONST', 'SECLABEL'}
OPTIONS = re.compile(r'^(link_priority=-?\d+|string_escape=(none|replace)|static_node=\S+|db_persist|'
                     r'nowatch|watch|log_level=\S+|event_timeout=\d+)$')
TOKEN = re.compile(r'\s*([A-Z_]+)(\{[^}]*\})?\s*(==|!=|\+=|-=|:=|=)\s*"((?:[^"\\]|\\.)*)"\s*(,|$)')


def parse(text):
    rules = []
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip() or line.lstrip().startswith('#'):
            continue
        if line.endswith('\\'):
            raise ValueError(f'line {number}: continued lines are not used here')
        tokens, pos = [], 0
        while pos < len(line):
            m = TOKEN.match(line, pos)
            if not m:
                raise ValueError(f'line {number}: cannot read from column {pos + 1}: {line[pos:]!r}')
            key, attr, op, value, _ = m.groups()
            check_token(number, key, attr, op, value)
            tokens.append((key, attr, op, value))
            pos = m.end()
        rules.append(tokens)
    return rules


def check_token(number, key, attr, op, value):
    known = MATCH_ONLY | ASSIGN_ONLY | BOTH
    if key not in known:
        raise ValueError(f'line {number}: unknown key {key}')
    if attr and key not in WITH_ATTR:
        raise ValueError(f'line {number}: {key} takes no {{attribute}}')
    if key in WITH_ATTR and not attr and key not in ('RUN', 'IMPORT'):
        raise ValueError(f'line {number}: {key} needs an {{attribute}}')
    matching = op in ('==', '!=')
    if matching and key in ASSIGN_ONLY - BOTH:
        raise ValueError(f'line {number}: {key} is assigned, not matched ({op})')
    if not matching and key in MATCH_ONLY - BOTH:
        raise ValueError(f'line {number}: {key} is matched, not assigned ({op})')
    if key == 'MODE' and not re.fullmatch(r'0?[0-7]{3,4}', value):
        raise ValueError(f'line {number}: MODE {value!r} is not an octal mode')
    if key == 'OPTIONS':
        for option in value.split(','):
            if not OPTIONS.match(option):
                raise ValueError(f'line {number}: unknown option {option!r}')
    if key == 'TAG' and not re.fullmatch(r'[A-Za-z0-9_-]+', value):
        raise ValueError(f'line {number}: bad tag {value!r}')


def check_uinput(path, rules):
    name = os.path.basename(path)
    m = re.match(r'^(\d+)-.*\.rules$', name)
    if not m or int(m.group(1)) >= 73:
        raise ValueError(f'{name}: must sort before 73-seat-late.rules, which turns the uaccess tag into access')
    for tokens in rules:
        for key, _, op, value in tokens:
            if op == '==' or op == '!=':
                continue
            if key in ('GROUP', 'OWNER'):
                raise ValueError(f'{key}{op}"{value}" gives the node to more than the user at the seat')
            if key == 'MODE' and int(value, 8) & 0o077:
                raise ValueError(f'MODE{op}"{value}" opens the node to its group or to others')
    for tokens in rules:
        found = {(k, op, v) for k, _, op, v in tokens}
        if ('KERNEL', '==', 'uinput') in found and ('SUBSYSTEM', '==', 'misc') in found:
            options = {o for k, _, op, v in tokens if k == 'OPTIONS' and op in ('=', '+=') for o in v.split(',')}
            if 'static_node=uinput' not in options:
                raise ValueError('the uinput rule lacks OPTIONS+="static_node=uinput"')
            if ('TAG', '+=', 'uaccess') not in found:
                raise ValueError('the uinput rule lacks TAG+="uaccess"')
            return
    raise ValueError('no rule matches KERNEL=="uinput", SUBSYSTEM=="misc"')


def main():
    args = sys.argv[1:]
    uinput = '--uinput' in args
    files = [a for a in args if a != '--uinput']
    if len(files) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        with open(files[0], encoding='utf-8') as f:
            rules = parse(f.read())
        if not rules:
            raise ValueError('no rules')
        if uinput:
            check_uinput(files[0], rules)
    except (OSError, ValueError) as e:
        print(f'{files[0]}: {e}', file=sys.stderr)
        return 1
    print(f'{files[0]}: {len(rules)} rule(s) read')
    return 0


if __name__ == '__main__':
    sys.exit(main())
