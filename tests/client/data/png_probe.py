"""Decodes a PNG with the end-to-end tests' own decoder (zlib and struct only) and prints its size
on the first line, then "r g b" of each pixel asked for as x,y on the command line."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'e2e'))
from e2e_util import png_pixels  # noqa: E402

width, height, rows = png_pixels(sys.argv[1])
print(width, height)
for point in sys.argv[2:]:
    x, y = (int(v) for v in point.split(','))
    print(*rows[y][x])
