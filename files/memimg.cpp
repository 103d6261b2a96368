// Software images: creation, views and release of MEMIMG records and their shared body, the
// pixel formats of the pixel types, conversion of standard images into them (with the palette,
// the premultiplied alpha copy and the run-length transparency table), and rectangle copy and fill.
#include "files/memimg.h"

#include <array>
#include <cstring>

#include "files/color_convert.h"
#include "files/image_loader.h"
#include "system/math.h"
#include "system/tracked_memory.h"

namespace {

// A palette image uses one index byte per pixel, whatever its type. RGB565 with alpha takes four
// bytes: two of colour, then the alpha byte that PixelKind and FillPremultipliedAlpha read at
// offset 2, then a fourth byte. Any type not named here, CHANNEL16 among them, takes two.
int BytesPerPixel(int pixelType, int paletteFlag, int alphaFlag) {
  if (paletteFlag) return 1;
  switch (pixelType) {
    case MEMIMG_PIXEL_RGB565: return alphaFlag ? 4 : 2;
    case MEMIMG_PIXEL_XRGB8: return 4;
    case MEMIMG_PIXEL_CHANNEL8: return 1;
    default: return 2;
  }
}

// Frees the body and every buffer it owns.
void FreeBody(MEMIMGBody* body) {
  // Pixels handed in by the caller of CreateMEMIMG are left to that caller. Every other buffer
  // belongs to the body.
  if (body->pixels && !body->callerOwnsPixels) TrackedFree(body->pixels);
  TrackedFree(body->alpha);
  TrackedFree(body->transparencyTable);
  TrackedFree(body->palette);
  TrackedFree(body);
}

// Only CopyStandardImageToMEMIMG sets these flags again, and only when it copies an image of the
// target's whole size.
void InvalidateTables(MEMIMGBody* body) {
  body->premultipliedValid = 0;
  body->tableValid = 0;
}

// 0 transparent, 1 opaque, 2 partly transparent.
int PixelKind(const MEMIMGBody* body, const uint8_t* p) {
  // A palette image compares its index byte with transparentColor. An alpha image reads its alpha
  // byte (offset 3 for XRGB8, offset 2 for RGB565) and gives 2 for anything between 0 and 255.
  // Otherwise the pixel's bytes are read little-endian and compared whole with transparentColor,
  // so kind 2 comes only from alpha images.
  if (body->paletteFlag) return p[0] == body->transparentColor ? 0 : 1;
  if (body->alphaFlag) {
    uint8_t a = body->pixelType == MEMIMG_PIXEL_XRGB8 ? p[3] : p[2];
    return a == 0 ? 0 : a == 255 ? 1 : 2;
  }
  uint32_t code =
      body->pixelType == MEMIMG_PIXEL_XRGB8
          ? p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24)
          : p[0] | (uint32_t{p[1]} << 8);
  return code == body->transparentColor ? 0 : 1;
}

// Writes into the alpha buffer, which has the pixels' pitch, four bytes per pixel; only alpha
// images, whose pixels are four bytes, come here. Each product with alpha is shifted right by 8,
// so a channel of 255 at alpha 255 becomes 254.
void FillPremultipliedAlpha(MEMIMGBody* body) {
  for (int y = 0; y < body->height; ++y) {
    const uint8_t* p = body->pixels + static_cast<intptr_t>(y) * body->pitch;
    uint8_t* q = body->alpha + static_cast<intptr_t>(y) * body->pitch;
    for (int x = 0; x < body->width; ++x, p += 4, q += 4) {
      if (body->pixelType == MEMIMG_PIXEL_XRGB8) {
        uint32_t a = p[3];
        q[0] = static_cast<uint8_t>(p[0] * a >> 8);
        q[1] = static_cast<uint8_t>(p[1] * a >> 8);
        q[2] = static_cast<uint8_t>(p[2] * a >> 8);
        q[3] = static_cast<uint8_t>(a);
      } else {
        uint32_t c = p[0] | (uint32_t{p[1]} << 8);
        uint32_t a = p[2];
        // Each RGB565 field is scaled in place and masked back to its own width. For example,
        // 0xFFFF at alpha 128 gives red 15, green 31 and blue 15, which is 0x7BEF. Bytes 0 and 1
        // then hold that value, byte 2 holds alpha and byte 3 is zero.
        uint32_t scaled = ((((c & 0xF800) * a) & 0xF80000) | (((c & 0x7E0) * a) & 0x7E000) |
                           (((c & 0x1F) * a) & 0x1F00)) >>
                          8;
        uint32_t value = scaled | (a << 16);
        q[0] = static_cast<uint8_t>(value);
        q[1] = static_cast<uint8_t>(value >> 8);
        q[2] = static_cast<uint8_t>(value >> 16);
        q[3] = 0;
      }
    }
  }
}

// RGB565 entries take two bytes, low byte first (red 255, green 128, blue 64 gives 0xFC08), for
// 512 bytes in all. XRGB8 entries take four bytes (blue, green, red, 0), for 1024 in all. The same
// bytes are then copied to paletteCopy, the second half of the 2048-byte palette buffer.
void WritePalette(MEMIMGBody* body, const ColorFormat& source) {
  if (body->pixelType == MEMIMG_PIXEL_RGB565) {
    for (int i = 0; i < 256; ++i) {
      const ColorPaletteEntry& e = source.palette[i];
      uint32_t v = ((e.red & 0xF8u) << 8) | ((e.green & 0xFCu) << 3) | (e.blue >> 3);
      body->palette[2 * i] = static_cast<uint8_t>(v);
      body->palette[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    std::memcpy(body->paletteCopy, body->palette, 512);
  } else {
    for (int i = 0; i < 256; ++i) {
      const ColorPaletteEntry& e = source.palette[i];
      body->palette[4 * i] = e.blue;
      body->palette[4 * i + 1] = e.green;
      body->palette[4 * i + 2] = e.red;
      body->palette[4 * i + 3] = 0;
    }
    std::memcpy(body->paletteCopy, body->palette, 1024);
  }
}

}  // namespace

// The table is built once, on the first call. The odd entries are the palette forms: 8 bits per
// index, with the masks of their entries. The alpha mask of RGB565 with alpha, 0xFF0000, selects
// the third byte of its four-byte pixel.
const ColorFormat* GetMEMIMGColorFormat(int pixelType, int alphaFlag, int paletteFlag) {
  // Index: type * 4 + alpha * 2 + palette for types 0 and 1; 8 and 9 for types 2 and 3.
  static const std::array<ColorFormat, 10> formats = [] {
    std::array<ColorFormat, 10> f{};
    MakeColorFormatFromMasks(&f[0], 16, 0xF800, 0x7E0, 0x1F, 0);
    MakeColorFormatFromMasks(&f[1], 8, 0xF800, 0x7E0, 0x1F, 0);
    MakeColorFormatFromMasks(&f[2], 32, 0xF800, 0x7E0, 0x1F, 0xFF0000);
    MakeColorFormatFromMasks(&f[3], 8, 0xF800, 0x7E0, 0x1F, 0xFF0000);
    MakeColorFormatFromMasks(&f[4], 32, 0xFF0000, 0xFF00, 0xFF, 0);
    MakeColorFormatFromMasks(&f[5], 8, 0xFF0000, 0xFF00, 0xFF, 0);
    MakeColorFormatFromMasks(&f[6], 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
    MakeColorFormatFromMasks(&f[7], 8, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
    MakeColorFormatFromMasks(&f[8], 8, 0xFF, 0xFF, 0xFF, 0xFF);
    MakeColorFormatFromMasks(&f[9], 16, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
    return f;
  }();
  switch (pixelType) {
    case MEMIMG_PIXEL_RGB565:
    case MEMIMG_PIXEL_XRGB8:
      return &formats[pixelType * 4 + (alphaFlag ? 2 : 0) + (paletteFlag ? 1 : 0)];
    case MEMIMG_PIXEL_CHANNEL8: return &formats[8];
    case MEMIMG_PIXEL_CHANNEL16: return &formats[9];
    default: return nullptr;
  }
}

// A failure frees everything made for the record and leaves it without a body.
int CreateMEMIMG(MEMIMG* image, int width, int height, int pitch, uint32_t transparentColor,
                 int pixelType, int paletteFlag, int alphaFlag, int tablesFlag, void* pixelBuffer) {
  // A record still marked with the magic is refused, so a live image must go through ReleaseMEMIMG
  // first. A body already attached is reused, together with any palette, alpha buffer or table it
  // holds.
  if (image->magic == MEMIMG_MAGIC) return -1;
  if (width < 0 || height < 0 || pixelType < 0 || pixelType > 3) return -1;
  // Graphs are made here in software mode: no image of more pixels than a picture may have.
  if (!FitsImagePixels(width, height)) return -1;
  if (!image->body) {
    image->body =
        static_cast<MEMIMGBody*>(TrackedAllocZeroed(sizeof(MEMIMGBody), __FILE__, __LINE__));
    if (!image->body) return -1;
  }
  MEMIMGBody* body = image->body;
  auto fail = [&] {
    FreeBody(body);
    image->body = nullptr;
    return -1;
  };

  // Channel types have neither palette nor alpha, and a palette excludes alpha. Both flags are
  // then normalised to 0 or 1.
  if (pixelType == MEMIMG_PIXEL_CHANNEL8 || pixelType == MEMIMG_PIXEL_CHANNEL16) {
    paletteFlag = 0;
    alphaFlag = 0;
  } else if (paletteFlag) {
    alphaFlag = 0;
  }
  paletteFlag = paletteFlag ? 1 : 0;
  alphaFlag = alphaFlag ? 1 : 0;
  body->width = width;
  body->height = height;
  body->transparentColor = transparentColor;
  body->pixelType = pixelType;
  body->paletteFlag = paletteFlag;
  body->alphaFlag = alphaFlag;
  body->useCount = 1;
  body->premultipliedValid = 0;
  body->tableValid = 0;

  // The 2048 bytes are 1024 for the entries, then 1024 for their copy, which paletteCopy points
  // at.
  if (paletteFlag && !body->palette) {
    body->palette = static_cast<uint8_t*>(TrackedAllocZeroed(2048, __FILE__, __LINE__));
    if (!body->palette) return fail();
  }
  body->paletteCopy = body->palette ? body->palette + 1024 : nullptr;

  int bytes = BytesPerPixel(pixelType, paletteFlag, alphaFlag);
  int64_t rowBytes = static_cast<int64_t>(width) * bytes;
  // A negative pitch asks for the row length rounded up to a multiple of 16 bytes. For example,
  // width 10 of RGB565 gives 20 bytes, so the pitch is 32.
  int64_t rowPitch = pitch >= 0 ? pitch : (rowBytes + 15) & ~int64_t{15};
  // A given pitch shorter than a row would make rows overlap.
  if (rowPitch < rowBytes || rowPitch > INT32_MAX) return fail();
  // pitchExponent is k only when the pitch is exactly 2 to the k, where k is the least exponent
  // whose power is not below n. For 20 bytes k is 5 and the pitch is 32, so the exponent is 5.
  // Width 12 of XRGB8 gives 48 and k 6, but 64 is not 48, so -1. Width 0 also gives -1.
  int64_t n = pitch >= 0 ? pitch : rowBytes;
  int k = 0;
  while ((int64_t{1} << k) < n) ++k;
  body->pitch = static_cast<int32_t>(rowPitch);
  body->pitchExponent = (int64_t{1} << k) == rowPitch ? k : -1;
  body->format = GetMEMIMGColorFormat(pixelType, alphaFlag, paletteFlag);

  int64_t bufferBytes = rowPitch * height;
  // A caller's buffer is used as it stands and marked so that FreeBody never frees it. It must
  // hold pitch times height bytes.
  if (pixelBuffer) {
    body->pixels = static_cast<uint8_t*>(pixelBuffer);
    body->callerOwnsPixels = 1;
  } else {
    body->callerOwnsPixels = 0;
    body->pixels = static_cast<uint8_t*>(TrackedAllocZeroed(bufferBytes, __FILE__, __LINE__));
    if (!body->pixels) return fail();
  }
  // The alpha buffer has the pixels' size. The transparency table gets width + 5 bytes per row,
  // room for the longest row BuildMEMIMGTransparencyTable writes: one byte per pixel when every
  // run is one pixel long, plus the row's end byte. CHANNEL8 images get no table.
  if (tablesFlag) {
    if (alphaFlag && !body->alpha) {
      body->alpha = static_cast<uint8_t*>(TrackedAllocZeroed(bufferBytes, __FILE__, __LINE__));
      if (!body->alpha) return fail();
    }
    if (pixelType != MEMIMG_PIXEL_CHANNEL8 && !body->transparencyTable) {
      int64_t tableBytes = (static_cast<int64_t>(width) + 5) * height;
      body->transparencyTable =
          static_cast<uint8_t*>(TrackedAllocZeroed(tableBytes, __FILE__, __LINE__));
      if (!body->transparencyTable) return fail();
    }
  }
  // The magic is written last, so a failure never leaves a marked record.
  image->magic = MEMIMG_MAGIC;
  image->width = width;
  image->height = height;
  image->pixels = body->pixels;
  image->alpha = body->alpha;
  return 0;
}

// The record is zeroed first, so CreateMEMIMG sees no magic and no body. Pixel type -1 picks
// RGB565 for a 16-bit screen and XRGB8 for any other. The image gets no palette, alpha or tables,
// and its rows are rounded up to 16 bytes.
int CreateScreenMEMIMG(MEMIMG* image, int width, int height, int pixelType, int screenColorBits) {
  std::memset(image, 0, sizeof(*image));
  if (pixelType == -1) pixelType = screenColorBits == 16 ? MEMIMG_PIXEL_RGB565 : MEMIMG_PIXEL_XRGB8;
  return CreateMEMIMG(image, width, height, -1, 0, pixelType, 0, 0, 0, nullptr);
}

// The view shares the source's body and raises its use count by one, so each view needs its own
// ReleaseMEMIMG. x and y are taken within the source, which may itself be a view. The answer is 0
// either way; an invalid source or a rectangle outside it leaves view unchanged.
int MakeSubMEMIMG(MEMIMG* view, const MEMIMG* source, int x, int y, int width, int height) {
  if (!IsMEMIMGValid(source)) return 0;
  if (x < 0 || y < 0 || width < 0 || height < 0 ||
      static_cast<int64_t>(x) + width > source->width ||
      static_cast<int64_t>(y) + height > source->height)
    return 0;
  MEMIMGBody* body = source->body;
  intptr_t offset = static_cast<intptr_t>(y) * body->pitch +
                    static_cast<intptr_t>(x) * body->format->bytesPerPixel;
  view->magic = MEMIMG_MAGIC;
  view->width = width;
  view->height = height;
  view->pixels = source->pixels + offset;
  view->alpha = body->alpha ? source->alpha + offset : nullptr;
  view->body = body;
  ++body->useCount;
  return 0;
}

int IsMEMIMGValid(const MEMIMG* image) {
  return image->magic == MEMIMG_MAGIC && image->body != nullptr ? 1 : 0;
}

// Views and the image that made them can be released in any order. The body is freed by whichever
// release brings its count to zero. A record without the magic is left alone.
int ReleaseMEMIMG(MEMIMG* image) {
  if (image->magic != MEMIMG_MAGIC) return 0;
  MEMIMGBody* body = image->body;
  if (body && --body->useCount <= 0) FreeBody(body);
  image->body = nullptr;
  image->magic = 0;
  return 0;
}

// Each byte is one run: the kind in the top two bits and the length minus one in the low six, so a
// run covers at most 64 pixels. Every row ends with 0xC0, kind 3, which PixelKind never gives. For
// example, 70 opaque pixels then 3 transparent ones give 0x7F, 0x45, 0x02, 0xC0.
int BuildMEMIMGTransparencyTable(MEMIMGBody* body) {
  if (!body->transparencyTable) return -1;
  int bytes = body->format->bytesPerPixel;
  uint8_t* out = body->transparencyTable;
  for (int y = 0; y < body->height; ++y) {
    const uint8_t* p = body->pixels + static_cast<intptr_t>(y) * body->pitch;
    int x = 0;
    while (x < body->width) {
      int kind = PixelKind(body, p + static_cast<intptr_t>(x) * bytes);
      int run = 1;
      while (run < 64 && x + run < body->width &&
             PixelKind(body, p + static_cast<intptr_t>(x + run) * bytes) == kind)
        ++run;
      *out++ = static_cast<uint8_t>((kind << 6) | (run - 1));
      x += run;
    }
    *out++ = 0xC0;
  }
  return 0;
}

int CopyStandardImageToMEMIMG(const StandardImage* image, const StandardImage* alphaImage,
                              MEMIMG* target, int x, int y, int width, int height, int targetX,
                              int targetY, int colorKeyFlag) {
  // Any compressed source or compressed alpha image is refused.
  if (!IsMEMIMGValid(target) || image->format.compression != 0 ||
      (alphaImage && alphaImage->format.compression != 0))
    return -1;
  MEMIMGBody* body = target->body;
  RECT rect{x, y, x + width, y + height};
  // Channel images take the plain pixels, with no alpha image or colour key, and the copy's answer
  // is not checked.
  if (body->pixelType == MEMIMG_PIXEL_CHANNEL8 || body->pixelType == MEMIMG_PIXEL_CHANNEL16) {
    ConvertPixelRect(target->pixels, body->pitch, body->format, image->pixels, image->pitch,
                     &image->format, nullptr, 0, nullptr, targetX, targetY, &rect, 0, 0, 0, 0, 1, 1,
                     0, 0);
  } else {
    int result = ConvertPixelRect(
        target->pixels, body->pitch, body->format, image->pixels, image->pitch, &image->format,
        alphaImage ? alphaImage->pixels : nullptr, alphaImage ? alphaImage->pitch : 0,
        alphaImage ? &alphaImage->format : nullptr, targetX, targetY, &rect, 0, colorKeyFlag,
        body->transparentColor, 0, 0, 0, 0, 0);
    if (result < 0) return -1;
    // For a palette target without an alpha image, the copy's non-negative answer plus one becomes
    // paletteSize.
    if (!alphaImage && body->paletteFlag) body->paletteSize = result + 1;
  }
  if (body->paletteFlag && body->palette) WritePalette(body, image->format);
  InvalidateTables(body);
  // The tables are rebuilt only when the copied size equals the target's and the target is RGB565
  // or XRGB8 with a table; after any other copy they stay invalid. The premultiplied copy is made
  // only when there is an alpha buffer.
  bool whole = width == target->width && height == target->height;
  bool drawable = body->pixelType == MEMIMG_PIXEL_RGB565 || body->pixelType == MEMIMG_PIXEL_XRGB8;
  if (whole && drawable && body->transparencyTable) {
    body->tableValid = 1;
    if (body->alphaFlag && body->alpha) {
      body->premultipliedValid = 1;
      FillPremultipliedAlpha(body);
    }
    BuildMEMIMGTransparencyTable(body);
  }
  return 0;
}

// A null rect copies the whole source to x, y. The target's tables are marked invalid before the
// copy, whatever its answer, and that answer is returned as it stands. Both images are addressed
// through their own pixel pointers, so views are copied at their offsets.
int CopyMEMIMGRect(MEMIMG* target, const MEMIMG* source, const RECT* rect, int x, int y) {
  RECT whole{0, 0, source->width, source->height};
  const RECT* r = rect ? rect : &whole;
  InvalidateTables(target->body);
  return ConvertPixelRect(target->pixels, target->body->pitch, target->body->format, source->pixels,
                          source->body->pitch, source->body->format, nullptr, 0, nullptr, x, y, r,
                          0, 0, 0, 0, 0, 0, 0, 0);
}

// The pixels change under the tables, so both valid flags are cleared.
int SetMEMIMGRectPixels(MEMIMG* image, const RECT* rect, uint32_t value) {
  // The rectangle, or the whole image when rect is null, is clipped to the image. An empty result
  // writes nothing.
  RECT bounds{0, 0, image->width, image->height};
  RECT r = rect ? *rect : bounds;
  ClipRectToRect(&r, &bounds);
  if (r.right <= r.left || r.bottom <= r.top) return 0;
  MEMIMGBody* body = image->body;
  int bytes = body->format->bytesPerPixel;
  // Pixel sizes other than 1, 2 and 4 bytes write nothing.
  if (bytes != 1 && bytes != 2 && bytes != 4) return 0;
  InvalidateTables(body);
  for (int y = r.top; y < r.bottom; ++y) {
    uint8_t* p = image->pixels + static_cast<intptr_t>(y) * body->pitch +
                 static_cast<intptr_t>(r.left) * bytes;
    for (int x = r.left; x < r.right; ++x, p += bytes) {
      // value is written low byte first, using only as many bytes as a pixel has. For example,
      // 0x12345678 written into a two-byte pixel gives 0x78, 0x56.
      for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
    }
  }
  return 0;
}
