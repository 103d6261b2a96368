#!/usr/bin/env python3
"""Writes hello's two files, byte for byte the same on every machine: ship.png, a yellow disc of
32 pixels across, transparent around it, and beep.wav, a quarter of a second of a 441 Hz square
wave (16-bit mono, 22,050 Hz). Usage: make_ship_and_beep.py [folder] (default: this one)."""
import struct
import sys
import zlib
from pathlib import Path

SIZE = 32
COLOUR = bytes((240, 224, 32, 255))
RATE = 22050


def png_chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))


def ship():
    rows = b''
    for y in range(SIZE):
        row = b'\0'  # no filter
        for x in range(SIZE):
            dx, dy = 2 * x - SIZE + 1, 2 * y - SIZE + 1
            row += COLOUR if dx * dx + dy * dy < SIZE * SIZE else bytes(4)
        rows += row
    # Stored (level 0) deflate blocks are the same whatever zlib's version.
    header = struct.pack('>IIBBBBB', SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b'\x89PNG\r\n\x1a\n' + png_chunk(b'IHDR', header) +
            png_chunk(b'IDAT', zlib.compress(rows, 0)) + png_chunk(b'IEND', b''))


def beep():
    samples = [-8000 if (i // 25) % 2 == 0 else 8000 for i in range(RATE // 4)]
    data = struct.pack(f'<{len(samples)}h', *samples)
    fmt = struct.pack('<HHIIHH', 1, 1, RATE, RATE * 2, 2, 16)  # PCM, mono
    return (b'RIFF' + struct.pack('<I', 4 + 8 + len(fmt) + 8 + len(data)) + b'WAVE' +
            b'fmt ' + struct.pack('<I', len(fmt)) + fmt + b'data' + struct.pack('<I', len(data)) +
            data)


folder = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent)
(folder / 'ship.png').write_bytes(ship())
(folder / 'beep.wav').write_bytes(beep())
