"""Seeds for the fuzz targets: genuine files of every variant each decoder reads, made by the
machine's own encoders (GStreamer's vorbisenc, theoraenc, lamemp3enc and muxers, cjpeg) and, for
the formats they do not write, field by field here.

  make_seeds.py FOLDER    writes FOLDER/<target>/<file> for the targets that read media files

The files are small (a fraction of a second, a few dozen pixels), so that the fuzzer mutates
them quickly; fuzz/corpus/ holds the seeds written by hand and the inputs once found.
"""
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'scripts'))
import memory_check_inputs as made  # noqa: E402  (its PNG, BMP, DDS, WAV and MPEG writers)

u16, u32 = made.u16, made.u32


def gst_launch(*pipeline):
    subprocess.run(['gst-launch-1.0', '-q', *pipeline], check=True)


# Sounds.

def vorbis(path, rate, channels, quality):
    """A fifth of a second of a tone: the set-up header of that rate, channel count and quality."""
    gst_launch('audiotestsrc', 'num-buffers=1', 'samplesperbuffer=%d' % (rate // 5), 'freq=440',
               '!', 'audio/x-raw,rate=%d,channels=%d' % (rate, channels), '!', 'vorbisenc',
               'quality=%s' % quality, '!', 'oggmux', '!', 'filesink', 'location=' + path)


def mp3(path, rate, channels, settings):
    gst_launch('audiotestsrc', 'num-buffers=4', 'samplesperbuffer=1152', 'freq=330', '!',
               'audio/x-raw,rate=%d,channels=%d' % (rate, channels), '!', 'lamemp3enc',
               *settings, '!', 'filesink', 'location=' + path)


def pcm_wave(rate, channels, bits, extensible=False):
    frames = rate // 50
    align = channels * bits // 8
    data = bytes((i * 37) & 0xff for i in range(frames * align))
    if extensible:
        # WAVE_FORMAT_EXTENSIBLE: valid bits, channel mask, the PCM sub-format GUID.
        extra = struct.pack('<HI', bits, 3) + bytes.fromhex('0100000000001000800000aa00389b71')
        return made.wave_header(0xfffe, channels, rate, rate * align, align, bits, extra,
                                len(data)) + data
    return made.wave_header(1, channels, rate, rate * align, align, bits, b'', len(data)) + data


def adpcm_wave(tag, rate, channels):
    """Two blocks of ADPCM silence (every nibble 0)."""
    align, per_block, extra = made.adpcm_layout(tag, channels)
    data = bytes(2 * align)
    return made.wave_header(tag, channels, rate, rate * align // per_block, align, 4, extra,
                            len(data)) + data


def mpeg_frames(header, frame_bytes, count=8):
    """Silent MPEG audio frames of layer I or II (every allocation 0)."""
    return (header + bytes(frame_bytes - 4)) * count


def sounds(out):
    ogg = []
    for rate, channels in ((8000, 1), (11025, 2), (22050, 1), (44100, 2), (48000, 1), (96000, 2)):
        for quality in ('-0.1', '0.5', '1.0'):
            name = 'vorbis_%d_%dch_q%s.ogg' % (rate, channels, quality)
            vorbis(out('ogg_fuzz', name), rate, channels, quality)
            ogg.append(name)
    # A chained file: two links of different rates and channels.
    chain = b''.join(open(out('ogg_fuzz', n), 'rb').read()
                     for n in ('vorbis_8000_1ch_q-0.1.ogg', 'vorbis_44100_2ch_q0.5.ogg'))
    open(out('ogg_fuzz', 'chained.ogg'), 'wb').write(chain)
    # A genuine start and 1 MB of capture patterns, each claiming a page libogg checks.
    open(out('ogg_fuzz', 'capture_patterns.ogg'), 'wb').write(
        open(out('ogg_fuzz', 'vorbis_8000_1ch_q-0.1.ogg'), 'rb').read() + b'OggS' * (1 << 18))

    for name, rate, channels, settings in (
            ('mpeg1_l3_44100_stereo_cbr.mp3', 44100, 2, ['target=bitrate', 'bitrate=128',
                                                         'cbr=true']),
            ('mpeg1_l3_32000_stereo_vbr.mp3', 32000, 2, ['target=quality', 'quality=4']),
            ('mpeg2_l3_22050_mono.mp3', 22050, 1, ['target=bitrate', 'bitrate=32', 'cbr=true']),
            ('mpeg25_l3_8000_mono.mp3', 8000, 1, ['target=bitrate', 'bitrate=8', 'cbr=true'])):
        mp3(out('mp3_fuzz', name), rate, channels, settings)
    layers = {
        # MPEG-1 layer II, 48 kHz stereo at 128 kbit/s; layer I, 44.1 kHz stereo at 128 kbit/s.
        'mpeg1_l2_48000_stereo.mp2': mpeg_frames(b'\xff\xfd\x84\x00', 384),
        'mpeg1_l1_44100_stereo.mp1': mpeg_frames(b'\xff\xff\x40\x00', 136),
    }
    for name, data in layers.items():
        open(out('mp3_fuzz', name), 'wb').write(data)
    for name in os.listdir(os.path.dirname(out('mp3_fuzz', 'x'))):
        link(out('mp3_fuzz', name), out('mpeg_audio_parser_fuzz', name))

    waves = {
        'pcm8_mono_11025.wav': pcm_wave(11025, 1, 8),
        'pcm16_stereo_44100.wav': pcm_wave(44100, 2, 16),
        'pcm16_mono_48000.wav': pcm_wave(48000, 1, 16),
        'pcm24_stereo_96000.wav': pcm_wave(96000, 2, 24),
        'extensible16_stereo_22050.wav': pcm_wave(22050, 2, 16, True),
    }
    for name, data in waves.items():
        open(out('wav_fuzz', name), 'wb').write(data)
    compressed = {
        'ima_stereo_22050.wav': adpcm_wave(0x11, 22050, 2),
        'ima_mono_44100.wav': adpcm_wave(0x11, 44100, 1),
        'msadpcm_stereo_22050.wav': adpcm_wave(2, 22050, 2),
        'msadpcm_mono_8000.wav': adpcm_wave(2, 8000, 1),
    }
    for name, data in compressed.items():
        open(out('compressed_wave_fuzz', name), 'wb').write(data)
    for name in ('vorbis_22050_1ch_q0.5.ogg', 'vorbis_44100_2ch_q1.0.ogg'):
        link(out('ogg_fuzz', name), out('gstreamer_source_fuzz', name))
    # The Vorbis set-up reader takes a stream's packets: those of each file made here (the set-up
    # headers once found to cost libvorbis too much are kept as packets in its regressions).
    for source in [out('ogg_fuzz', name) for name in ogg]:
        packets = ogg_packets(open(source, 'rb').read(), 6)
        name = os.path.splitext(os.path.basename(source))[0] + '.packets'
        open(out('vorbis_setup_cost_fuzz', name), 'wb').write(xiph_laced(packets))


def ogg_packets(data, most):
    """The first `most` packets of an Ogg file's first stream (its checksums unchecked)."""
    packets, packet, serial, at = [], b'', None, data.find(b'OggS')
    while 0 <= at and at + 27 <= len(data) and len(packets) < most:
        segments = data[at + 26]
        lacing = data[at + 27:at + 27 + segments]
        body = at + 27 + segments
        page_serial = struct.unpack_from('<I', data, at + 14)[0]
        serial = page_serial if serial is None else serial
        for size in lacing if page_serial == serial else b'':
            packet += data[body:body + size]
            body += size
            if size < 255:
                packets.append(packet)
                packet = b''
        at = data.find(b'OggS', at + 27 + segments + sum(lacing))
    return packets[:most]


def xiph_laced(packets):
    """Packets one after another, each its size in runs of 255 and a last byte below it (Xiph
    lacing), then its bytes."""
    return b''.join(b'\xff' * (len(p) // 255) + bytes([len(p) % 255]) + p for p in packets)


# Movies.

def movies(out):
    # Theora in each sampling, at a size of whole and of partial blocks, one with Vorbis sound.
    for sampling in ('I420', 'Y42B', 'Y444'):
        for width, height in ((16, 16), (33, 17)):
            name = 'theora_%s_%dx%d.ogv' % (sampling, width, height)
            gst_launch('videotestsrc', 'num-buffers=3', 'pattern=ball', '!',
                       'video/x-raw,format=%s,width=%d,height=%d,framerate=10/1' %
                       (sampling, width, height), '!', 'theoraenc', '!', 'oggmux', '!',
                       'filesink', 'location=' + out('theora_fuzz', name))
    gst_launch('videotestsrc', 'num-buffers=3', '!',
               'video/x-raw,format=I420,width=24,height=16,framerate=10/1', '!', 'theoraenc', '!',
               'oggmux', 'name=mux', '!', 'filesink',
               'location=' + out('theora_fuzz', 'theora_with_vorbis.ogv'),
               'audiotestsrc', 'num-buffers=3', 'samplesperbuffer=4410', '!',
               'audio/x-raw,rate=44100,channels=2', '!', 'vorbisenc', '!', 'mux.')
    open(out('theora_fuzz', 'capture_patterns.ogv'), 'wb').write(
        open(out('theora_fuzz', 'theora_I420_16x16.ogv'), 'rb').read() + b'OggS' * (1 << 18))
    link(out('theora_fuzz', 'theora_with_vorbis.ogv'),
         out('gstreamer_source_fuzz', 'theora_with_vorbis.ogv'))
    link(out('theora_fuzz', 'theora_with_vorbis.ogv'),
         out('container_streams_fuzz', 'theora_with_vorbis.ogv'))
    # The containers and codecs the GStreamer source passes on.
    for name, video, muxer, sound in (
            ('vp8_vorbis.webm', ['vp8enc'], 'webmmux', ['vorbisenc']),
            ('vp9_opus.webm', ['vp9enc', 'deadline=1'], 'webmmux', ['opusenc']),
            ('vp8_opus.mkv', ['vp8enc'], 'matroskamux', ['opusenc']),
            ('vp8_pcm.mov', ['vp8enc'], 'qtmux', []),
            ('raw_pcm.avi', [], 'avimux', [])):
        caps = 'video/x-raw,format=%s,width=16,height=16,framerate=10/1' % (
            'BGR' if not video else 'I420')
        pipeline = ['videotestsrc', 'num-buffers=2', '!', caps, '!']
        for element in (video, [muxer, 'name=mux']):
            if element:
                pipeline += element + ['!']
        pipeline += ['filesink', 'location=' + out('gstreamer_source_fuzz', name)]
        pipeline += ['audiotestsrc', 'num-buffers=2', 'samplesperbuffer=960', '!',
                     'audio/x-raw,rate=48000,channels=1', '!', *(sound + ['!'] if sound else []),
                     'mux.']
        gst_launch(*pipeline)
        link(out('gstreamer_source_fuzz', name), out('container_streams_fuzz', name))
    gst_launch('videotestsrc', 'num-buffers=2', '!',
               'video/x-raw,format=BGR,width=16,height=16,framerate=10/1', '!', 'avimux', '!',
               'filesink', 'location=' + out('avi_fuzz', 'bgr_16x16.avi'))


# Pictures.

def ppm(width, height, grey):
    pixels = bytes(((x * 255 // width) ^ (y * 255 // height) ^ c * 85) & 0xff
                   for y in range(height) for x in range(width) for c in range(1 if grey else 3))
    return b'%s %d %d 255\n' % (b'P5' if grey else b'P6', width, height) + pixels


def jpegs(out, scratch):
    for size in ((16, 16), (37, 23)):
        for grey in (False, True):
            source = os.path.join(scratch, 'source_%dx%d_%s.pnm' % (size + ('grey' if grey else
                                                                             'colour',)))
            open(source, 'wb').write(ppm(*size, grey))
            samplings = ['1x1'] if grey else ['1x1', '2x1', '1x2', '2x2']
            for sampling in samplings:
                for mode in ('baseline', 'progressive'):
                    name = '%s_%s_%s_%dx%d.jpg' % (mode, 'grey' if grey else 'colour', sampling,
                                                   *size)
                    options = ['-sample', sampling] + (['-progressive'] if mode != 'baseline'
                                                       else [])
                    cjpeg(out('jpeg_fuzz', name), source, options)
            if not grey and size == (37, 23):
                for name, options in (('restarts.jpg', ['-restart', '1B']),
                                      ('arithmetic.jpg', ['-arithmetic']),
                                      ('optimised_q100.jpg', ['-optimize', '-quality', '100']),
                                      ('quality5.jpg', ['-quality', '5', '-baseline'])):
                    cjpeg(out('jpeg_fuzz', name), source, options)
    for name in ('baseline_colour_2x2_37x23.jpg', 'progressive_grey_1x1_16x16.jpg'):
        link(out('jpeg_fuzz', name), out('image_chain_fuzz', name))


def cjpeg(path, source, options):
    subprocess.run(['cjpeg', *options, '-outfile', path, source], check=True)


def png_rows(width, height, depth, channels):
    bits = width * depth * channels
    row_bytes = (bits + 7) // 8
    return [bytes((x * 29 + y * 71) & 0xff for x in range(row_bytes)) for y in range(height)]


def interlaced_rows(width, height, depth, channels):
    """The seven Adam7 passes of the image, each a list of filtered rows."""
    passes = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2),
              (0, 1, 1, 2))
    rows = []
    for x0, y0, dx, dy in passes:
        w, h = (width - x0 + dx - 1) // dx, (height - y0 + dy - 1) // dy
        if w > 0 and h > 0:
            rows += png_rows(w, h, depth, channels)
    return rows


def pngs(out):
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
    variants = [(0, d) for d in (1, 2, 4, 8, 16)] + [(2, 8), (2, 16)] + \
        [(3, d) for d in (1, 2, 4, 8)] + [(4, 8), (4, 16), (6, 8), (6, 16)]
    for colour, depth in variants:
        for interlaced in (False, True):
            width, height = 13, 7
            extra = b''
            if colour == 3:
                extra += made.chunk(b'PLTE', bytes(i & 0xff for i in range(3 * (1 << depth))))
                extra += made.chunk(b'tRNS', bytes([0, 128]))
            elif colour in (0, 2):
                extra += made.chunk(b'tRNS', bytes(2 * channels[colour]))
            rows = (interlaced_rows if interlaced else png_rows)(width, height, depth,
                                                                  channels[colour])
            header = struct.pack('>IIBBBBB', width, height, depth, colour, 0, 0, int(interlaced))
            data = (b'\x89PNG\r\n\x1a\n' + made.chunk(b'IHDR', header) + extra +
                    made.chunk(b'IDAT', made.deflated_rows(rows)) + made.chunk(b'IEND', b''))
            name = 'colour%d_depth%d%s.png' % (colour, depth, '_interlaced' if interlaced else '')
            open(out('png_fuzz', name), 'wb').write(data)
    link(out('png_fuzz', 'colour6_depth16_interlaced.png'),
         out('image_chain_fuzz', 'colour6_depth16_interlaced.png'))


def bmp_with(header_size, width, height, bits, compression, palette, masks, data):
    """A BMP of any header size (12: OS/2, 40: Windows 3, 108 and 124: with masks and colour
    spaces)."""
    if header_size == 12:
        info = u32(12) + u16(width) + u16(height) + u16(1) + u16(bits)
    else:
        info = (u32(header_size) + u32(width) + u32(height) + u16(1) + u16(bits) +
                u32(compression) + u32(len(data)) + u32(2835) * 2 + u32(len(palette) // 4) +
                u32(0))
        if header_size > 40:
            info += b''.join(u32(m) for m in masks) + b'BGRs'
        info += bytes(header_size - len(info))
    offset = 14 + len(info) + len(palette)
    return b'BM' + u32(offset + len(data)) + u32(0) + u32(offset) + info + palette + data


def bmps(out):
    width, height = 5, 3

    def rows(bits):
        stride = (width * bits + 31) // 32 * 4
        return bytes((i * 13) & 0xff for i in range(stride * height))

    palette = lambda count: b''.join(u32(i * 0x030507) for i in range(count))
    masks565 = (0xf800, 0x07e0, 0x001f, 0)
    files = {
        'p1.bmp': bmp_with(40, width, height, 1, 0, palette(2), (), rows(1)),
        'p4.bmp': bmp_with(40, width, height, 4, 0, palette(16), (), rows(4)),
        'p8_top_down.bmp': bmp_with(40, width, -height & 0xffffffff, 8, 0, palette(256), (),
                                    rows(8)),
        'rgb555.bmp': bmp_with(40, width, height, 16, 0, b'', (), rows(16)),
        'rgb565_bitfields.bmp': bmp_with(40, width, height, 16, 3, b''.join(
            u32(m) for m in masks565[:3]), (), rows(16)),
        'rgb24.bmp': bmp_with(40, width, height, 24, 0, b'', (), rows(24)),
        'xrgb32.bmp': bmp_with(40, width, height, 32, 0, b'', (), rows(32)),
        'argb32_v5.bmp': bmp_with(124, width, height, 32, 3, b'',
                                  (0xff0000, 0xff00, 0xff, 0xff000000), rows(32)),
        'rgb565_v4.bmp': bmp_with(108, width, height, 16, 3, b'', masks565, rows(16)),
        'os2_rgb24.bmp': bmp_with(12, width, height, 24, 0, b'', (), rows(24)),
        'os2_p8.bmp': bmp_with(12, width, height, 8, 0, b''.join(
            bytes([i, i, i]) for i in range(256)), (), rows(8)),
        # Runs, literal runs, a jump and the ends of line and picture.
        'rle8.bmp': bmp_with(40, width, height, 8, 1, palette(256), (),
                             b'\x03\x01\x00\x03\x02\x03\x04\x00\x00\x00\x00\x02\x01\x01'
                             b'\x02\x05\x00\x00\x00\x01'),
        'rle4.bmp': bmp_with(40, width, height, 4, 2, palette(16), (),
                             b'\x05\x12\x00\x00\x00\x03\x34\x50\x00\x00\x02\x67\x00\x01'),
    }
    for name, data in files.items():
        open(out('bmp_fuzz', name), 'wb').write(data)
    link(out('bmp_fuzz', 'argb32_v5.bmp'), out('image_chain_fuzz', 'argb32_v5.bmp'))


def tgas(out):
    width, height = 4, 3

    def tga(kind, depth, descriptor, data, mapped=False, ident=b'', footer=False):
        map_fields = (u16(0) + u16(16) + bytes([24])) if mapped else bytes(5)
        header = (bytes([len(ident), int(mapped), kind]) + map_fields + u16(0) * 2 + u16(width) +
                  u16(height) + bytes([depth, descriptor]))
        colour_map = bytes(range(48)) if mapped else b''
        tail = (bytes(8) + b'TRUEVISION-XFILE.\0') if footer else b''
        return header + ident + colour_map + data + tail

    pixels = lambda size: bytes((i * 11) & 0xff for i in range(width * height * size))
    # One run of the whole picture, and one raw packet each row.
    runs = lambda size: bytes([0x80 | (width * height - 1)]) + pixels(size)[:size]
    raw = lambda size: b''.join(bytes([width - 1]) + pixels(size)[:width * size]
                                for _ in range(height))
    files = {
        'rgb16_bottom_up.tga': tga(2, 16, 0x00, pixels(2)),
        'rgb24_top_down.tga': tga(2, 24, 0x20, pixels(3)),
        'rgb32_right_to_left.tga': tga(2, 32, 0x38, pixels(4)),
        'mapped24.tga': tga(1, 8, 0x20, bytes(i % 16 for i in range(width * height)), True),
        'rle_mapped.tga': tga(9, 8, 0x20, runs(1), True),
        'rle_rgb24_packets.tga': tga(10, 24, 0x20, raw(3)),
        'rle_rgb32_run.tga': tga(10, 32, 0x28, runs(4)),
        'rgb24_id_and_footer.tga': tga(2, 24, 0x20, pixels(3), ident=b'seed', footer=True),
    }
    for name, data in files.items():
        open(out('tga_fuzz', name), 'wb').write(data)
    link(out('tga_fuzz', 'rle_rgb32_run.tga'), out('image_chain_fuzz', 'rle_rgb32_run.tga'))


def ddss(out):
    width, height = 8, 8

    def dds(flags, pixel_flags, four_cc, bits, masks, mips, data):
        header = bytearray(124)
        for at, value in ((0, 124), (4, 0x1007 | flags), (8, height), (12, width), (24, mips),
                          (72, 32), (76, pixel_flags), (84, bits), (104, 0x1000)):
            struct.pack_into('<I', header, at, value)
        header[80:84] = four_cc
        for i, mask in enumerate(masks):
            struct.pack_into('<I', header, 88 + 4 * i, mask)
        return b'DDS ' + bytes(header) + data

    def levels(block_or_pixel, per_block, count):
        total, side = 0, width
        for _ in range(count):
            blocks = max(1, side // per_block) ** 2 if per_block > 1 else side * side
            total += blocks * block_or_pixel
            side = max(1, side // 2)
        return bytes((i * 7) & 0xff for i in range(total))

    files = {}
    for code, block in ((b'DXT1', 8), (b'DXT2', 16), (b'DXT3', 16), (b'DXT4', 16), (b'DXT5', 16)):
        files['%s.dds' % code.decode().lower()] = dds(0, 4, code, 0, (), 0, levels(block, 4, 1))
        files['%s_mipmaps.dds' % code.decode().lower()] = dds(0x20000, 4, code, 0, (), 4,
                                                               levels(block, 4, 4))
    for name, pixel_flags, bits, masks in (
            ('a8r8g8b8', 0x41, 32, (0xff0000, 0xff00, 0xff, 0xff000000)),
            ('x8r8g8b8', 0x40, 32, (0xff0000, 0xff00, 0xff, 0)),
            ('r8g8b8', 0x40, 24, (0xff0000, 0xff00, 0xff, 0)),
            ('r5g6b5', 0x40, 16, (0xf800, 0x7e0, 0x1f, 0)),
            ('a1r5g5b5', 0x41, 16, (0x7c00, 0x3e0, 0x1f, 0x8000)),
            ('a4r4g4b4', 0x41, 16, (0xf00, 0xf0, 0xf, 0xf000))):
        files[name + '.dds'] = dds(0, pixel_flags, bytes(4), bits, masks, 0,
                                   levels(bits // 8, 1, 1))
    for name, data in files.items():
        open(out('dds_fuzz', name), 'wb').write(data)
    link(out('dds_fuzz', 'dxt5_mipmaps.dds'), out('image_chain_fuzz', 'dxt5_mipmaps.dds'))


def link(source, target):
    if not os.path.exists(target):
        os.link(source, target)


def main(folder):
    def out(target, name):
        os.makedirs(os.path.join(folder, target), exist_ok=True)
        return os.path.join(folder, target, name)

    scratch = os.path.join(folder, '.scratch')
    os.makedirs(scratch, exist_ok=True)
    sounds(out)
    movies(out)
    jpegs(out, scratch)
    pngs(out)
    bmps(out)
    tgas(out)
    ddss(out)


if __name__ == '__main__':
    main(sys.argv[1])
