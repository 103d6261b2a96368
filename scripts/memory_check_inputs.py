"""The inputs of scripts/memory-check: small hostile files, and genuine ones at each bound.

  memory_check_inputs.py FOLDER                   writes every input file into FOLDER (the
                                                  movies by gst-launch-1.0, the JPEG at the
                                                  bound by cjpeg, the rest field by field)
  memory_check_inputs.py lz-block FILE ITEMS      writes a genuine LZ block of ITEMS long copies
  memory_check_inputs.py patch-archive KVA (NAME SIZE PACKED)... | --same-entries
                                                  rewrites entries of an archive kvapack made
"""
import ctypes
import ctypes.util
import gzip
import io
import math
import random
import struct
import subprocess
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
    subprocess.run(['cjpeg', '-progressive', '-sample', '1x1', '-quality', '90', '-outfile',
                    folder + '/bound.jpg', folder + '/bound.ppm'], check=True)
    arithmetic_refinements(folder)


def arithmetic_refinements(folder):
    """A flat grey 4096 x 4096 arithmetic-coded progressive JPEG brought to the 64 scans a JPEG may
    hold with AC refinement scans of no data, each a pass over every block: the costliest scans
    within the bound, a few hundred bytes in all."""
    side, scans_max = 4096, 64
    open(folder + '/flat.pgm', 'wb').write(b'P5 %d %d 255\n' % (side, side) + b'\x80' * side * side)
    subprocess.run(['cjpeg', '-grayscale', '-arithmetic', '-progressive', '-outfile',
                    folder + '/flat.jpg', folder + '/flat.pgm'], check=True)
    data = open(folder + '/flat.jpg', 'rb').read()
    # Entropy-coded bytes never hold 0xFF 0xDA: an 0xFF there is followed by 0x00.
    refinement = segment(0xda, b'\x01\x01\x00\x01\x3f\x10')
    added = refinement * (scans_max - data.count(b'\xff\xda'))
    open(folder + '/64-arithmetic-scans.jpg', 'wb').write(data[:-2] + added + data[-2:])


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
    segment_ = ebml(b'\x18\x53\x80\x67', info + ebml(b'\x16\x54\xae\x6b', track) + cluster)
    return ebml_header(b'webm') + segment_


def ebml_header(doc_type):
    return ebml(b'\x1a\x45\xdf\xa3', ebml_uint(b'\x42\x86', 1) + ebml_uint(b'\x42\xf7', 1) +
                ebml_uint(b'\x42\xf2', 4) + ebml_uint(b'\x42\xf3', 8) + ebml(b'\x42\x82', doc_type) +
                ebml_uint(b'\x42\x87', 2) + ebml_uint(b'\x42\x85', 2))


def late_track_list(frame, tracks):
    """Info, a cluster of one 64 x 64 VP8 key frame, then the track list: the VP8 track and
    `tracks` - 1 PCM tracks. No seek head names the list: a reader finds it only past the cluster."""
    info = ebml(b'\x15\x49\xa9\x66', ebml_uint(b'\x2a\xd7\xb1', 1000000) +
                ebml(b'\x4d\x80', b'memory-check') + ebml(b'\x57\x41', b'memory-check'))
    cluster = ebml(b'\x1f\x43\xb6\x75', ebml_uint(b'\xe7', 0) +
                   ebml(b'\xa3', b'\x81\x00\x00\x80' + frame))
    video = ebml(b'\xe0', ebml_uint(b'\xb0', 64) + ebml_uint(b'\xba', 64))
    entries = [ebml(b'\xae', ebml_uint(b'\xd7', 1) + ebml_uint(b'\x73\xc5', 1) +
                    ebml_uint(b'\x83', 1) + ebml(b'\x86', b'V_VP8') + video)]
    sound = ebml(b'\xe1', ebml(b'\xb5', struct.pack('>d', 8000)) + ebml_uint(b'\x9f', 1) +
                 ebml_uint(b'\x62\x64', 16))
    for number in range(2, tracks + 1):
        entries.append(ebml(b'\xae', ebml_uint(b'\xd7', number) + ebml_uint(b'\x73\xc5', number) +
                            ebml_uint(b'\x83', 2) + ebml(b'\x53\x6e', b'PCM track %05d' % number) +
                            ebml(b'\x22\xb5\x9c', b'und') + ebml(b'\x86', b'A_PCM/INT/LIT') +
                            ebml_uint(b'\x23\xe3\x83', 125000000) + sound))
    tracks_ = ebml(b'\x16\x54\xae\x6b', b''.join(entries))
    return ebml_header(b'matroska') + ebml(b'\x18\x53\x80\x67', info + cluster + tracks_)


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


# Sounds: Ogg pages and Vorbis packets.

CAPTURE_PATTERNS = b'OggS' * (1 << 18)


def ogg_crc(data):
    crc = 0
    for byte in data:
        crc = ((crc << 8) & 0xffffffff) ^ OGG_CRC_TABLE[(crc >> 24) ^ byte]
    return crc


def _ogg_crc_entry(index):
    value = index << 24
    for _ in range(8):
        value = ((value << 1) ^ 0x04c11db7 if value & 0x80000000 else value << 1) & 0xffffffff
    return value


OGG_CRC_TABLE = [_ogg_crc_entry(i) for i in range(256)]


def ogg_stream(serial, groups):
    """The pages of one logical stream. `groups` are lists of (packet, granule position); each
    group starts on a page of its own, as the headers and the first audio packet must."""
    pages = []

    def emit(segments, body, granule, continued):
        flags = (1 if continued else 0) | (2 if not pages else 0)
        header = (b'OggS' + struct.pack('<BBqII', 0, flags, granule, serial, len(pages)) +
                  b'\0\0\0\0' + bytes([len(segments)]) + bytes(segments))
        page = bytearray(header + body)
        struct.pack_into('<I', page, 22, ogg_crc(page))
        pages.append(page)

    for group in groups:
        segments, body, granule, continued = [], bytearray(), -1, False
        for packet, packet_granule in group:
            laces = [255] * (len(packet) // 255) + [len(packet) % 255]
            at = 0
            for i, lace in enumerate(laces):
                if len(segments) == 255 or (i == 0 and len(body) >= 4096):
                    emit(segments, body, granule, continued)
                    segments, body, granule, continued = [], bytearray(), -1, i > 0
                segments.append(lace)
                body += packet[at:at + lace]
                at += lace
            granule = packet_granule
        emit(segments, body, granule, continued)
    pages[-1][5] |= 4
    struct.pack_into('<I', pages[-1], 22, 0)
    struct.pack_into('<I', pages[-1], 22, ogg_crc(pages[-1]))
    return b''.join(pages)


def vorbis_packets(seconds, rate=44100, channels=2, quality=0.0):
    """libvorbisenc's packets for `seconds` of silence: the three headers, then the audio packets
    with their granule positions. Past two seconds, the silent packet the encoder repeats is
    repeated here: what the encoder writes for the whole length, byte for byte, in a fraction of
    the time."""
    load = lambda name: ctypes.CDLL(ctypes.util.find_library(name))
    vorbis, enc = load('vorbis'), load('vorbisenc')

    class Packet(ctypes.Structure):
        _fields_ = [('packet', ctypes.c_void_p), ('bytes', ctypes.c_long),
                    ('b_o_s', ctypes.c_long), ('e_o_s', ctypes.c_long),
                    ('granulepos', ctypes.c_int64), ('packetno', ctypes.c_int64)]

    # The library's states are opaque here: room enough for each.
    state = lambda: ctypes.create_string_buffer(65536)
    info, comment, dsp, block = state(), state(), state(), state()
    vorbis.vorbis_info_init(info)
    if enc.vorbis_encode_init_vbr(info, ctypes.c_long(channels), ctypes.c_long(rate),
                                  ctypes.c_float(quality)):
        sys.exit('memory-check: libvorbisenc refuses %d Hz, %d channels' % (rate, channels))
    vorbis.vorbis_comment_init(comment)
    vorbis.vorbis_analysis_init(dsp, info)
    vorbis.vorbis_block_init(dsp, block)
    vorbis.vorbis_analysis_buffer.restype = ctypes.POINTER(ctypes.POINTER(ctypes.c_float))
    headers = [Packet() for _ in range(3)]
    vorbis.vorbis_analysis_headerout(dsp, comment, *map(ctypes.byref, headers))
    # The encoder reuses the headers' memory as it goes on: they are copied now.
    headers = [ctypes.string_at(h.packet, h.bytes) for h in headers]
    packets = []
    encoded = min(seconds, 2)
    for left in (int(rate * encoded), 0):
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
    if seconds <= encoded:
        return headers, packets
    # The first two packets, then one that repeats, each adding the same count of samples.
    (first, g0), (second, g1), (steady, g2), (again, g3) = packets[:4]
    step = g3 - g2
    if steady != again or step != g2 - g1 or step <= 0:
        sys.exit('memory-check: libvorbisenc encodes silence differently')
    total = rate * seconds
    count = (total - g1 + step - 1) // step
    packets = [(first, g0), (second, g1)]
    packets += [(steady, g1 + n * step) for n in range(1, count + 1)]
    packets[-1] = (steady, total)
    return headers, packets


def vorbis_file(seconds, setup=None, serial=1, **encoding):
    """Ogg Vorbis of `seconds` of silence; `setup`, when given, rewrites the set-up header."""
    headers, packets = vorbis_packets(seconds, **encoding)
    if setup:
        headers[2] = setup(headers[2])
    return ogg_stream(serial, [[(headers[0], 0)], [(headers[1], 0), (headers[2], 0)], packets])


# Vorbis set-up headers, rewritten: the fields are packed least significant bit first.

class BitReader:
    def __init__(self, data, at=0):
        self.value, self.at = int.from_bytes(data, 'little'), at

    def read(self, count):
        field = (self.value >> self.at) & ((1 << count) - 1)
        self.at += count
        return field

    def slice(self, start, end):
        return (self.value >> start) & ((1 << (end - start)) - 1), end - start


class BitWriter:
    def __init__(self, data=b''):
        self.value, self.count = int.from_bytes(data, 'little'), len(data) * 8

    def write(self, field, count):
        self.value |= (field & ((1 << count) - 1)) << self.count
        self.count += count
        return self

    def bytes(self):
        return self.value.to_bytes((self.count + 7) // 8, 'little')


def ilog(value):
    return value.bit_length()


def lookup1_values(entries, dimensions):
    values = int(entries ** (1 / dimensions))
    while (values + 1) ** dimensions <= entries:
        values += 1
    while values ** dimensions > entries:
        values -= 1
    return values


def skip_codebook(r):
    if r.read(24) != 0x564342:
        sys.exit('memory-check: no codebook where libvorbisenc writes one')
    dimensions, entries = r.read(16), r.read(24)
    if r.read(1):  # ordered lengths: runs of one length each
        r.read(5)
        at = 0
        while at < entries:
            at += r.read(ilog(entries - at))
    else:
        sparse = r.read(1)
        for _ in range(entries):
            if not sparse or r.read(1):
                r.read(5)
    lookup = r.read(4)
    if lookup:
        r.read(64)
        bits, _ = r.read(4) + 1, r.read(1)
        values = lookup1_values(entries, dimensions) if lookup == 1 else entries * dimensions
        r.read(bits * values)


def skip_floor(r):
    if r.read(16) == 0:
        r.read(8 + 16 + 16 + 6 + 8)
        r.read(8 * (r.read(4) + 1))
        return
    classes = [r.read(4) for _ in range(r.read(5))]
    dimensions = []
    for _ in range(max(classes, default=-1) + 1):
        dimensions.append(r.read(3) + 1)
        subclasses = r.read(2)
        if subclasses:
            r.read(8)
        r.read(8 * (1 << subclasses))
    r.read(2)
    range_bits = r.read(4)
    r.read(sum(range_bits * dimensions[c] for c in classes))


def skip_residue(r):
    r.read(16 + 24 + 24 + 24)
    classifications = r.read(6) + 1
    r.read(8)
    cascades = []
    for _ in range(classifications):
        low = r.read(3)
        cascades.append(low | (r.read(5) << 3 if r.read(1) else 0))
    r.read(8 * sum(bin(c).count('1') for c in cascades))


def codebook(dimensions, bits, lookup=False):
    """A codebook of 2^bits - 1 entries in two runs of lengths (one of bits - 1, the rest of
    bits): a complete code, a few bytes whatever its size. With `lookup`, a lookup table of type 1
    of one value."""
    entries = (1 << bits) - 1
    w = BitWriter().write(0x564342, 24).write(dimensions, 16).write(entries, 24)
    w.write(1, 1).write(bits - 2, 5).write(1, ilog(entries)).write(entries - 1, ilog(entries - 1))
    if lookup:
        return w.write(1, 4).write(0, 32).write(0, 32).write(0, 4).write(0, 1).write(0, 1)
    return w.write(0, 4)


def residue(classifications, group_book):
    """A residue no mapping uses, every classification without books."""
    w = BitWriter().write(0, 16).write(0, 24).write(0, 24).write(31, 24)
    w.write(classifications - 1, 6).write(group_book, 8)
    for _ in range(classifications):
        w.write(0, 3).write(0, 1)
    return w


def setup_layout(packet):
    """Where the codebooks and the residues of a set-up header lie, in bits, and how many."""
    r = BitReader(packet, 7 * 8)
    layout = {'books': r.read(8) + 1, 'books_start': r.at}
    for _ in range(layout['books']):
        skip_codebook(r)
    layout['books_end'] = r.at
    for _ in range(r.read(6) + 1):
        r.read(16)
    for _ in range(r.read(6) + 1):
        skip_floor(r)
    layout['residues_count_at'] = r.at
    layout['residues'] = r.read(6) + 1
    layout['residues_start'] = r.at
    for _ in range(layout['residues']):
        skip_residue(r)
    layout['residues_end'] = r.at
    return layout


def rewritten_setup(packet, books=(), residues=()):
    """The set-up header with codebooks and residues added after its own: every field it had
    stays where the decoder looks for it."""
    at = setup_layout(packet)
    if at['books'] + len(books) > 256 or at['residues'] + len(residues) > 64:
        sys.exit('memory-check: the set-up header has no room for so many')
    r = BitReader(packet)
    w = BitWriter(packet[:7]).write(at['books'] + len(books) - 1, 8)
    w.write(*r.slice(at['books_start'], at['books_end']))
    for book in books:
        w.write(book.value, book.count)
    w.write(*r.slice(at['books_end'], at['residues_count_at']))
    w.write(at['residues'] + len(residues) - 1, 6)
    w.write(*r.slice(at['residues_start'], at['residues_end']))
    for added in residues:
        w.write(added.value, added.count)
    w.write(*r.slice(at['residues_end'], len(packet) * 8))
    return w.bytes()


def vorbis_bombs():
    """Set-up headers that cost gigabytes or seconds to take in, each a few kilobytes, on a
    genuine second of silence. The codebooks are as large as the format lets them be
    (bits of dimensions + bits of entries at most 24)."""
    layout = setup_layout(vorbis_packets(1)[0][2])
    room, books = 256 - layout['books'], layout['books']
    bombs = {
        # One codebook of 8,388,607 entries that nothing uses.
        'unused-book.ogg': lambda s: rewritten_setup(s, [codebook(1, 23)]),
        # 524,287 entries each, as many as there is room for.
        'many-books.ogg': lambda s: rewritten_setup(s, [codebook(1, 19)] * min(218, room)),
        # 255 dimensions of 65,535 entries with a lookup table: 67 MB of values each.
        'lookup-books-100.ogg': lambda s: rewritten_setup(s, [codebook(255, 16, True)] * 100),
        'lookup-books-130.ogg': lambda s: rewritten_setup(s, [codebook(255, 16, True)] * 130),
        # Residues nobody uses, of 26 classifications over a 4-dimensional group book of 524,287
        # entries: a map of 26^4 entries each.
        'unused-residues.ogg': lambda s: rewritten_setup(
            s, [codebook(4, 19)], [residue(26, books)] * (64 - layout['residues'])),
    }
    files = {name: vorbis_file(1, setup) for name, setup in bombs.items()}
    # A chained file: a genuine link, then one that carries the codebooks.
    files['chained-books.ogg'] = (vorbis_file(1) +
                                  vorbis_file(1, bombs['many-books.ogg'], serial=2))
    return files


# Vorbis streams whose headers are written here field by field: set-up headers no encoder writes,
# each field one libvorbis accepts, over audio packets of a byte or a few.

def vorbis_identification(channels, rate, blocks):
    """The identification header; `blocks` are the short and long block sizes as powers of two."""
    return (b'\x01vorbis' + struct.pack('<IBIiiiB', 0, channels, rate, 0, 0, 0,
                                        blocks[0] | blocks[1] << 4) + b'\x01')


VORBIS_COMMENT = (b'\x03vorbis' + struct.pack('<I', 12) + b'memory-check' + struct.pack('<I', 0) +
                  b'\x01')


def vorbis_float(value):
    """A float as a set-up header packs it: a 21-bit mantissa, a biased exponent and a sign."""
    if value == 0:
        return 0
    sign, value = (0x80000000, -value) if value < 0 else (0, value)
    exponent = math.floor(math.log2(value) + 0.001)
    mantissa = round(math.ldexp(value, 20 - exponent))
    return sign | (exponent + 768) << 21 | mantissa


def vorbis_book(dimensions, lengths, lookup=0, values=(), minimum=0.0, delta=0.0, value_bits=1):
    """A codebook of the code lengths given, each written out; with `lookup` 1 (a lattice) or 2 (a
    value for each entry and dimension), a table of `values` of `value_bits` bits each, from
    `minimum` in steps of `delta`."""
    w = BitWriter().write(0x564342, 24).write(dimensions, 16).write(len(lengths), 24)
    w.write(0, 1).write(0, 1)
    for length in lengths:
        w.write(length - 1, 5)
    w.write(lookup, 4)
    if lookup:
        w.write(vorbis_float(minimum), 32).write(vorbis_float(delta), 32)
        w.write(value_bits - 1, 4).write(0, 1)
        for value in values:
            w.write(value, value_bits)
    return w


def complete_book(dimensions, entries_bits):
    """A codebook of 2^entries_bits entries, every codeword of that length: one run of ordered
    lengths, a few bytes."""
    entries = 1 << entries_bits
    w = BitWriter().write(0x564342, 24).write(dimensions, 16).write(entries, 24)
    return w.write(1, 1).write(entries_bits - 1, 5).write(entries, ilog(entries)).write(0, 4)


def floor0(order, rate, bark_map, amplitude_bits, books):
    w = BitWriter().write(0, 16).write(order, 8).write(rate, 16).write(bark_map, 16)
    w.write(amplitude_bits, 6).write(1, 8).write(len(books) - 1, 4)
    for book in books:
        w.write(book, 8)
    return w


def floor1(range_bits):
    """Floor 1 of no partitions: the two posts at the ends of the block, of 8 bits each."""
    return BitWriter().write(1, 16).write(0, 5).write(0, 2).write(range_bits, 4)


def residue_over(begin, end, grouping, group_book, stage_books=()):
    """A residue of type 0 with one classification, whose cascade reads `stage_books` in turn."""
    cascade = (1 << len(stage_books)) - 1
    w = BitWriter().write(0, 16).write(begin, 24).write(end, 24).write(grouping - 1, 24)
    w.write(0, 6).write(group_book, 8).write(cascade & 7, 3).write(int(cascade > 7), 1)
    if cascade > 7:
        w.write(cascade >> 3, 5)
    for book in stage_books:
        w.write(book, 8)
    return w


def mapping(channels, coupling_steps):
    """One submap (floor 0, residue 0); each coupling step couples the first two channels."""
    w = BitWriter().write(0, 16).write(0, 1).write(int(coupling_steps > 0), 1)
    if coupling_steps:
        w.write(coupling_steps - 1, 8)
        for _ in range(coupling_steps):
            w.write(0, ilog(channels - 1)).write(1, ilog(channels - 1))
    return w.write(0, 2).write(0, 8).write(0, 8).write(0, 8)


def vorbis_setup(books, floors, residues, mappings):
    """The set-up header, its one mode a short block of mapping 0."""
    w = BitWriter(b'\x05vorbis').write(len(books) - 1, 8)
    for part in books:
        w.write(part.value, part.count)
    w.write(0, 6).write(0, 16)
    for group in (floors, residues, mappings):
        w.write(len(group) - 1, 6)
        for part in group:
            w.write(part.value, part.count)
    w.write(0, 6).write(0, 1).write(0, 16).write(0, 16).write(0, 8)
    return w.write(1, 1).bytes()


def written_vorbis(channels, rate, blocks, setup, packet, count):
    """An Ogg Vorbis file of the headers and `count` copies of one audio packet of the short block:
    each but the first adds half a block of samples."""
    step = 1 << (blocks[0] - 1)
    return ogg_stream(1, [[(vorbis_identification(channels, rate, blocks), 0)],
                          [(VORBIS_COMMENT, 0), (setup, 0)],
                          [(packet, i * step) for i in range(count)]])


def slow_vorbis_setup():
    """132 bytes that make every packet of a byte cost a floor of order 255 for each channel and
    256 coupling steps over the block: a lattice book of 255 dimensions and 2 entries, one floor 0
    of order 255, bark map size 65,535, rate 65,535 and a 1-bit amplitude, an empty residue, both
    block sizes 8192."""
    return vorbis_setup([vorbis_book(255, [1, 1], 1, [0])],
                        [floor0(255, 65535, 65535, 1, [0])], [residue_over(0, 0, 1, 0)],
                        [mapping(2, 256)])


def silent_vorbis_setup(channels, extra_books=()):
    """A set-up whose packet of one zero byte is a block of silence: floor 1 of no partitions, an
    empty residue."""
    books = [vorbis_book(1, [1, 1])] + list(extra_books)
    return vorbis_setup(books, [floor1(12)], [residue_over(0, 0, 1, 0)],
                        [mapping(channels, 1 if channels > 1 else 0)])


def written_vorbis_files():
    # Each byte-long packet: audio, then for each channel a floor amplitude of 1, book 0 and one
    # vector of the lattice book.
    slow = slow_vorbis_setup()
    long_blocks = (13, 13)
    # A block of 8192 at 200,000 Hz: 8,835 packets are 180.9 s, 144 MB of PCM kept in memory.
    files = {
        'slow-200khz.ogg': written_vorbis(2, 200000, long_blocks, slow, b'\x12', 8835),
        'slow-44khz.ogg': written_vorbis(2, 44100, long_blocks, slow, b'\x12', 1938),
        # 175 s of stereo silence at 192 kHz, a byte a block: 134 MB of PCM kept in memory.
        '175s-192khz.ogg': written_vorbis(2, 192000, long_blocks, silent_vorbis_setup(2), b'\0',
                                          8204),
        # An unused lattice book of no dimensions: how many values it holds has no answer.
        'lattice-of-no-dimensions.ogg': written_vorbis(
            1, 44100, (8, 8), silent_vorbis_setup(1, [vorbis_book(0, [1, 1], 1)]), b'\0', 8),
    }
    # Residue 0 over a block of 64 whose one stage book has no dimensions: libvorbis divides each
    # partition by them. Each packet: audio, floor 1 present with both posts 0, classification 0.
    books = [vorbis_book(1, [1, 1]), vorbis_book(0, [1, 1], 2)]
    setup = vorbis_setup(books, [floor1(5)], [residue_over(0, 32, 32, 0, [1])], [mapping(1, 0)])
    files['residue-of-no-dimensions.ogg'] = written_vorbis(1, 44100, (6, 6), setup, b'\x02\0\0', 8)
    return files


def wide_stages_setup():
    """Residue 0 over the first 4096 values of a block of 8192 in partitions of one value, read in
    8 stages, each by a lattice book of 65,535 dimensions and one entry: libvorbis reads no
    codeword for a partition narrower than its book's vector and still walks every dimension, at
    every stage of every partition. The same book is the group book: one codeword classifies all
    4096 partitions."""
    book = vorbis_book(65535, [1], 1, [0])
    return vorbis_setup([book], [floor1(5)], [residue_over(0, 4096, 1, 0, [0] * 8)],
                        [mapping(1, 0)])


# Each packet of three bytes: audio, floor 1 present with both posts 0, the classification's one
# bit; the stages read nothing.
WIDE_STAGES_PACKET = b'\x02\0\0'


def wide_stages_files():
    """1 channel at 8 kHz in blocks of 8192 (half a second a packet): 4 packets, 350 (179 s, kept
    in memory) and 1,800 (922 s, streamed)."""
    setup = wide_stages_setup()
    return {'wide-stages-%d.ogg' % count:
            written_vorbis(1, 8000, (13, 13), setup, WIDE_STAGES_PACKET, count)
            for count in (4, 350, 1800)}


def random_coupling_setup(coupling_steps):
    """2 channels in blocks of 8192, `coupling_steps` coupling steps of the two, and residue 0 over
    the whole of each channel's half block in one partition read by one codebook of 4,096
    dimensions and 2 entries of 8-bit random values from -1 in steps of 1/128 (also its group
    book): each channel a vector of random signs, whose every coupling step libvorbis takes by a
    branch it cannot foresee."""
    values = random.Random(4096).randbytes(2 * 4096)
    book = vorbis_book(4096, [1, 1], 2, values, -1.0, 1 / 128, 8)
    return vorbis_setup([book], [floor1(5)], [residue_over(0, 4096, 4096, 0, [0])],
                        [mapping(2, coupling_steps)])


# Each packet of five bytes: audio, each channel's floor 1 present with both posts 0, each
# channel's classification, then entry 0 for the first channel and entry 1 for the second.
RANDOM_COUPLING_PACKET = (BitWriter().write(0, 1).write(1, 17).write(1, 17).write(0, 2)
                          .write(0, 1).write(1, 1).bytes())


def small_allocations_setup(residues):
    """`residues` residues nothing decodes, each of 16 classifications over a group book of 4
    dimensions and 65,536 entries: libvorbis makes a look-up row of 16 bytes for each of the 16^4
    partition words of each, an allocation apiece."""
    books = [complete_book(4, 16)]
    return vorbis_setup(books, [floor1(5)], [residue(16, 0)] * residues, [mapping(1, 0)])


def random_coupling_files():
    """256 coupling steps at 176,400 Hz: 890 packets (20.7 s, kept in memory) and 3,000 (69.7 s,
    49 MB of PCM, streamed). The costliest the engine's counts let through: 78 coupling steps (a
    packet at its bound) at 102,400 Hz (25 packets a second, a second at its bound), 500 packets
    (20 s, kept in memory, the whole decode at its bound) and 3,000 (120 s, 49 MB of PCM,
    streamed). Beside them, a few packets of silence after a set-up of 15 residues of small
    look-up rows, a million allocations."""
    files = {}
    for name, steps, rate, counts in (('random-coupling', 256, 176400, (890, 3000)),
                                      ('bound-coupling', 78, 102400, (500, 3000))):
        setup = random_coupling_setup(steps)
        for count in counts:
            files['%s-%d.ogg' % (name, count)] = written_vorbis(2, rate, (13, 13), setup,
                                                                RANDOM_COUPLING_PACKET, count)
    files['small-allocations.ogg'] = written_vorbis(1, 8000, (8, 8), small_allocations_setup(15),
                                                    b'\0', 4)
    return files


def costly_links_file(name, links, residues, seconds_stated):
    """A chained Ogg Vorbis file of `links` links, each a set-up of `residues` residues over one
    group book of 65,536 entries and 4 dimensions (16 classifications: 65,536 look-up rows each),
    then three silent packets of 32 samples: the last page of each link states `seconds_stated`
    seconds, so that the file states longer than a sound kept in memory and is streamed, each
    link's set-up made again every few milliseconds of sound."""
    rate, blocks = 8000, (6, 6)
    setup = vorbis_setup([complete_book(4, 16)], [floor1(5)], [residue(16, 0)] * residues,
                         [mapping(1, 0)])
    out = b''
    for serial in range(1, links + 1):
        out += ogg_stream(serial, [[(vorbis_identification(1, rate, blocks), 0)],
                                   [(VORBIS_COMMENT, 0), (setup, 0)],
                                   [(b'\0', 0), (b'\0', 32)], [(b'\0', rate * seconds_stated)]])
    return {name: out}


def wave_header(tag, channels, rate, average, align, bits, extra, data_bytes):
    fmt = struct.pack('<HHIIHHH', tag, channels, rate, average, align, bits, len(extra)) + extra
    chunks = b'fmt ' + struct.pack('<I', len(fmt)) + fmt + b'data' + struct.pack('<I', data_bytes)
    return b'RIFF' + struct.pack('<I', 4 + len(chunks) + data_bytes) + b'WAVE' + chunks


def adpcm_layout(tag, channels):
    """The block bytes, the samples a block and the fmt chunk's extra bytes of IMA (0x11) or MS (2)
    ADPCM in blocks of 256 bytes a channel."""
    align = 256 * channels
    if tag == 0x11:
        per_block = (align - 4 * channels) * 2 // channels + 1
        return align, per_block, u16(per_block)
    per_block = (align - 7 * channels) * 2 // channels + 2
    pairs = ((256, 0), (512, -256), (0, 0), (192, 64), (240, 0), (460, -208), (392, -232))
    return align, per_block, (struct.pack('<HH', per_block, 7) +
                              b''.join(struct.pack('<hh', *c) for c in pairs))


def silent_wave(path, tag, seconds, rate=44100, channels=1, average=None):
    """A WAV file of silence in the format `tag` (1 PCM, 2 MS ADPCM, 6 A-law, 7 mu-law, 0x11 IMA
    ADPCM), written a megabyte at a time. `average` states another nAvgBytesPerSec."""
    if tag in (1, 6, 7):
        align = channels * (2 if tag == 1 else 1)
        per_block, extra, silence = 1, b'', {1: b'\0', 6: b'\xd5', 7: b'\xff'}[tag]
    else:
        (align, per_block, extra), silence = adpcm_layout(tag, channels), b'\0'
    data_bytes = align * ((rate * seconds + per_block - 1) // per_block)
    bits = {1: 16, 6: 8, 7: 8}.get(tag, 4)
    stated = average if average is not None else rate * align // per_block
    with open(path, 'wb') as out:
        out.write(wave_header(tag, channels, rate, stated, align, bits, extra, data_bytes))
        piece = silence * (1 << 20)
        for at in range(0, data_bytes, len(piece)):
            out.write(piece[:data_bytes - at])


def silent_mpeg(seconds, header, rate, frame_bytes):
    return (header + bytes(frame_bytes - 4)) * ((rate * seconds + 575) // 576)


def sounds(folder):
    files = {
        # Decoded whole, the hour of Vorbis alone would be 635 MB.
        'hour.ogg': vorbis_file(3600),
        '10000s.ogg': vorbis_file(10000),
        # MPEG-2 layer III, 24 kHz stereo at 8 kbit/s: 345.6 MB decoded.
        'hour.mp3': silent_mpeg(3600, b'\xff\xf3\x14\x00', 24000, 24),
        # MPEG-2.5 layer III, 8 kHz stereo at 8 kbit/s: no MP3 frame scan finds it, the graph does.
        'hour-mpeg25.mp3': silent_mpeg(3600, b'\xff\xe3\x18\x00', 8000, 72),
        # At the bound: 180 s of 44.1 kHz 16-bit stereo is decoded whole, 31.75 MB of PCM.
        'bound-180s.ogg': vorbis_file(180),
    }
    files.update(vorbis_bombs())
    files.update(written_vorbis_files())
    files.update(wide_stages_files())
    files.update(random_coupling_files())
    # 13 links of 10 residues; and as many residues as the engine's counts let through in a link
    # (4, its set-up at its bound), in 13 links.
    files.update(costly_links_file('costly-links.ogg', 13, 10, 14))
    files.update(costly_links_file('bound-links.ogg', 13, 4, 14))
    # 179 s of silence at 192 kHz as libvorbisenc writes it, decoded whole.
    files['179s-192khz.ogg'] = vorbis_file(179, rate=192000)
    # A genuine second of silence, then 1 MB of capture patterns "OggS": libogg checks the page
    # each claims (9,595 bytes) before it steps past it, 2.4 GB of checksums in all.
    files['capture-patterns.ogg'] = vorbis_file(1) + CAPTURE_PATTERNS
    for name, data in files.items():
        open(folder + '/' + name, 'wb').write(data)
    # An hour of 44.1 kHz mono in each compressed WAV format: 80 MB of ADPCM, 159 MB of A-law
    # and mu-law, 318 MB decoded.
    for name, tag in (('ima', 0x11), ('msadpcm', 2), ('alaw', 6), ('mulaw', 7)):
        silent_wave('%s/hour-%s.wav' % (folder, name), tag, 3600)
    # 300 s of 96 kHz stereo PCM (115 MB) that states 4 GB a second: by its own word it is not a
    # second long.
    silent_wave(folder + '/300s-stating-4gb-a-second.wav', 1, 300, 96000, 2, 0xffffffff)


# Pictures within the bound that cost more than their pixels, and headers that are their
# format's beyond doubt.

def huffman_bits(codes):
    """Packs (code, length) pairs into JPEG entropy-coded bytes, 0xFF stuffed, 1-bit padded."""
    value, count = 0, 0
    for code, length in codes:
        value, count = (value << length) | code, count + length
    pad = -count % 8
    value, count = (value << pad) | ((1 << pad) - 1), count + pad
    data = value.to_bytes(count // 8, 'big')
    return data.replace(b'\xff', b'\xff\x00')


def progressive_scans(side, scans):
    """A grey progressive JPEG of side x side pixels whose DC scan is followed by `scans` AC scans,
    each of end-of-band runs over every block: a few bytes a scan, a pass over every coefficient
    each."""
    blocks = (side // 8) ** 2
    # DC: one code of one bit (difference 0). AC: EOB14 (runs of 16,384 to 32,767 blocks) in one
    # bit, EOB3 (8 to 15) in two.
    dc_table = segment(0xc4, b'\x00' + bytes([1] + [0] * 15) + b'\x00')
    ac_table = segment(0xc4, b'\x10' + bytes([1, 1] + [0] * 14) + b'\xe0\x30')
    frame = segment(0xc2, struct.pack('>BHHBBBB', 8, side, side, 1, 1, 0x11, 0))
    dc_scan = segment(0xda, b'\x01\x01\x00\x00\x00\x00') + huffman_bits([(0, 1)] * blocks)
    runs, left = [], blocks
    while left >= 16384:
        run = min(left, 32767)
        runs += [(0, 1), (run - 16384, 14)]
        left -= run
    if left:
        if not 8 <= left < 16:
            sys.exit('memory-check: the blocks do not end in one short run')
        runs += [(2, 2), (left - 8, 3)]
    ac_scan = segment(0xda, b'\x01\x01\x00\x01\x3f\x00') + huffman_bits(runs)
    return (b'\xff\xd8' + segment(0xdb, b'\x00' + b'\x01' * 64) + frame + dc_table + ac_table +
            dc_scan + ac_scan * scans + b'\xff\xd9')


def within_the_bound():
    """A grey 4096 x 4096 progressive JPEG of 6,000 scans: 230 KB, 33 MB of coefficients, each
    visited once a scan."""
    return {'6000-scans.jpg': progressive_scans(4096, 6000)}


def tga_header(map_type, kind, map_length, map_bits, width, height, depth, descriptor):
    return (bytes([0, map_type, kind]) + u16(0) + u16(map_length) + bytes([map_bits]) + u16(0) * 2 +
            u16(width) + u16(height) + bytes([depth, descriptor]))


def loose_headers():
    """Headers their decoder must know for its own and refuse as too large: a TGA with a colour
    map of no entries, a TGA with interleave bits, DDS files whose fourth magic byte is not a
    space."""
    dds_magic = lambda magic, data: magic + data[4:]
    return {
        'map-of-no-entries.tga': tga_header(1, 2, 0, 24, 8000, 8000, 24, 0x20) + bytes(64),
        'interleaved.tga': tga_header(0, 2, 0, 0, 30000, 30000, 32, 0x60) + bytes(64),
        'magic-ddsx.dds': dds_magic(b'DDSX', dds(8000, 8000, b'DXT1', bytes(64))),
        'magic-dds0.dds': dds_magic(b'DDS\0', dds(30000, 30000, b'DXT5', bytes(64))),
    }


# Movies, made by GStreamer's own encoders and muxers.

def gst_launch(*pipeline):
    subprocess.run(['gst-launch-1.0', '-q', *pipeline], check=True)


def movies(folder):
    # Genuine movies at the bound.
    for name, encoder in (('bound.webm', ['vp8enc', 'deadline=1', '!', 'webmmux']),
                          ('bound.ogv', ['theoraenc', '!', 'oggmux'])):
        gst_launch('videotestsrc', 'num-buffers=10', 'pattern=ball', '!',
                   'video/x-raw,width=4096,height=4096,framerate=10/1', '!', *encoder, '!',
                   'filesink', 'location=%s/%s' % (folder, name))
    # One 64 x 64 VP8 frame and a great many tiny sound tracks: 1,750 of 16 PCM samples in
    # Matroska, 1,000 of 200 in QuickTime, 1,000 Opus streams in Ogg.
    for name, muxer, tracks, sound in (
            ('many-tracks.mkv', 'matroskamux', 1750,
             ['samplesperbuffer=16', '!', 'audio/x-raw,format=S16LE,rate=8000,channels=1']),
            ('many-tracks.mov', 'qtmux', 1000,
             ['samplesperbuffer=200', '!', 'audio/x-raw,format=S16LE,rate=8000,channels=1']),
            ('many-streams.ogg', 'oggmux', 1000,
             ['samplesperbuffer=480', '!', 'audio/x-raw,rate=48000,channels=1', '!', 'opusenc'])):
        branch = ['audiotestsrc', 'num-buffers=1', 'wave=silence', *sound, '!', 'mux.']
        gst_launch('videotestsrc', 'num-buffers=1', '!',
                   'video/x-raw,width=64,height=64,framerate=1/1', '!', 'vp8enc', '!', muxer,
                   'name=mux', '!', 'filesink', 'location=%s/%s' % (folder, name),
                   *branch * tracks)
    # A second of 64 x 64 Theora with 1 MB of capture patterns amid its pages, where the count of
    # its streams reads nothing: the demuxer's libogg would check 2.4 GB of pages as it played.
    gst_launch('videotestsrc', 'num-buffers=10', '!',
               'video/x-raw,width=64,height=64,framerate=10/1', '!', 'theoraenc', '!', 'oggmux',
               '!', 'filesink', 'location=%s/theora.ogv' % folder)
    movie = open(folder + '/theora.ogv', 'rb').read()
    middle = movie.index(b'OggS', len(movie) // 2)
    open(folder + '/capture-patterns.ogv', 'wb').write(
        movie[:middle] + CAPTURE_PATTERNS + movie[middle:])
    # The same frame, then a list of 5,000 tracks after the cluster that holds it.
    gst_launch('videotestsrc', 'num-buffers=1', '!', 'video/x-raw,width=64,height=64,framerate=1/1',
               '!', 'vp8enc', '!', 'filesink', 'location=%s/frame.vp8' % folder)
    frame = open(folder + '/frame.vp8', 'rb').read()
    open(folder + '/late-track-list.mkv', 'wb').write(late_track_list(frame, 5000))


# Empty frames: blocks laced with frames of no bytes, each frame a buffer a demuxer hands on.

def empty_laced_block(track, timecode):
    """A SimpleBlock of 7 bytes: a key frame in fixed-size lacing of 256 frames, of no bytes."""
    return ebml(b'\xa3', bytes([0x80 | track]) + struct.pack('>h', timecode) + b'\x84\xff')


def empty_frames_cluster(track, timecode, blocks):
    return ebml(b'\x1f\x43\xb6\x75', ebml_uint(b'\xe7', timecode) +
                b''.join(empty_laced_block(track, i) for i in range(blocks)))


def opus_head():
    return b'OpusHead' + struct.pack('<BBHIhB', 1, 1, 312, 48000, 0, 0)


def empty_frames_track(codec):
    """The track entry of one VP8, VP9, Opus or PCM track."""
    video = ebml(b'\xe0', ebml_uint(b'\xb0', 64) + ebml_uint(b'\xba', 64))
    tracks = {
        'vp8': (1, b'V_VP8', video, b''),
        'vp9': (1, b'V_VP9', video, b''),
        'opus': (2, b'A_OPUS', ebml(b'\xe1', ebml(b'\xb5', struct.pack('>d', 48000)) +
                                   ebml_uint(b'\x9f', 1)), opus_head()),
        'pcm': (2, b'A_PCM/INT/LIT', ebml(b'\xe1', ebml(b'\xb5', struct.pack('>d', 8000)) +
                                         ebml_uint(b'\x9f', 1) + ebml_uint(b'\x62\x64', 16)), b''),
    }
    kind, codec_id, settings, private = tracks[codec]
    body = (ebml_uint(b'\xd7', 1) + ebml_uint(b'\x73\xc5', 1) + ebml_uint(b'\x83', kind) +
            ebml(b'\x86', codec_id) + settings)
    if private:
        body += ebml(b'\x63\xa2', private)
    return ebml(b'\xae', body)


def empty_frames_matroska(codec, clusters):
    """A Matroska file of one track and `clusters` clusters of 2,000 empty laced blocks each:
    512,000 frames of no bytes a cluster."""
    info = ebml(b'\x15\x49\xa9\x66', ebml_uint(b'\x2a\xd7\xb1', 1000000) +
                ebml(b'\x4d\x80', b'memory-check') + ebml(b'\x57\x41', b'memory-check'))
    tracks = ebml(b'\x16\x54\xae\x6b', empty_frames_track(codec))
    body = b''.join(empty_frames_cluster(1, 2000 * i, 2000) for i in range(clusters))
    return ebml_header(b'matroska') + ebml(b'\x18\x53\x80\x67', info + tracks + body)


def empty_frames_files():
    files = {'empty-frames-%s.mkv' % codec: empty_frames_matroska(codec, 1)
             for codec in ('vp8', 'vp9', 'opus', 'pcm')}
    files['empty-frames-vp8-twice.mkv'] = empty_frames_matroska('vp8', 2)
    return files


def read_vint(data, at):
    """An EBML number at `at`: its value without the length marker, and where it ends."""
    length = 1
    while not data[at] & (0x80 >> (length - 1)):
        length += 1
    value = data[at] & (0xff >> length)
    for byte in data[at + 1:at + length]:
        value = value << 8 | byte
    return value, at + length


def read_element(data, at):
    """An element's identifier (with its marker), where its data begins and where it ends."""
    ident_end = at + 1
    while not data[at] & (0x80 >> (ident_end - at - 1)):
        ident_end += 1
    size, start = read_vint(data, ident_end)
    return bytes(data[at:ident_end]), start, start + size


SEEK_MASTERS = (b'\x11\x4d\x9b\x74', b'\x4d\xbb', b'\x1c\x53\xbb\x6b', b'\xbb', b'\xb7')
SEEK_POSITIONS = (b'\x53\xac', b'\xf1')  # SeekPosition, CueClusterPosition


def move_positions(data, at, end, after, delta):
    """Adds `delta` to every seek and cue position at or past `after` in the elements from `at`
    to `end`, each in its own width."""
    while at < end:
        ident, start, stop = read_element(data, at)
        if ident in SEEK_MASTERS:
            move_positions(data, start, stop, after, delta)
        elif ident in SEEK_POSITIONS:
            value = int.from_bytes(data[start:stop], 'big')
            if value >= after and value + delta >= 1 << 8 * (stop - start):
                sys.exit('memory-check: a moved position does not fit where matroskamux wrote it')
            if value >= after:
                data[start:stop] = (value + delta).to_bytes(stop - start, 'big')
        at = stop


def empties_after_first_cluster(movie):
    """A matroskamux file with a cluster of 2,000 empty laced blocks of its track after its first
    cluster: its segment, seek head and cues moved to match."""
    data = bytearray(movie)
    segment_at = read_element(data, 0)[2]
    ident, segment_start, segment_end = read_element(data, segment_at)
    if ident != b'\x18\x53\x80\x67':
        sys.exit('memory-check: no segment where matroskamux writes it')
    at = segment_start
    while read_element(data, at)[0] != b'\x1f\x43\xb6\x75':
        at = read_element(data, at)[2]
    _, cluster_start, cluster_end = read_element(data, at)
    timecode_ident, timecode_start, timecode_end = read_element(data, cluster_start)
    if timecode_ident != b'\xe7':
        sys.exit('memory-check: a cluster that does not begin with its time')
    # The track of its first frame: a SimpleBlock, or the Block of a BlockGroup.
    block_ident, block_start, block_end = read_element(data, timecode_end)
    while block_ident not in (b'\xa3', b'\xa1'):
        at = block_start if block_ident == b'\xa0' else block_end
        block_ident, block_start, block_end = read_element(data, at)
    track = data[block_start] & 0x7f
    added = empty_frames_cluster(track, int.from_bytes(data[timecode_start:timecode_end], 'big'),
                                 2000)
    move_positions(data, segment_start, segment_end, cluster_end - segment_start, len(added))
    size_at = segment_at + 4
    width = segment_start - size_at
    size = segment_end - segment_start + len(added)
    data[size_at:segment_start] = (1 << 7 * width | size).to_bytes(width, 'big')
    return bytes(data[:cluster_end] + added + data[cluster_end:])


def empty_pages(movie, count):
    """An Ogg movie of one stream with `count` pages of 255 packets of no bytes amid its pages,
    numbered in turn with the pages after them."""
    pages, at = [], 0
    while at < len(movie):
        segments = movie[at + 26]
        end = at + 27 + segments + sum(movie[at + 27:at + 27 + segments])
        pages.append(bytearray(movie[at:end]))
        at = end
    middle = len(pages) // 2
    granule, serial, sequence = struct.unpack_from('<qII', pages[middle - 1], 6)
    empty = [bytearray(b'OggS' + struct.pack('<BBqIII', 0, 0, granule, serial, sequence + i, 0) +
                       b'\xff' + bytes(255)) for i in range(1, count + 1)]
    for page in pages[middle:]:
        struct.pack_into('<I', page, 18, struct.unpack_from('<I', page, 18)[0] + count)
    out = pages[:middle] + empty + pages[middle:]
    for page in out[middle:]:
        struct.pack_into('<I', page, 22, 0)
        struct.pack_into('<I', page, 22, ogg_crc(page))
    return b''.join(out)


def xiph_laced(packets):
    """Packets laced as Matroska's Vorbis codec data holds them."""
    sizes = b''.join(b'\xff' * (len(p) // 255) + bytes([len(p) % 255]) for p in packets[:-1])
    return bytes([len(packets) - 1]) + sizes + b''.join(packets)


def vorbis_headers_replaced(movie, headers):
    """The WebM `movie` with its Vorbis track's codec data replaced by `headers`, a Void element
    filling what they leave, so that nothing after them moves."""
    data = bytearray(movie)
    at = data.index(b'A_VORBIS')
    at = data.index(b'\x63\xa2', at - 64)
    _, start, end = read_element(data, at)
    private = xiph_laced(headers)
    left = end - at - (2 + 8 + len(private)) - (1 + 8)
    if data[start] != 2 or b'\x01vorbis' not in data[start:end] or left < 0:
        sys.exit('memory-check: no Vorbis codec data where webmmux writes it')
    eight = lambda size: b'\x01' + size.to_bytes(7, 'big')
    data[at:end] = (b'\x63\xa2' + eight(len(private)) + private + b'\xec' + eight(left) +
                    bytes(left))
    return bytes(data)


def empty_frame_movies(folder):
    """Genuine matroskamux files of MP3, FLAC, PCM, Opus and VP8 with the empties after their first
    cluster; a VP8 movie in Ogg with 2,000 pages of 255 empty packets amid its pages; and a 10 s
    WebM whose Vorbis track takes the wide stages' headers."""
    # Two seconds of each, small enough that the cues' positions keep their width when moved.
    sine = lambda rate: ['audiotestsrc', 'num-buffers=20', 'samplesperbuffer=%d' % (rate // 10),
                         '!', 'audio/x-raw,format=S16LE,rate=%d,channels=1' % rate]
    sources = {
        'mp3': sine(32000) + ['!', 'lamemp3enc'],
        'flac': sine(8000) + ['!', 'flacenc'],
        'pcm': sine(8000),
        'opus': sine(48000) + ['!', 'opusenc'],
        'vp8': ['videotestsrc', 'num-buffers=20', '!',
                'video/x-raw,width=64,height=64,framerate=10/1', '!', 'vp8enc'],
    }
    for codec, source in sources.items():
        made = '%s/genuine-%s.mkv' % (folder, codec)
        gst_launch(*source, '!', 'matroskamux', '!', 'filesink', 'location=' + made)
        open('%s/genuine-%s-empties.mkv' % (folder, codec), 'wb').write(
            empties_after_first_cluster(open(made, 'rb').read()))
    # Five pages: the headers' and four of frames; the empties come after the first frame's.
    gst_launch('videotestsrc', 'num-buffers=20', '!',
               'video/x-raw,width=64,height=64,framerate=10/1', '!', 'vp8enc', '!', 'oggmux', '!',
               'filesink', 'location=%s/vp8.ogv' % folder)
    open(folder + '/empty-pages.ogv', 'wb').write(
        empty_pages(open(folder + '/vp8.ogv', 'rb').read(), 2000))
    gst_launch('videotestsrc', 'num-buffers=100', '!',
               'video/x-raw,width=64,height=64,framerate=10/1', '!', 'vp8enc', '!', 'webmmux',
               'name=mux', '!', 'filesink', 'location=%s/vorbis.webm' % folder, 'audiotestsrc',
               'num-buffers=100', 'samplesperbuffer=800', '!', 'audio/x-raw,rate=8000,channels=1',
               '!', 'vorbisenc', '!', 'mux.')
    headers = [vorbis_identification(1, 8000, (13, 13)), VORBIS_COMMENT, wide_stages_setup()]
    open(folder + '/wide-stages.webm', 'wb').write(
        vorbis_headers_replaced(open(folder + '/vorbis.webm', 'rb').read(), headers))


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
        for files in (pictures(), loose_headers(), within_the_bound(), no_movies(),
                      empty_frames_files()):
            for name, data in files.items():
                open(folder + '/' + name, 'wb').write(data)
        pictures_at_the_bound(folder)
        sounds(folder)
        movies(folder)
        empty_frame_movies(folder)


if __name__ == '__main__':
    main(sys.argv[1:])
