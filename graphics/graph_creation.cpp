// How graphs come into being: from image files (whole or cut into equal pieces), from images in
// memory, empty, or as a rectangle of another graph; the movie graph made for a file that no
// image decoder accepts (a picture one of them refused is not one); and the reload that puts
// every graph's pixels back after the device was made again.
#include <algorithm>
#include <string>

#include "files/color_convert.h"
#include "files/file_table.h"
#include "files/image_loader.h"
#include "files/win32_file.h"
#include "graphics/draw_settings.h"
#include "graphics/font_system.h"
#include "graphics/graph_handle.h"
#include "graphics/graph_record.h"
#include "graphics/graphics_public.h"
#include "graphics/graphics_state.h"
#include "graphics/model_system.h"
#include "graphics/screen_mode.h"
#include "media/movie.h"
#include "system/host_call_table.h"
#include "system/log.h"

namespace {

// A loaded colour image with its optional alpha image, released on every path.
struct ImagePair {
  StandardImage image{};
  StandardImage alpha{};
  bool loaded = false;
  bool hasAlpha = false;
  bool refused = false;  // the last load was refused by a decoder that knew the file
  ImagePair() = default;
  ImagePair(const ImagePair&) = delete;
  ImagePair& operator=(const ImagePair&) = delete;
  ~ImagePair() { Release(); }
  // Release runs first, so a pair that is reused (as in ReloadGraphsFromFiles) frees the previous
  // file's images before the loader writes new ones into the same fields.
  bool LoadFile(const char* path, int mirror) {
    Release();
    return Take(
        LoadStandardImageWithAlpha(path, nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, mirror));
  }
  bool LoadMemory(const void* data, int size, const void* alphaData, int alphaSize, int mirror) {
    Release();
    // A memory load passes no path, gives 1 as the colour source mode, and gives 1 as the alpha
    // source mode when alpha data is given, otherwise 2.
    return Take(LoadStandardImageWithAlpha(nullptr, data, size, 1, alphaData, alphaSize,
                                           alphaData != nullptr ? 1 : 2, &image, &alpha, mirror));
  }
  // What LoadStandardImageWithAlpha answered.
  bool Take(int result) {
    // Result 0 means colour plus alpha and 1 means colour only; any other value fails, and refused
    // records whether IsImageRefusal counts that value as a refusal. For example, result 1 gives
    // loaded true and hasAlpha false, so Alpha() is null.
    loaded = result == 0 || result == 1;
    hasAlpha = result == 0;
    refused = IsImageRefusal(result);
    return loaded;
  }
  // A null answer tells the graph creators that there is no separate alpha image.
  const StandardImage* Alpha() const { return hasAlpha ? &alpha : nullptr; }
  // Release also clears refused, so after each load the flag speaks only of that load.
  void Release() {
    if (loaded) ReleaseStandardImage(&image);
    if (hasAlpha) ReleaseStandardImage(&alpha);
    image = StandardImage{};
    alpha = StandardImage{};
    loaded = false;
    hasAlpha = false;
    refused = false;
  }
};

// An image carries its own alpha when its colour format gives alpha a nonzero bit width or mask.
bool HasAlphaBits(const StandardImage* image) {
  return image->format.alphaWidth != 0 || image->format.alphaMask != 0;
}

// Mirrors both images on construction when asked and mirrors them back on destruction.
struct MirrorScope {
  StandardImage* image;
  StandardImage* alpha;
  bool active;
  // The images are flipped in place, and a second flip undoes the first. That is why the
  // destructor makes the same calls: the data is back as it was when the scope ends, even on an
  // early return.
  MirrorScope(StandardImage* colour, StandardImage* alphaImage, bool on)
      : image(colour), alpha(alphaImage), active(on) {
    if (!active) return;
    MirrorStandardImage(image);
    if (alpha != nullptr) MirrorStandardImage(alpha);
  }
  ~MirrorScope() {
    if (!active) return;
    MirrorStandardImage(image);
    if (alpha != nullptr) MirrorStandardImage(alpha);
  }
};

// The transparent colour of this creation from the top-left pixel when that switch is on; the
// setting comes back afterwards.
struct TopLeftTransparentScope {
  uint32_t saved;
  bool active;
  // Only a non-empty, uncompressed image can be sampled. The key is the RGB of pixel (0,0), with
  // its alpha masked off.
  explicit TopLeftTransparentScope(const StandardImage* image) {
    DrawSettings* settings = GetDrawSettings();
    // The setting is saved every time but written back only when this scope changed it.
    saved = settings->transparentColor;
    active = settings->transparentColorFromTopLeft != 0 && image->width > 0 && image->height > 0 &&
             image->format.compression == 0;
    if (active) settings->transparentColor = GetStandardImagePixelARGB(image, 0, 0) & 0xFFFFFF;
  }
  ~TopLeftTransparentScope() {
    if (active) GetDrawSettings()->transparentColor = saved;
  }
};

// An A8R8G8B8 copy in which pixels of the transparent colour have alpha 0 and take the colour of
// an opaque neighbour, so that filtering next to them does not bleed the transparent colour in.
bool MakeTransparentToAlphaCopy(const StandardImage* image, StandardImage* copy) {
  // Compressed pixels are not read one by one here, so false makes the caller go on with the
  // original image.
  if (image->format.compression != 0) return false;
  // A nonzero answer means no copy was made, and the caller keeps the unconverted image.
  if (CreateARGB8StandardImage(image->width, image->height, copy) != 0) return false;
  const uint32_t key = GetDrawSettings()->transparentColor & 0xFFFFFF;
  // When the image has no alpha bits of its own, every pixel that is not the key is written fully
  // opaque.
  const bool ownAlpha = HasAlphaBits(image);
  auto at = [&](int x, int y) {
    return reinterpret_cast<uint32_t*>(copy->pixels + static_cast<intptr_t>(y) * copy->pitch) + x;
  };
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const uint32_t argb = GetStandardImagePixelARGB(image, x, y);
      const uint32_t rgb = argb & 0xFFFFFF;
      // For example, with key 0xFF00FF, pixel 0xFFFF00FF becomes 0x00FF00FF. Pixel 0x80123456
      // keeps its 0x80 alpha only when the image has alpha bits; otherwise it becomes 0xFF123456.
      const uint32_t alpha = rgb == key ? 0u : ownAlpha ? (argb >> 24) : 255u;
      *at(x, y) = (alpha << 24) | rgb;
    }
  }
  // Second pass over the left, upper, right and lower neighbours.
  constexpr int kSteps[4][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const uint32_t rgb = GetStandardImagePixelARGB(image, x, y) & 0xFFFFFF;
      // Only non-key pixels give their colour. Each neighbour that has the key gets the giver's
      // RGB with a zero top byte, so it stays fully transparent. Neighbours are tested against the
      // source image, so a recoloured pixel never gives its colour on. When several pixels give to
      // one neighbour, the last in row order wins: a key pixel between red on its left and blue on
      // its right ends up blue.
      if (rgb == key) continue;
      for (const auto& step : kSteps) {
        const int nx = x + step[0];
        const int ny = y + step[1];
        if (nx < 0 || ny < 0 || nx >= image->width || ny >= image->height) continue;
        if ((GetStandardImagePixelARGB(image, nx, ny) & 0xFFFFFF) == key) *at(nx, ny) = rgb;
      }
    }
  }
  return true;
}

// Saves the create-graph settings that the movie graph changes, and puts them back.
struct MovieSettingsScope {
  int32_t colorBits;
  int32_t drawValid;
  int32_t alphaTest;
  int32_t staging;
  int32_t creationFlag;
  int hardware;
  MovieSettingsScope() {
    const DrawSettings* settings = GetDrawSettings();
    colorBits = settings->createGraphColorBits;
    drawValid = settings->createDrawValidGraph;
    alphaTest = settings->useAlphaTestFormat;
    staging = settings->useSystemMemoryStaging;
    creationFlag = settings->movieGraphCreationFlag;
    hardware = GetUseHardwareGraphics();
  }
  ~MovieSettingsScope() {
    DrawSettings* settings = GetDrawSettings();
    settings->createGraphColorBits = colorBits;
    settings->createDrawValidGraph = drawValid;
    settings->useAlphaTestFormat = alphaTest;
    settings->useSystemMemoryStaging = staging;
    settings->movieGraphCreationFlag = creationFlag;
    SetUseHardwareGraphics(hardware);
  }
};

void LogGraphFileLoadFailure(const char* path) {
  // The buffer leaves 128 bytes beyond the longest path for the message text.
  char line[kFilePathBufferSize + 128];
  FormatText(line, sizeof line, "右記のグラフィックファイルのロードに失敗しました：%s \n", path);
  LogWriteText(line);
}

// This is the frame callback registered in MakeMovieGraph; it receives the graph handle given at
// registration.
int UpdateMovieGraph(MovieRecord* movie, int graph) {
  return UpdateGraphFromMovieFrame(movie, graph);
}

// The movie is opened first, both to learn its frame size and to fail before any graph handle
// exists.
int MakeMovieGraph(const char* path, int movieOption) {
  MovieSettingsScope saved;
  int width = 0;
  int height = 0;
  const int movie = OpenMovie(path, &width, &height, movieOption);
  if (movie == -1) {
    LogGraphFileLoadFailure(path);
    return -1;
  }
  DrawSettings* settings = GetDrawSettings();
  const int bits = GetScreenColorBitDepth();
  // A screen depth of 0 falls back to 16 bits.
  settings->createGraphColorBits = bits != 0 ? bits : 16;
  settings->createDrawValidGraph = 1;
  // The switch is set once and never cleared, so from now on every graph prefers one texture per
  // axis (see ComputeTextureTileSizes).
  SetOneTextureSwitch();
  settings->useAlphaTestFormat = 0;
  settings->useSystemMemoryStaging = 1;
  settings->movieGraphCreationFlag = 1;
  const int graph = AllocateGraphHandle();
  // When BuildGraphImageRecord fails it deletes the handle itself, so only the movie is released
  // here.
  if (BuildGraphImageRecord(graph, width, height, 0, 0, 0, -1) != 0) {
    LogPrintf("右記のグラフィックファイルの格納用グラフィック領域の作成に失敗しました：%s", path);
    DeleteMovieHandle(movie);
    return -1;
  }
  // The graph record holds the movie handle, and the callback below links the movie back to the
  // graph.
  GetGraphRecord(graph)->movie = movie;
  SetMovieFrameCallback(movie, UpdateMovieGraph, graph);
  return graph;
}

}  // namespace

// A notUsed of 0 is passed on as 1 and any other value as 0, with no mirroring and movie option 0.
int LoadGraphFile(const char* path, int notUsed) {
  return LoadGraphFileCore(path, notUsed == 0, 0, 0);
}

int LoadDividedGraphFile(const char* path, int count, int across, int down, int pieceWidth,
                         int pieceHeight, int* handles, int notUsed) {
  return LoadDividedGraphFileCore(path, count, across, down, pieceWidth, pieceHeight, handles,
                                  notUsed == 0, 0);
}

// The order is: image decoders; a refusal ends the attempt; the file must exist; only then is the
// file opened as a movie.
int LoadGraphFileCore(const char* path, int notUsed, int mirror, int movieOption) {
  if (!GraphicsCore().initialised || path == nullptr) return -1;
  hostCallTable.waitWhileWindowInactive();
  ImagePair pair;
  if (pair.LoadFile(path, mirror ? 1 : 0)) {
    const int graph = CreateGraphFromImage(&pair.image, pair.Alpha(), notUsed, mirror, 0);
    if (graph != -1) {
      // The path and the mirror bit in reloadFlags are what ReloadGraphsFromFiles reads to decode
      // the file again after the device is remade.
      SetGraphFileNameRecord(graph, path, -1);
      GetGraphRecord(graph)->reloadFlags = mirror ? 1 : 0;
    }
    return graph;
  }
  // A picture an image decoder refused is not handed to the movie decoders, which would read it
  // without that decoder's checks.
  if (pair.refused) {
    LogGraphFileLoadFailure(path);
    return -1;
  }
  // The file is opened only to learn that it exists, and is closed at once; the movie code opens
  // the file by its path.
  const FileHandle file = fileFunctionTable.open(path, 0, 1, 0);
  if (file == 0) {
    LogPrintf("グラフィックファイル %s がありません", path);
    return -1;
  }
  fileFunctionTable.close(file);
  return MakeMovieGraph(path, movieOption);
}

int LoadDividedGraphFileCore(const char* path, int count, int across, int down, int width,
                             int height, int* handles, int notUsed, int mirror) {
  // Unlike LoadGraphFileCore, this checks neither initialisation nor a movie fallback. A failed
  // decode logs and returns -1 with handles untouched.
  if (path == nullptr) return -1;
  hostCallTable.waitWhileWindowInactive();
  ImagePair pair;
  if (!pair.LoadFile(path, mirror ? 1 : 0)) {
    LogPrintf("右記のグラフィックファイルのロードに失敗しました：%s", path);
    return -1;
  }
  const int result = CreateDivGraphFromGraphImage(&pair.image, pair.Alpha(), count, across, down,
                                                  width, height, handles, notUsed, mirror, 0);
  if (result == 0) {
    // Every piece records the file, so each can be reloaded. Its fileX and fileY were already
    // offset by DeriveGraph.
    for (int i = 0; i < count; ++i) {
      SetGraphFileNameRecord(handles[i], path, -1);
      GetGraphRecord(handles[i])->reloadFlags = mirror ? 1 : 0;
    }
  }
  return result;
}

int CreateDivGraphFromGraphImage(const StandardImage* image, const StandardImage* alphaImage,
                                 int count, int across, int down, int width, int height,
                                 int* handles, int notUsed, int mirror, int mirrorEnable) {
  // A negative count is rejected before anything is written to handles.
  if (handles == nullptr || count < 0) return -1;
  // More pieces than cells would leave handles unset: every entry says so instead.
  if (across < 1 || down < 1 || count > across * down || width < 1 || height < 1) {
    std::fill(handles, handles + count, -1);
    LogWriteText("グラフィックの分割に失敗しました in CreateDivGraphFromGraphImage\n");
    return -1;
  }
  // The whole image first becomes one graph. The pieces share its image record through the
  // reference count taken in FillDerivedGraphRecord, so deleting the whole graph at the end leaves
  // the pieces drawable.
  const int whole = CreateGraphFromImage(image, alphaImage, notUsed, mirror, mirrorEnable);
  if (whole == -1) {
    std::fill(handles, handles + count, -1);
    return -1;
  }
  const bool mirrored = mirror == 1;
  int made = 0;
  for (int row = 0; row < down && made < count; ++row) {
    // Mirrored pieces are taken right to left in each row, to match the flipped pixels. With
    // across 3 and width 32, x runs 64, 32, 0.
    int x = mirrored ? (across - 1) * width : 0;
    for (int column = 0; column < across && made < count; ++column) {
      const int piece = DeriveGraph(x, row * height, width, height, whole);
      if (piece == -1) {
        LogWriteText("グラフィックの分割に失敗しました in CreateDivGraphFromGraphImage\n");
        // On a failed piece, the pieces already made and the whole graph are deleted, and every
        // entry is set to -1, so the caller never receives a partial set.
        for (int i = 0; i < made; ++i) DeleteGraphHandle(handles[i]);
        std::fill(handles, handles + count, -1);
        DeleteGraphHandle(whole);
        return -1;
      }
      handles[made++] = piece;
      x += mirrored ? -width : width;
    }
  }
  DeleteGraphHandle(whole);
  return 0;
}

int CreateGraphFromImage(const StandardImage* image, const StandardImage* alphaImage, int notUsed,
                         int mirror, int mirrorEnable) {
  if (image == nullptr) return -1;
  const DrawSettings* settings = GetDrawSettings();
  // Format updates are made on local copies of the image descriptions, so the caller's format
  // fields stay unchanged.
  StandardImage colour = *image;
  StandardImage alpha = alphaImage != nullptr ? *alphaImage : StandardImage{};
  StandardImage* alphaUsed = alphaImage != nullptr ? &alpha : nullptr;
  ImagePair converted;
  // When transparentToAlpha is on and the transparent colour is in use, the colour image is
  // replaced by the alpha-keyed copy. The converted pair owns that copy and releases it when this
  // function returns.
  if (settings->transparentToAlpha && !settings->noTransparentColor &&
      MakeTransparentToAlphaCopy(image, &converted.image)) {
    // loaded is set by hand because no loader ran; it makes the destructor release the copy.
    converted.loaded = true;
    colour = converted.image;
  }
  UpdateColorFormatNoneMask(&colour.format);
  if (alphaUsed != nullptr) UpdateColorFormatNoneMask(&alpha.format);
  // The key is sampled before MirrorScope flips the pixels, so it comes from the unflipped
  // top-left. Destruction runs in reverse: the flip is undone first, then the transparent-colour
  // setting is restored.
  TopLeftTransparentScope topLeft(&colour);
  MirrorScope mirrored(&colour, alphaUsed, mirror == 1 && mirrorEnable == 1);
  const int graph = CreateGraphForImage(&colour, alphaUsed, notUsed);
  if (graph == -1) return -1;
  // If the transfer fails, the new handle is deleted so that no blank graph is left behind.
  if (TransferImageToGraph(nullptr, &colour, alphaUsed, 0, 0, graph, 0) != 0) {
    DeleteGraphHandle(graph);
    return -1;
  }
  return graph;
}

// The third parameter is ignored.
int CreateGraphForImage(const StandardImage* image, const StandardImage* alphaImage, int) {
  if (!GraphicsCore().initialised || image == nullptr) return -1;
  hostCallTable.waitWhileWindowInactive();
  if (image->width < 1 || image->height < 1) return -1;
  if (alphaImage != nullptr &&
      (alphaImage->width != image->width || alphaImage->height != image->height))
    return -1;
  const int graph = AllocateGraphHandle();
  const bool alpha = HasAlphaBits(image) || alphaImage != nullptr;
  // A palette is used only for 1-byte pixels with no alpha in the image or beside it.
  const bool palette =
      image->format.bytesPerPixel == 1 && !HasAlphaBits(image) && alphaImage == nullptr;
  // A mip count of 0 is passed on as -1, meaning no count was given. If the build fails,
  // BuildGraphImageRecord has already deleted the handle.
  if (BuildGraphImageRecord(graph, image->width, image->height, alpha ? 1 : 0, palette ? 1 : 0,
                            image->format.compression,
                            image->mipLevelCount == 0 ? -1 : image->mipLevelCount) != 0)
    return -1;
  return graph;
}

// This refills an existing graph of exactly the image's size. No handle is made, and no
// transparent-to-alpha copy is built, unlike CreateGraphFromImage.
int RefillGraphFromImage(const StandardImage* image, const StandardImage* alphaImage, int graph,
                         int, int mirror, int mirrorEnable) {
  const GraphRecord* record = GetGraphRecord(graph);
  if (record == nullptr || image == nullptr) return -1;
  if (record->width != image->width || record->height != image->height) return -1;
  if (alphaImage != nullptr &&
      (alphaImage->width != image->width || alphaImage->height != image->height))
    return -1;
  StandardImage colour = *image;
  StandardImage alpha = alphaImage != nullptr ? *alphaImage : StandardImage{};
  StandardImage* alphaUsed = alphaImage != nullptr ? &alpha : nullptr;
  TopLeftTransparentScope topLeft(&colour);
  MirrorScope mirrored(&colour, alphaUsed, mirror == 1 && mirrorEnable == 1);
  return TransferImageToGraph(nullptr, &colour, alphaUsed, 0, 0, graph, 0);
}

int RefillGraphFromSingleImage(const StandardImage* image, int graph) {
  return RefillGraphFromImage(image, nullptr, graph, 0, 0, 0);
}

int CreateGraphFromMemoryImage(const void* image, int imageSize, const void* alphaImage,
                               int alphaImageSize, int textureFlag, int reverse) {
  ImagePair pair;
  if (image == nullptr ||
      !pair.LoadMemory(image, imageSize, alphaImage, alphaImageSize, reverse ? 1 : 0))
    return -1;
  // textureFlag goes in as the notUsed argument, and reverse serves both as the loader's mirror
  // flag and as the mirror value.
  return CreateGraphFromImage(&pair.image, pair.Alpha(), textureFlag, reverse, 0);
}

int RefillGraphFromMemoryImage(const void* image, int imageSize, int graph, const void* alphaImage,
                               int alphaImageSize, int notUsed, int mirror) {
  ImagePair pair;
  if (image == nullptr ||
      !pair.LoadMemory(image, imageSize, alphaImage, alphaImageSize, mirror ? 1 : 0))
    return -1;
  return RefillGraphFromImage(&pair.image, pair.Alpha(), graph, notUsed, mirror, 0);
}

int MakeEmptyGraph(int width, int height) {
  if (!GraphicsCore().initialised || width < 1 || height < 1) return -1;
  hostCallTable.waitWhileWindowInactive();
  const int graph = AllocateGraphHandle();
  // Whether an empty graph has alpha is decided by the emptyGraphAlpha setting alone.
  if (BuildGraphImageRecord(graph, width, height, GetDrawSettings()->emptyGraphAlpha ? 1 : 0, 0, 0,
                            -1) != 0)
    return -1;
  return graph;
}

int DeriveGraph(int x, int y, int width, int height, int sourceGraph) {
  // While drawSuppression is set, the answer is 0 and no handle is allocated.
  if (GetDrawSettings()->drawSuppression) return 0;
  const GraphRecord* source = GetGraphRecord(sourceGraph);
  if (source == nullptr) return -1;
  if (x < 0 || y < 0 || x >= source->width || y >= source->height) return -1;
  // A graph of no pixels would have no draw tiles and an undefined diagonal.
  if (width < 1 || height < 1) return -1;
  // The rectangle is clipped to the source. With source width 100, x 90 and width 32, the width
  // becomes 10.
  width = std::min(width, source->width - x);
  height = std::min(height, source->height - y);
  const int graph = AllocateGraphHandle();
  if (FillDerivedGraphRecord(graph, sourceGraph, x, y, width, height) != 0) {
    DeleteGraphHandle(graph);
    return -1;
  }
  return graph;
}

int FillDerivedGraphRecord(int graph, int sourceGraph, int x, int y, int width, int height) {
  GraphRecord* record = GetGraphRecord(graph);
  const GraphRecord* source = GetGraphRecord(sourceGraph);
  if (record == nullptr || source == nullptr || source->image == nullptr) return -1;
  // The derived graph shares the source's image record and file name. Each gains one reference, so
  // either graph can be deleted while the other stays valid.
  record->image = source->image;
  ++record->image->referenceCount;
  record->fileName = source->fileName;
  if (record->fileName != nullptr) ++record->fileName->referenceCount;
  // The offsets add up, so a rectangle of a rectangle still names the right area of the file for
  // reload and for drawing.
  record->fileX = source->fileX + x;
  record->fileY = source->fileY + y;
  record->reloadFlags = source->reloadFlags;
  record->x = source->x + x;
  record->y = source->y + y;
  record->width = width;
  record->height = height;
  // A rectangle that covers no texture tile leaves a graph that draws nothing.
  BuildGraphTileList(graph);
  return 0;
}

int HasGraphReloadCallback() { return GetDrawSettings()->graphReloadCallback != nullptr ? 1 : 0; }

// Pixels come back either through the user's callback or from the files. Model textures and fonts
// are restored after either.
int RunGraphReloadCallback() {
  const GraphReloadCallback callback = GetDrawSettings()->graphReloadCallback;
  if (callback != nullptr)
    callback();
  else
    ReloadGraphsFromFiles();
  RestoreModelTextures();
  RecreateAllFonts();
  return 0;
}

int ReloadGraphsFromFiles() {
  LogWriteText("グラフィックを復帰します\n");
  // Every slot below the high mark is visited, and empty slots and graphs not made from a file are
  // skipped.
  const int highMark = GetGraphHandleHighMark();
  ImagePair pair;
  std::string loadedPath;
  int loadedFlags = 0;
  for (int slot = 0; slot < highMark; ++slot) {
    const GraphRecord* record = GetGraphRecordAtSlot(slot);
    if (record == nullptr || record->fileName == nullptr) continue;
    // The record's name is replaced by the transfer below, so the path is copied first.
    const std::string path = record->fileName->path;
    const int flags = record->reloadFlags;
    const int graph = record->handle;
    // A decode is kept while consecutive records share path and flags. The pieces of one divided
    // file are decoded once, but records that alternate between two files decode each time.
    if (!pair.loaded || path != loadedPath || flags != loadedFlags) {
      loadedPath = path;
      loadedFlags = flags;
      // Bit 0 of the flags is the mirror bit that the loaders stored.
      if (!pair.LoadFile(path.c_str(), flags & 1)) {
        LogPrintf("ファイル:%s がロードできませんでした", path.c_str());
        // A failed load leaves pair.loaded false, so the next record tries the file again even if
        // its path is the same.
        continue;
      }
    }
    // fileX and fileY choose each graph's rectangle within the decoded file; the transfer's answer
    // is not checked.
    TransferImageToGraph(path.c_str(), &pair.image, pair.Alpha(), record->fileX, record->fileY,
                         graph, flags);
  }
  return 0;
}
