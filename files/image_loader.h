// Image loading: the chain of image decoders that turns a stream into a StandardImage, the loaders
// that read from a file or from memory (with mirroring, a DIB, or an "_a" alpha image beside), and
// the decoders themselves.
#pragma once

#include <cstdint>

#include "files/color_format.h"
#include "files/file_table.h"

struct BITMAPINFO;

// A decoder reads the stream from its start into a zeroed image: 0 when it recognised and decoded
// the data (the image then owns tracked pixels), -1 when the data is not of its format, or one of
// the refusals below when it is; on every answer but 0 it has freed what it allocated. It never
// closes the stream.
using ImageDecodeFunc = int (*)(StreamRecord* stream, StandardImage* image);
// Refusals of a file the decoder knows for its own. No other decoder, and no other way of reading
// files (a movie), is tried after one: each would read the same bytes without the decoder's
// checks. Too large: a picture of more pixels than kImagePixelsMax, or with a side longer than its
// format takes. Damaged: anything else that stops it (cut short, inconsistent, larger than its
// data).
constexpr int kImageDecodeTooLarge = -2;
constexpr int kImageDecodeDamaged = -3;
// True for an answer that ends the decoder chain without an image.
inline bool IsImageRefusal(int result) { return result < -1; }

// The built-in decoders in the order they are tried, ended by null.
extern const ImageDecodeFunc ImageDecoderTable[];

// Decoders of the engine's user, tried before the built-in ones.
constexpr int kUserImageDecoderMax = 10;
struct UserImageDecoderList {
  ImageDecodeFunc decoders[kUserImageDecoderMax];
  int count;
};
extern UserImageDecoderList UserImageDecoderTable;

// Pictures of more pixels than this (4096 x 4096) are refused by every decoder from their headers,
// whatever their bits per pixel or compression, so that a small damaged file cannot claim
// gigabytes: each becomes a graph of 32 bits a pixel (64 MiB at the bound). BMP, BGRA, DDS and PNG
// pictures may have them in any shape (a PNG's rows are bounded too, by what libpng keeps of
// them); a JPEG's sides end at 65,500 pixels (libjpeg's limit) and a TGA's at 8192. The decoder
// chain, DXT decompression, graph textures and software images check it again.
constexpr std::int64_t kImagePixelsMax = 4096 * 4096;
// True when a picture of width x height pixels is within that bound; the product is formed only
// once it cannot overflow.
inline bool FitsImagePixels(std::int64_t width, std::int64_t height) {
  return width >= 0 && height >= 0 && width <= kImagePixelsMax && height <= kImagePixelsMax &&
         width * height <= kImagePixelsMax;
}

// 0, -1 when no decoder knows the data, or the refusal of the first decoder that knew it.
int DecodeImageStream(StreamRecord* stream, StandardImage* image);

// Reads from size bytes at data (fromMemory 1) or from the file path. With makeDIB the image
// goes to *info (a tracked BITMAPINFO with room for 256 colours) and *dibPixels instead of image.
// 0, -1, or the decoders' refusal.
int LoadStandardImage(const char* path, const void* data, std::int32_t size, int fromMemory,
                      int makeDIB, int mirror, StandardImage* image, BITMAPINFO** info,
                      void** dibPixels);
int LoadStandardImagePlain(const char* path, const void* data, std::int32_t size, int fromMemory,
                           StandardImage* image, int mirror);
// -1 when the colour image fails (the decoders' refusal when one refused it), 1 when there is no
// alpha image, 0 when both were loaded. Alpha mode 0 reads the file named by
// MakeAlphaImageFileName(path), 1 alphaSize bytes at alphaData.
int LoadStandardImageWithAlpha(const char* path, const void* data, std::int32_t size,
                               int fromMemory, const void* alphaData, std::int32_t alphaSize,
                               int alphaMode, StandardImage* image, StandardImage* alphaImage,
                               int mirror);
// "image/txt.bmp" gives "image/txt_a.bmp"; a name without extension gets "_a" at its end. The
// name out needs the source's length + 3 bytes.
int MakeAlphaImageFileName(const char* sourceName, char* nameOut);

// A JPEG of more scans than this is refused as damaged before the first scan past it is run. Each
// scan is a pass over every block of its components however few bytes it holds, while genuine
// encoders write a few (libjpeg's progression: 10 for colour, 6 for grey) and the most searching
// (mozjpeg) pick theirs from 64 candidates.
constexpr int kJPEGScanMax = 64;

int DecodeBMPStream(StreamRecord* stream, StandardImage* image);
int DecodeJPEGStream(StreamRecord* stream, StandardImage* image);
int DecodePNGStream(StreamRecord* stream, StandardImage* image);
int DecodeBGRAStream(StreamRecord* stream, StandardImage* image);
int DecodeTGAStream(StreamRecord* stream, StandardImage* image);
int DecodeDDSStream(StreamRecord* stream, StandardImage* image);

// Helpers the decoders share.
// Reads up to n bytes through the stream's Read slot; returns the bytes read.
std::int64_t ReadStreamBytes(StreamRecord* stream, void* buffer, std::int64_t n);
// The stream's size (seek to the end, tell, back to the start), or -1.
std::int64_t MeasureStream(StreamRecord* stream);
// A tracked buffer freed on every path that does not hand it on (not for functions that jump).
struct TrackedBuffer {
  std::uint8_t* bytes = nullptr;
  TrackedBuffer() = default;
  TrackedBuffer(const TrackedBuffer&) = delete;
  TrackedBuffer& operator=(const TrackedBuffer&) = delete;
  ~TrackedBuffer();
  bool Allocate(std::int64_t size, bool zeroed);
  std::uint8_t* Release();
};
