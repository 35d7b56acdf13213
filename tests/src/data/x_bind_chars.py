"""Gives characters keys of their own on the X server of DISPLAY, on keycodes that carry no keysym,
so that xdotool types them through those keys. For a character the keymap lacks, xdotool binds a
spare key only for the moment of the press and puts the keymap back at once; a client that reads
the keymap after that (Xlib reads it again, lazily, after the mapping notice) finds a key without
a character, and on a busy machine the character is lost.

  x_bind_chars.py TEXT      each character of TEXT that the keymap lacks gets a key (python3-xlib)
Exits 1 when the keymap has too few free keys.
"""
import os
import sys

from Xlib import display


def keysym_of(ch):
    code = ord(ch)
    return code if 0x20 <= code <= 0xFF else 0x01000000 | code   # Latin-1 keysyms, else Unicode ones


def main():
    d = display.Display()
    first, last = d.display.info.min_keycode, d.display.info.max_keycode
    mapping = d.get_keyboard_mapping(first, last - first + 1)
    present = {sym for syms in mapping for sym in syms}
    wanted = []
    for ch in os.fsencode(sys.argv[1]).decode('utf-8'):   # UTF-8 whatever the locale
        sym = keysym_of(ch)
        if sym not in present and sym not in wanted:
            wanted.append(sym)
    free = [first + i for i, syms in enumerate(mapping) if not any(syms)]
    if len(free) < len(wanted):
        sys.exit('x_bind_chars: %d free keys for %d characters' % (len(free), len(wanted)))
    for code, sym in zip(free, wanted):
        d.change_keyboard_mapping(code, [(sym, sym)])   # the same character with or without Shift
    d.sync()
    d.close()


if __name__ == '__main__':
    main()
