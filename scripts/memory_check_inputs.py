"""The inputs of scripts/memory-check: small hostile files, and genuine ones at each bound.

  memory_check_inputs.py FOLDER                   writes every input file into FOLDER
  memory_check_inputs.py lz-block FILE ITEMS      writes a genuine LZ block of ITEMS long copies
  memory_check_inputs.py patch-archive KVA (NAME SIZE PACKED)... | --same-entries
                                                  rewrites entries of an archive kvapack made
"""
import ctypes
import ctypes.util
import gzip
import io
import struct
import sys
import zipfile
import zlib

u16 = lambda v: struct.pack('<H', v)
u32 = lambda v: struct.pack('<I', v & 0xffffffff)


# JPEG and PNG.

def segment(marker, body):
    return b'\xff' + bytes([marker]) + struct.pack('>H', len(body) + 2) + body


def colour_jpeg(side, progressive):
    table = b'\x01' + b'\x00' * 15 + b'\x00'
    scan = b'\x00\x00\x00' if progressive else b'\x00\x3f\x00'
    frame = struct.pack('>BHHB', 8, side, side, 3) + b'\x01\x11\x00\x02\x11\x00\x03\x11\x00'
    return (b'\xff\xd8' + segment(0xdb, b'\x00' + b'\x01' * 64) +
            segment(0xc2 if progressive else 0xc0, frame) + segment(0xc4, b'\x00' + table) +
            segment(0xc4, b'\x10' + table) +
            segment(0xda, b'\x03\x01\x00\x02\x00\x03\x00' + scan) + b'\x00' * 20 + b'\xff\xd9')


def grey_jpeg(side, quantisation):
    table = b'\x01' + b'\x00' * 15 + b'\x00'
    frame = struct.pack('>BHHBBBB', 8, side, side, 1, 1, 0x11, quantisation)
    return (b'\xff\xd8' + segment(0xdb, b'\x00' + b'\x01' * 64) + segment(0xc0, frame) +
            segment(0xc4, b'\x00' + table) + segment(0xc4, b'\x10' + table) +
            segment(0xda, b'\x01\x01\x00\x00\x3f\x00') + b'\x00' * 20 + b'\xff\xd9')


def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))


def png(width, height, depth, colour, extra, rows):
    return (b'\x89PNG\r\n\x1a\n' +
            chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, depth, colour, 0, 0, 0)) + extra +
            chunk(b'IDAT', rows) + chunk(b'IEND', b''))


def deflated_rows(rows, level=9):
    packer = zlib.compressobj(level)
    return b''.join(packer.compress(b'\0' + row) for row in rows) + packer.flush()


def blank_rows(row_bytes, height):
    row = bytes(row_bytes)
    return deflated_rows(row for _ in range(height))


# BMP, TGA, BGRA and DDS.

def bmp(width, height, bits, compression, data):
    palette = b''.join(u32(i * 0x010101) for i in range(1 << bits)) if bits <= 8 else b''
    offset = 54 + len(palette)
    return (b'BM' + u32(offset + len(data)) + u32(0) + u32(offset) + u32(40) + u32(width) +
            u32(height) + u16(1) + u16(bits) + u32(compression) + u32(len(data)) + u32(2835) * 2 +
            u32(0) * 2 + palette + data)


def tga(kind, width, height, depth, data):
    return bytes([0, 0, kind]) + bytes(9) + u16(width) + u16(height) + bytes([depth, 0x20]) + data


def bgra(width, height, data):
    return b'BGRA' + u32(0x08080808) + u32(width) + u32(height) + data


def dds(width, height, four_cc, data):
    header = bytearray(124)
    for offset, value in ((0, 124), (4, 0x1007), (8, height), (12, width), (72, 32), (76, 4),
                          (104, 0x1000)):
        struct.pack_into('<I', header, offset, value)
    header[80:84] = four_cc
    return b'DDS ' + bytes(header) + data


def rle8(width, rows):
    """Rows of runs of 255 pixels of index 1, each row ended, then the end of the image."""
    row = b''.join(bytes([min(left, 255), 1]) for left in range(width, 0, -255)) + b'\0\0'
    return row * rows + b'\0\1'


def pictures():
    palette = chunk(b'PLTE', b'\x00\x00\x00')
    return {
        # A tEXt chunk that claims 0x65000000 bytes.
        'text.png': png(1, 1, 8, 2, b'', b'')[:33] + b'\x65\x00\x00\x00tEXtabc',
        # More pixels than the bound, in a few bytes.
        'baseline.jpg': colour_jpeg(16384, False),
        'progressive.jpg': colour_jpeg(60000, True),
        'grey.png': png(16384, 16384, 1, 0, b'', b'\x78\x01\x01\x00\x00\xff\xff\x00\x00\x00\x01'),
        # Few bytes a pixel: decoded, they would fit 4096 x 4096 at 32 bits; their pixels do not.
        'grey-baseline.jpg': grey_jpeg(8192, 0x00),
        'palette-8192.png': png(8192, 8192, 1, 3, palette, blank_rows(1024, 8192)),
        'grey-8192.png': png(8192, 8192, 1, 0, b'', blank_rows(1024, 8192)),
        'transparent-strip.png': png(67108864, 1, 8, 3, palette + chunk(b'tRNS', b'\x00'),
                                     blank_rows(67108864, 1)),
        'rle8.bmp': bmp(8192, 8192, 8, 1, rle8(8192, 1)),
        'plain8.bmp': bmp(8192, 8192, 8, 0, bytes(64)),
        'runs16.tga': tga(10, 8192, 4096, 16, b'\xff\0\0' * 8),
        'wide.bgra': bgra(8192, 8192, bytes(64)),
        'dxt1.dds': dds(8192, 16376, b'DXT1', bytes(64)),
        'dxt5.dds': dds(8192, 8188, b'DXT5', bytes(64)),
        # Damaged, each of a format its decoder knows: the movie path must never read them.
        'damaged.jpg': grey_jpeg(4096, 3),  # names a quantisation table it does not hold
        'larger-than-its-data.png': png(4096, 4096, 8, 6, b'', zlib.compress(bytes(2713), 9)),
        'cut.bmp': bmp(4, 4, 24, 0, bytes(20)),
        'cut.tga': tga(2, 2, 2, 24, bytes(5)),
        'cut.bgra': bgra(2, 2, bytes(3)),
        'cut.dds': dds(8, 8, b'DXT1', bytes(8)),
        # Whole DDS surfaces past the bound, to be packed into an archive.
        'whole-dxt1.dds': dds(8192, 16376, b'DXT1', bytes(2048 * 4094 * 8)),
        'whole-dxt5.dds': dds(8192, 8188, b'DXT5', bytes(2048 * 2047 * 16)),
    }


def pictures_at_the_bound(folder):
    """Genuine pictures of 4096 x 4096: BMP, PNG, and a PPM for cjpeg to make a progressive JPEG."""
    side = 4096
    ramp = bytes(range(256)) * (side // 256)
    rgba_rows = [bytes(x for pixel in zip(ramp, ramp[y % 256:] + ramp[:y % 256], ramp, ramp)
                       for x in pixel) for y in range(256)]
    files = {
        'bound8.bmp': bmp(side, side, 8, 0, ramp * side),
        'bound32.bmp': bmp(side, side, 32, 0, b''.join(rgba_rows) * (side // 256)),
        'bound.png': png(side, side, 8, 6, b'',
                         deflated_rows((rgba_rows[y % 256] for y in range(side)), 1)),
        'bound.ppm': b'P6 %d %d 255\n' % (side, side) +
                     b''.join(row[:side * 3] for row in rgba_rows) * (side // 256),
    }
    for name, data in files.items():
        open(folder + '/' + name, 'wb').write(data)


# Movies, and files that hold no video.

def ebml(ident, body):
    size = len(body)
    return ident + (struct.pack('>B', 0x80 | size) if size < 0x7F else
                    struct.pack('>Q', 0x0100000000000000 | size)) + body


def ebml_uint(ident, value):
    return ebml(ident, struct.pack('>I', value))


def webm_claiming_more_than_its_container():
    """A VP8 key frame of 16383 x 16383 (its tag, the start code, the size, a little data) in a
    WebM that says 64 x 64."""
    frame = (struct.pack('<I', 0x10 | 16 << 5)[:3] + b'\x9d\x01\x2a' +
             struct.pack('<HH', 16383, 16383) + bytes(range(64)) * 4)
    video = ebml(b'\xe0', ebml_uint(b'\xb0', 64) + ebml_uint(b'\xba', 64))
    track = ebml(b'\xae', ebml_uint(b'\xd7', 1) + ebml_uint(b'\x73\xc5', 1) +
                 ebml_uint(b'\x83', 1) + ebml(b'\x86', b'V_VP8') + video)
    info = ebml(b'\x15\x49\xa9\x66', ebml_uint(b'\x2a\xd7\xb1', 1000000) +
                ebml(b'\x4d\x80', b'memory-check') + ebml(b'\x57\x41', b'memory-check'))
    cluster = ebml(b'\x1f\x43\xb6\x75', ebml_uint(b'\xe7', 0) +
                   ebml(b'\xa3', b'\x81\x00\x00\x80' + frame))
    header = ebml(b'\x1a\x45\xdf\xa3', ebml_uint(b'\x42\x86', 1) + ebml_uint(b'\x42\xf7', 1) +
                  ebml_uint(b'\x42\xf2', 4) + ebml_uint(b'\x42\xf3', 8) +
                  ebml(b'\x42\x82', b'webm') + ebml_uint(b'\x42\x87', 2) +
                  ebml_uint(b'\x42\x85', 2))
    segment_ = ebml(b'\x18\x53\x80\x67', info + ebml(b'\x16\x54\xae\x6b', track) + cluster)
    return header + segment_


def no_movies():
    text = b'Nothing here moves.\n' * 1000
    zipped = io.BytesIO()
    with zipfile.ZipFile(zipped, 'w') as archive:
        archive.writestr('notes.txt', text)
    return {
        'claiming.webm': webm_claiming_more_than_its_container(),
        'notes.zip': zipped.getvalue(),
        'notes.gz': gzip.compress(text),
    }


# Sounds.

def silent_ogg(seconds, rate=44100, channels=2):
    """Ogg Vorbis from libvorbisenc's own packets for two seconds of silence, the silent one
    repeated: what the encoder writes for the whole length, byte for byte, in a fraction of the
    time."""
    load = lambda name: ctypes.CDLL(ctypes.util.find_library(name))
    vorbis, enc, ogg = load('vorbis'), load('vorbisenc'), load('ogg')

    class Packet(ctypes.Structure):
        _fields_ = [('packet', ctypes.c_void_p), ('bytes', ctypes.c_long),
                    ('b_o_s', ctypes.c_long), ('e_o_s', ctypes.c_long),
                    ('granulepos', ctypes.c_int64), ('packetno', ctypes.c_int64)]

    class Page(ctypes.Structure):
        _fields_ = [('header', ctypes.c_void_p), ('header_len', ctypes.c_long),
                    ('body', ctypes.c_void_p), ('body_len', ctypes.c_long)]

    # The library's states are opaque here: room enough for each.
    state = lambda: ctypes.create_string_buffer(65536)
    info, comment, dsp, block, stream = state(), state(), state(), state(), state()
    vorbis.vorbis_info_init(info)
    enc.vorbis_encode_init_vbr(info, ctypes.c_long(channels), ctypes.c_long(rate),
                               ctypes.c_float(0))
    vorbis.vorbis_comment_init(comment)
    vorbis.vorbis_analysis_init(dsp, info)
    vorbis.vorbis_block_init(dsp, block)
    vorbis.vorbis_analysis_buffer.restype = ctypes.POINTER(ctypes.POINTER(ctypes.c_float))
    headers = [Packet() for _ in range(3)]
    vorbis.vorbis_analysis_headerout(dsp, comment, *map(ctypes.byref, headers))
    # The encoder reuses the headers' memory as it goes on: they are copied now.
    kept = [ctypes.create_string_buffer(ctypes.string_at(h.packet, h.bytes), h.bytes)
            for h in headers]
    packets = []
    for left in (rate * 2, 0):
        if left:
            buffer = vorbis.vorbis_analysis_buffer(dsp, left)
            for c in range(channels):
                ctypes.memset(buffer[c], 0, left * 4)
        vorbis.vorbis_analysis_wrote(dsp, left)
        while vorbis.vorbis_analysis_blockout(dsp, block) == 1:
            vorbis.vorbis_analysis(block, None)
            vorbis.vorbis_bitrate_addblock(block)
            p = Packet()
            while vorbis.vorbis_bitrate_flushpacket(dsp, ctypes.byref(p)):
                packets.append((ctypes.string_at(p.packet, p.bytes), p.granulepos))
    # The first two packets, then one that repeats, each adding the same count of samples.
    (first, g0), (second, g1), (steady, g2), (again, g3) = packets[:4]
    step = g3 - g2
    if steady != again or step != g2 - g1 or step <= 0:
        sys.exit('memory-check: libvorbisenc encodes silence differently')
    out = bytearray()
    page = Page()

    def pages(flush=False):
        while (ogg.ogg_stream_flush if flush else ogg.ogg_stream_pageout)(stream,
                                                                           ctypes.byref(page)):
            out.extend(ctypes.string_at(page.header, page.header_len))
            out.extend(ctypes.string_at(page.body, page.body_len))

    ogg.ogg_stream_init(stream, 1)
    for h, data in zip(headers, kept):
        h.packet = ctypes.cast(data, ctypes.c_void_p)
        ogg.ogg_stream_packetin(stream, ctypes.byref(h))
    pages(True)
    total = rate * seconds
    count = (total - g1 + step - 1) // step
    kept = [ctypes.create_string_buffer(data, len(data)) for data in (first, second, steady)]
    p = Packet()
    for n in range(count + 2):
        data = kept[min(n, 2)]
        p.packet = ctypes.cast(data, ctypes.c_void_p)
        p.bytes = len(data)
        p.e_o_s = int(n == count + 1)
        p.granulepos = total if p.e_o_s else (g0, g1)[n] if n < 2 else g1 + (n - 1) * step
        p.packetno = 3 + n
        ogg.ogg_stream_packetin(stream, ctypes.byref(p))
        pages()
    pages(True)
    return bytes(out)


def silent_mpeg(seconds, header, rate, frame_bytes):
    return (header + bytes(frame_bytes - 4)) * ((rate * seconds + 575) // 576)


def silent_wave(tag, seconds, rate=8000):
    if tag == 0x11:
        per_block, extra = 505, struct.pack('<H', 505)
    else:
        pairs = ((256, 0), (512, -256), (0, 0), (192, 64), (240, 0), (460, -208), (392, -232))
        per_block = 500
        extra = struct.pack('<HH', per_block, 7) + b''.join(struct.pack('<hh', *c) for c in pairs)
    fmt = struct.pack('<HHIIHHH', tag, 1, rate, rate * 256 // per_block, 256, 4,
                      len(extra)) + extra
    data = bytes(256 * ((rate * seconds + per_block - 1) // per_block))
    chunks = (b'fmt ' + struct.pack('<I', len(fmt)) + fmt + b'data' + struct.pack('<I', len(data)) +
              data)
    return b'RIFF' + struct.pack('<I', 4 + len(chunks)) + b'WAVE' + chunks


def sounds():
    return {
        # Decoded whole, the hour of Vorbis alone would be 635 MB.
        'hour.ogg': silent_ogg(3600),
        '10000s.ogg': silent_ogg(10000),
        # MPEG-2 layer III, 24 kHz stereo at 8 kbit/s: 345.6 MB decoded.
        'hour.mp3': silent_mpeg(3600, b'\xff\xf3\x14\x00', 24000, 24),
        # MPEG-2.5 layer III, 8 kHz stereo at 8 kbit/s: no MP3 frame scan finds it, the graph does.
        'hour-mpeg25.mp3': silent_mpeg(3600, b'\xff\xe3\x18\x00', 8000, 72),
        # 8 kHz mono in 256-byte blocks: 57.6 MB decoded.
        'hour-ima.wav': silent_wave(0x11, 3600),
        'hour-msadpcm.wav': silent_wave(0x02, 3600),
        # At the bound: 180 s of 44.1 kHz 16-bit stereo is decoded whole, 31.75 MB of PCM.
        'bound-180s.ogg': silent_ogg(180),
    }


# Archives.

def lz_block(path, items):
    """A genuine LZ block: 'x', then `items` items that copy 8,195 bytes each."""
    code = b'x' + b'\x00\xfd\xff\x00' * items
    open(path, 'wb').write(struct.pack('<IIB', 1 + items * 8195, 9 + len(code), 0) + code)


def archive_key():
    k = [0x5A] * 12
    rol = lambda v, n: ((v << n) | (v >> (8 - n))) & 0xFF
    k[0] ^= 0x3C; k[1] ^= 0xFF; k[2] = rol(k[2], 3); k[3] ^= 0xA7; k[4] = rol(k[4], 5)
    k[5] ^= 0xFF; k[6] ^= 0x19; k[7] = rol(k[7], 1) ^ 0x6E; k[8] ^= 0xFF; k[9] ^= 0xD2
    k[10] = rol(k[10], 6); k[11] ^= 0x81
    return k


def patch_archive(path, rest):
    """Rewrites the data size and packed size of entries (in the root folder) of an archive made
    by kvapack; with --same-entries, makes every folder list the same entries."""
    same = rest == ['--same-entries']
    if same:
        rest = []
    k = archive_key()
    data = bytearray(b ^ k[i % 12] for i, b in enumerate(open(path, 'rb').read()))
    word = lambda at: struct.unpack_from('<I', data, at)[0]
    head = word(12)
    files, dirs = head + word(16), head + word(20)
    count, first = word(dirs + 8), word(dirs + 12)
    for name, size, packed in zip(rest[0::3], rest[1::3], rest[2::3]):
        for i in range(count):
            entry = files + first + i * 44
            at = head + word(entry)
            units = struct.unpack_from('<H', data, at)[0]
            stored = data[at + 4 + units * 4:].split(b'\0', 1)[0].decode('ascii', 'replace')
            if stored.lower() == name.lower():
                struct.pack_into('<II', data, entry + 36, int(size, 0), int(packed, 0))
                break
        else:
            sys.exit('memory-check: no entry ' + name)
    if same:
        # Every folder below the root lists the entries of the fullest one.
        below = range(dirs + 16, head + word(4), 16)
        fullest = max(below, key=lambda at: word(at + 8))
        shared = data[fullest + 8:fullest + 16]
        for at in below:
            data[at + 8:at + 16] = shared
    open(path, 'wb').write(bytes(b ^ k[i % 12] for i, b in enumerate(data)))


def main(args):
    if args[0] == 'lz-block':
        lz_block(args[1], int(args[2]))
    elif args[0] == 'patch-archive':
        patch_archive(args[1], args[2:])
    else:
        folder = args[0]
        for files in (pictures(), no_movies(), sounds()):
            for name, data in files.items():
                open(folder + '/' + name, 'wb').write(data)
        pictures_at_the_bound(folder)


if __name__ == '__main__':
    main(sys.argv[1:])
