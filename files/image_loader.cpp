// The decoder chain and the image loaders: from a file or memory into a StandardImage, mirrored,
// as a DIB, or with its "_a" alpha image.
#include "files/image_loader.h"

#include <cstring>

#include "files/color_convert.h"
#include "files/dxt_decompress.h"
#include "files/win32_file.h"
#include "platform/win32/gdi_dib.h"
#include "system/text_helpers.h"
#include "system/tracked_memory.h"

// DecodeImageStream walks this array until the null, so a decoder placed before another gets the
// first claim on a file, and its refusal keeps every later decoder from reading that file.
const ImageDecodeFunc ImageDecoderTable[] = {
    DecodeBMPStream, DecodeJPEGStream, DecodePNGStream, DecodeBGRAStream,
    DecodeTGAStream, DecodeDDSStream,  nullptr,
};

// Zero-initialised: count 0 and every slot null, so only the built-in decoders run until a user
// fills it. DecodeImageStream caps count at kUserImageDecoderMax and passes over null slots.
UserImageDecoderList UserImageDecoderTable = {};

// Reads n items of one byte each, so the Read slot's answer is already a byte count. A zero or
// negative n returns 0 without calling the slot.
std::int64_t ReadStreamBytes(StreamRecord* stream, void* buffer, std::int64_t n) {
  if (n <= 0) return 0;
  return static_cast<std::int64_t>(
      stream->ops.read(buffer, 1, static_cast<std::size_t>(n), stream->handle));
}

// On success the stream is left at offset 0. If the seek back fails, the answer is -1 and the
// position may stay at the end.
std::int64_t MeasureStream(StreamRecord* stream) {
  if (stream->ops.seek(stream->handle, 0, 2) != 0) return -1;
  std::int64_t size = stream->ops.tell(stream->handle);
  if (stream->ops.seek(stream->handle, 0, 0) != 0) return -1;
  return size;
}

TrackedBuffer::~TrackedBuffer() { TrackedFree(bytes); }

// Any buffer held before is freed first, so a second Allocate replaces it instead of leaking it.
// On failure bytes is null.
bool TrackedBuffer::Allocate(std::int64_t size, bool zeroed) {
  TrackedFree(bytes);
  bytes = static_cast<std::uint8_t*>(zeroed ? TrackedAllocZeroed(size) : TrackedAlloc(size));
  return bytes != nullptr;
}

// Hands ownership to the caller, who must TrackedFree the buffer. With bytes now null, the
// destructor no longer frees it.
std::uint8_t* TrackedBuffer::Release() {
  std::uint8_t* out = bytes;
  bytes = nullptr;
  return out;
}

int DecodeImageStream(StreamRecord* stream, StandardImage* image) {
  *image = StandardImage{};
  // A decoder that took the file as its own ends the chain, with the image or with its refusal:
  // another decoder reading the same bytes some other way must not get round its checks. A
  // picture past the pixel bound is refused here too, whichever decoder (a user's) made it.
  auto attempt = [&](ImageDecodeFunc decoder) {
    // Every decoder starts from offset 0, whatever position the decoder before it left. The seek's
    // answer is not checked.
    stream->ops.seek(stream->handle, 0, 0);
    *image = StandardImage{};
    const int result = decoder(stream, image);
    if (result == 0 && !FitsImagePixels(image->width, image->height)) {
      ReleaseStandardImage(image);
      return kImageDecodeTooLarge;
    }
    // A positive answer counts as not this decoder's format (-1), so the chain goes on. Only 0 and
    // the refusals end it.
    return result == 0 || IsImageRefusal(result) ? result : -1;
  };
  // Capping the count at the ten slots means a larger count never reads past the array. A zero or
  // negative count runs no user decoder.
  const int userCount = UserImageDecoderTable.count < kUserImageDecoderMax
                            ? UserImageDecoderTable.count
                            : kUserImageDecoderMax;
  int result = -1;
  // Each loop stops at the first answer other than -1. So a user decoder that decodes or refuses a
  // file keeps the built-in decoders from trying it.
  for (int i = 0; i < userCount && result == -1; ++i)
    if (UserImageDecoderTable.decoders[i]) result = attempt(UserImageDecoderTable.decoders[i]);
  for (const ImageDecodeFunc* decoder = ImageDecoderTable; *decoder && result == -1; ++decoder)
    result = attempt(*decoder);
  // Decoders free what they allocated on every answer but 0, so clearing the image here leaks
  // nothing.
  if (result != 0) *image = StandardImage{};
  return result;
}

int LoadStandardImage(const char* path, const void* data, std::int32_t size, int fromMemory,
                      int makeDIB, int mirror, StandardImage* image, BITMAPINFO** info,
                      void** dibPixels) {
  StreamRecord stream{};
  if (fromMemory) {
    MemoryStreamRecord* memory = OpenMemoryStream(data, size);
    if (!memory) return -1;
    stream.ops = *GetMemoryStreamOps();
    stream.handle = reinterpret_cast<std::intptr_t>(memory);
  } else {
    FileHandle file = OpenStreamFile(path, 0, 1, 0);
    if (!file) return -1;
    stream.ops = *GetFileStreamOps();
    stream.handle = file;
  }
  StandardImage local{};
  const int decoded = DecodeImageStream(&stream, &local);
  // The stream is closed whatever the answer, since the decoded image owns its pixels and needs
  // nothing more from the stream. Closing a memory stream leaves the caller's data alone.
  stream.ops.close(stream.handle);
  if (decoded != 0) return decoded;

  // Mirroring copies the decompressed rows into a new buffer of the same format and pitch. On
  // success the old pixels are freed and replaced; on any failure the whole image is released and
  // -1 returned.
  if (mirror) {
    if (DecompressDXTStandardImage(&local) != 0) {
      ReleaseStandardImage(&local);
      return -1;
    }
    // Formed in 64 bits, so pitch times height cannot overflow an int32.
    const std::int64_t bytes = std::int64_t{local.pitch} * local.height;
    auto* mirrored = static_cast<std::uint8_t*>(TrackedAlloc(bytes));
    const RECT whole{0, 0, local.width, local.height};
    if (!mirrored || ConvertPixelRect(mirrored, local.pitch, &local.format, local.pixels,
                                      local.pitch, &local.format, nullptr, 0, nullptr, 0, 0, &whole,
                                      1, 0, 0, 0, 0, 0, 0, 0) < 0) {
      TrackedFree(mirrored);
      ReleaseStandardImage(&local);
      return -1;
    }
    TrackedFree(local.pixels);
    local.pixels = mirrored;
  }

  // With makeDIB the result goes only to *info and *dibPixels, and image is left as the caller
  // passed it. A negative answer from MakeDIBFromStandardImage frees both the image and the
  // header.
  if (makeDIB) {
    if (DecompressDXTStandardImage(&local) != 0) {
      ReleaseStandardImage(&local);
      return -1;
    }
    auto* bitmapInfo = static_cast<BITMAPINFO*>(
        TrackedAllocZeroed(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD)));
    if (!bitmapInfo) {
      ReleaseStandardImage(&local);
      return -1;
    }
    const int made = MakeDIBFromStandardImage(&local, bitmapInfo, dibPixels, 0, 0);
    if (made < 0) {
      ReleaseStandardImage(&local);
      TrackedFree(bitmapInfo);
      return -1;
    }
    // 1: the DIB has pixels of its own; 0: the image's pixels became the caller's.
    if (made == 1) ReleaseStandardImage(&local);
    *info = bitmapInfo;
    return 0;
  }
  *image = local;
  return 0;
}

int LoadStandardImagePlain(const char* path, const void* data, std::int32_t size, int fromMemory,
                           StandardImage* image, int mirror) {
  return LoadStandardImage(path, data, size, fromMemory, 0, mirror, image, nullptr, nullptr);
}

int LoadStandardImageWithAlpha(const char* path, const void* data, std::int32_t size,
                               int fromMemory, const void* alphaData, std::int32_t alphaSize,
                               int alphaMode, StandardImage* image, StandardImage* alphaImage,
                               int mirror) {
  const int loaded = LoadStandardImagePlain(path, data, size, fromMemory, image, mirror);
  // Any failure of the colour image other than a refusal comes back as -1.
  if (loaded != 0) return IsImageRefusal(loaded) ? loaded : -1;
  if (alphaMode == 0) {
    // A path shorter than kFilePathBufferSize makes MakeAlphaImageFileName write at most
    // kFilePathBufferSize + 2 bytes, which fits this buffer.
    char name[kFilePathBufferSize + 4];
    // A null or overlong path answers 1 (no alpha image). The colour image stays loaded in image,
    // and the caller must still release it.
    if (!path || std::strlen(path) >= kFilePathBufferSize) return 1;
    MakeAlphaImageFileName(path, name);
    // Any failure of the alpha image, a refusal included, becomes 1.
    return LoadStandardImagePlain(name, nullptr, 0, 0, alphaImage, mirror) == 0 ? 0 : 1;
  }
  if (alphaMode == 1)
    return LoadStandardImagePlain(nullptr, alphaData, alphaSize, 1, alphaImage, mirror) == 0 ? 0
                                                                                             : 1;
  // Any other alpha mode means no alpha image.
  return 1;
}

int MakeAlphaImageFileName(const char* sourceName, char* nameOut) {
  const int kind = GetCodePageKind();
  // The extension's dot is searched in the last component only, so a dot in a folder name
  // ("dir.v2\image") is never taken for it.
  const char* dot = nullptr;
  for (const char* p = sourceName; *p;) {
    // A lead byte of the current code page is skipped together with its trail byte, so a trail
    // byte equal to '.', '\' or '/' is not taken for one. A lead byte at the very end is read as a
    // single byte.
    if (IsLeadByteForCodePage(p, kind) && p[1]) {
      p += 2;
      continue;
    }
    if (*p == '.') dot = p;
    // A separator clears the dot found so far, so "dir.v2\image" has no extension and becomes
    // "dir.v2\image_a".
    if (*p == '\\' || *p == '/') dot = nullptr;
    ++p;
  }
  // For "image/txt.bmp" the dot is at offset 9. The result is the first 9 bytes, then "_a", then
  // ".bmp", whose terminator strcpy copies.
  const std::size_t stem =
      dot ? static_cast<std::size_t>(dot - sourceName) : std::strlen(sourceName);
  std::memcpy(nameOut, sourceName, stem);
  std::memcpy(nameOut + stem, "_a", 2);
  std::strcpy(nameOut + stem + 2, sourceName + stem);
  return 0;
}
