"""Prints the colour ("R G B") of one pixel of a PNG screenshot (8-bit RGB or
RGBA, not interlaced), decoding only the rows down to it.
    screen_pixel.py FILE X Y"""
import struct
import sys
import zlib

path, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = open(path, "rb").read()
pos, chunks, width, channels = 8, [], 0, 0
while pos < len(data):
    length, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    if kind == b"IHDR":
        width, _, depth, colour = struct.unpack(">IIBB", body[:10])
        channels = {2: 3, 6: 4}[colour]
        assert depth == 8
    elif kind == b"IDAT":
        chunks.append(body)
    pos += 12 + length
raw = zlib.decompressobj().decompress(b"".join(chunks), (y + 1) * (width * channels + 1))
stride, bpp = width * channels, channels
previous = bytearray(stride)
for row in range(y + 1):
    start = row * (stride + 1)
    kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
    for i in range(stride):
        a = line[i - bpp] if i >= bpp else 0
        b = previous[i]
        c = previous[i - bpp] if i >= bpp else 0
        if kind == 1:
            line[i] = (line[i] + a) & 255
        elif kind == 2:
            line[i] = (line[i] + b) & 255
        elif kind == 3:
            line[i] = (line[i] + (a + b) // 2) & 255
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    previous = line
print(*previous[x * channels:x * channels + 3])
