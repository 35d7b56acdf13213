"""The intro's word wrap for a font of 8 pixels a byte (Allegro's built-in font), written from the
wrap's rules alone: standard input is "<column width> <line step>", a line feed, then the text.
Prints one "<y>TAB<line>" per drawn line and "end TAB <y>" for the y below the last one."""
import sys

data = sys.stdin.buffer.read()
head, text = data.split(b'\n', 1)
width, step = (float(v) for v in head.split())
col = int(width)


def w(b):
    return 8 * len(b)


y = 0.0
out = []
for para in text.split(b'\n'):
    para = para[:1023]
    if not para:
        y += step
        continue
    words = []
    for run in para.replace(b'\t', b' ').split(b' '):
        while run:
            words.append(run[:95])
            run = run[95:]
    line = None
    for word in words:
        if line is None:
            line = word
        elif w(line) + w(b' ') + w(word) <= col and len(line) + 1 + len(word) <= 511:
            line = line + b' ' + word
        else:
            out.append((y, line))
            y += step
            line = word
    if line is not None:
        out.append((y, line))
        y += step
for yy, line in out:
    sys.stdout.write('%g\t%s\n' % (yy, line.decode('latin-1')))
sys.stdout.write('end\t%g\n' % y)
