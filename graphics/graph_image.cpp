// Graph image records: building one for a new graph (its flags, format index and the split of the
// image into power-of-two texture tiles, or its MEMIMG in software mode), each graph's list of
// draw tiles, and the creation and release of the textures behind the tiles.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "files/image_loader.h"
#include "graphics/blend_state.h"
#include "graphics/device_state_cache.h"
#include "graphics/draw_settings.h"
#include "graphics/graph_record.h"
#include "graphics/graphics_public.h"
#include "graphics/graphics_state.h"
#include "graphics/screen_mode.h"
#include "graphics/vertex_batch.h"
#include "system/log.h"
#include "system/tracked_memory.h"

namespace {

// Set for ever once a movie graph was made (movie frames go into one texture).
bool oneTextureSwitch = false;

// One texture tile: where it sits in the image, in pixels, and its texture size.
struct TileRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

bool IsDXTFormat(D3DFORMAT format) {
  return format == D3DFMT_DXT1 || format == D3DFMT_DXT2 || format == D3DFMT_DXT3 ||
         format == D3DFMT_DXT4 || format == D3DFMT_DXT5;
}

// Counts levels down to 1x1. For 8x2: 8x2, 4x1, 2x1, 1x1, which is 4 levels.
int FullMipChain(int width, int height) {
  int levels = 1;
  while (width > 1 || height > 1) {
    width = std::max(1, width / 2);
    height = std::max(1, height / 2);
    ++levels;
  }
  return levels;
}

// The tiles of the image laid out row by row; on a device that takes only square textures, each
// oblong tile is cut into squares of its smaller side, the extra squares appended at the end.
bool LayOutTiles(const int* across, int acrossCount, const int* down, int downCount,
                 std::vector<TileRect>* tiles) {
  int y = 0;
  for (int row = 0; row < downCount; ++row) {
    int x = 0;
    for (int column = 0; column < acrossCount; ++column) {
      tiles->push_back(TileRect{x, y, across[column], down[row]});
      x += across[column];
    }
    y += down[row];
  }
  // Without the square-only capability, only the tile limit applies.
  if ((GraphicsCore().caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) == 0)
    return tiles->size() <= kGraphImageTileLimit;
  const size_t original = tiles->size();
  for (size_t i = 0; i < original; ++i) {
    TileRect& tile = (*tiles)[i];
    if (tile.width == tile.height) continue;
    const int side = std::min(tile.width, tile.height);
    // pieces is the longer side divided by the shorter. A 256x64 tile becomes four 64x64 squares:
    // the first stays in place, and the squares at x+64, x+128 and x+192 are appended.
    const int pieces = std::max(tile.width, tile.height) / side;
    const TileRect first = tile;
    tile.width = side;
    tile.height = side;
    for (int piece = 1; piece < pieces; ++piece) {
      if (first.width > first.height)
        tiles->push_back(TileRect{first.x + piece * side, first.y, side, side});
      else
        tiles->push_back(TileRect{first.x, first.y + piece * side, side, side});
      // The limit is checked while appending, so the list grows at most one past the limit.
      if (tiles->size() > kGraphImageTileLimit) return false;
    }
  }
  return tiles->size() <= kGraphImageTileLimit;
}

// Forgets a released texture wherever the device state cache still names it, so that a new
// texture made at the same address is not taken for the old one.
void ForgetTextureInCache(IDirect3DBaseTexture9* texture) {
  if (texture == nullptr) return;
  DeviceStateCache& cache = GetDeviceStateCache();
  for (int stage = 0; stage < kDeviceStageCount; ++stage)
    if (cache.stageTexture[stage] == texture) SetStageTextureState(stage, nullptr);
  // If the texture is the current draw texture, the blend state is marked changed rather than
  // cleared.
  if (cache.draw.drawTexture == texture) MarkBlendStateChanged();
  if (cache.draw.blendTexture == texture) cache.draw.blendTexture = nullptr;
}

// Deletes the handle and gives -1. Callers of BuildGraphImageRecord must therefore not delete the
// handle again after a failure.
int DeleteAndFail(int graph) {
  DeleteGraphHandle(graph);
  return -1;
}

}  // namespace

void SetOneTextureSwitch() { oneTextureSwitch = true; }

// Priority order: compression 1 to 5 maps onto the five DXT formats in turn; then render target,
// where alpha or alpha test chooses the 32-bit alpha target whatever the bits; then alpha; then
// alpha test; then plain colour. Any bit count other than 16 picks the 32-bit form. For example,
// compression 0, not draw-valid, alpha 1 and 16 bits give kTextureFormatAlpha16.
int GetGraphImageFormatIndex(int compression, int drawValid, int alpha, int alphaTest,
                             int colorBits) {
  const bool bits16 = colorBits == 16;
  if (compression >= 1 && compression <= 5) return kTextureFormatDXT1 + compression - 1;
  if (drawValid) {
    if (alpha || alphaTest) return kTextureFormatRenderTargetAlpha32;
    return bits16 ? kTextureFormatRenderTarget16 : kTextureFormatRenderTarget32;
  }
  if (alpha) return bits16 ? kTextureFormatAlpha16 : kTextureFormatAlpha32;
  if (alphaTest) return bits16 ? kTextureFormatAlphaTest16 : kTextureFormatAlphaTest32;
  return bits16 ? kTextureFormatColor16 : kTextureFormatColor32;
}

// Splits one dimension into tile sizes written to sizes, and returns their count, or the limit
// plus one when they would not fit.
int ComputeTextureTileSizes(int size, int* sizes, int oneTexture) {
  if (size <= 8) {
    sizes[0] = 8;
    return 1;
  }
  const int maximum = GetMaxTextureSize();
  // c is halved from the maximum texture size until it is 8 or no longer above size. With a
  // maximum of 4096 and size 300, c is 256.
  int c = maximum;
  while (c > 8 && c > size) c /= 2;
  int screenWidth = 0;
  GetScreenModeSize(&screenWidth, nullptr);
  // A single tile is used when one is asked for, when the switch is set, or when the size is below
  // the screen width, as long as doubling fits. Size 300 then gives one 512 tile, and a size equal
  // to c keeps c.
  if ((oneTexture || oneTextureSwitch || size < screenWidth) && 2 * c <= maximum) {
    sizes[0] = c == size ? c : 2 * c;
    return 1;
  }
  int count = 0;
  int rest = size;
  // Otherwise tiles are taken greedily. With maximum 4096 and size 850: 512, then 256 (rest 338),
  // then 64 (rest 82), then 16 (rest 18), then 8 (rest 2). That covers 856 in five tiles.
  for (;;) {
    if (count == kGraphImageTileLimit) return kGraphImageTileLimit + 1;
    sizes[count++] = c;
    rest -= c;
    if (rest <= 0) break;
    // When the rest is more than three quarters of the current tile, the last tile is doubled
    // instead of adding several smaller ones. Size 900 gives one 1024 tile, because the rest of
    // 388 is over 384.
    if (rest > 3 * c / 4 && c < maximum) {
      sizes[count - 1] = 2 * c;
      break;
    }
    while (c > rest && c > 8) c /= 2;
  }
  // Two equal tiles at the end become one tile of twice the size if that fits. An ending of 8, 8
  // becomes 16.
  if (count >= 2 && sizes[count - 1] == sizes[count - 2] && 2 * sizes[count - 1] <= maximum) {
    sizes[count - 2] *= 2;
    --count;
  }
  return count;
}

namespace {

// What a new graph's image is made as, from the call and the draw settings.
struct GraphImageKind {
  int alpha = 0, palette = 0, compression = 0, levels = 0;
  int drawValid = 0, staging = 0, alphaTest = 0, blendImage = 0;
  int colorBits = 32, textureBacked = 0;
};

GraphImageKind ChooseGraphImageKind(const DrawSettings& settings, bool direct3D, int width,
                                    int height, int alpha, int palette, int compression,
                                    int mipLevels) {
  GraphImageKind k;
  k.alpha = alpha, k.palette = palette, k.compression = compression;
  // No setter of the mip-level setting exists, so the default is always one level.
  k.levels = mipLevels != -1 ? mipLevels : 0;
  if (k.levels == -1) k.levels = FullMipChain(width, height);
  if (k.levels == 0) k.levels = 1;

  // A render target takes its alpha from drawValidAlpha, always uses staging, and has no
  // compression or mip levels.
  if (settings.createDrawValidGraph) {
    k.drawValid = 1;
    k.alpha = settings.drawValidAlpha ? 1 : 0;
    k.staging = 1;
    k.compression = 0;
    k.levels = 0;
  } else {
    k.alpha = k.alpha ? 1 : 0;
    k.staging = settings.useSystemMemoryStaging ? 1 : 0;
    k.alphaTest = settings.useAlphaTestFormat ? 1 : 0;
    k.blendImage = settings.createBlendImage ? 1 : 0;
  }
  if (direct3D) {
    k.textureBacked = 1;
    // The bit depth is the explicit setting if there is one, else 32 for alpha images, else the
    // screen depth.
    k.colorBits = settings.createGraphColorBits != 0 ? settings.createGraphColorBits
                  : k.alpha == 1                     ? 32
                                                     : GetScreenColorBitDepth();
    if (k.alpha) k.alphaTest = 0;
    // A blend image is always a 32-bit alpha texture and never a render target.
    if (k.blendImage) {
      k.colorBits = 32;
      k.alpha = 1;
      k.drawValid = 0;
      k.alphaTest = 0;
    }
    k.palette = 0;
  } else {
    // A software image drops compression, staging, mip levels and alpha test, and counts as
    // draw-valid unless it is a blend image.
    k.textureBacked = 0;
    k.compression = 0;
    k.staging = 0;
    k.levels = 0;
    k.alphaTest = 0;
    k.colorBits = settings.createGraphColorBits != 0 ? settings.createGraphColorBits
                                                     : GetScreenColorBitDepth();
    k.palette = k.palette ? 1 : 0;
    k.drawValid = k.blendImage ? 0 : 1;
  }
  // Any depth other than 16 becomes 32, including 24 or 0.
  if (k.colorBits != 16) k.colorBits = 32;
  return k;
}

// The texture tiles that cover the image; false when they would be more than a graph may have.
bool LayOutGraphImageTiles(const GraphImageKind& kind, int width, int height,
                           std::vector<TileRect>* layout) {
  std::array<int, kGraphImageTileLimit> across{};
  std::array<int, kGraphImageTileLimit> down{};
  // Render targets and blend images ask for one tile per axis whenever doubling fits.
  const int oneTexture = kind.drawValid || kind.blendImage;
  const int acrossCount = ComputeTextureTileSizes(width, across.data(), oneTexture);
  const int downCount = ComputeTextureTileSizes(height, down.data(), oneTexture);
  // The count along each axis and their product must all stay within the limit; 3 across by 3 down
  // is 9 tiles.
  if (acrossCount > kGraphImageTileLimit || downCount > kGraphImageTileLimit ||
      acrossCount * downCount > kGraphImageTileLimit ||
      !LayOutTiles(across.data(), acrossCount, down.data(), downCount, layout)) {
    return false;
  }
  return true;
}

// The image record with room for its tiles, filled from the kind; null (logged) without memory.
GraphImageRecord* AllocateGraphImageRecord(const GraphImageKind& kind, const DrawSettings& settings,
                                           const std::vector<TileRect>& layout, int width,
                                           int height) {
  // One zeroed block holds the record and, right after it, its tile array. The size is worked out
  // in 64 bits.
  const int64_t bytes =
      static_cast<int64_t>(sizeof(GraphImageRecord)) +
      static_cast<int64_t>(layout.size()) * static_cast<int64_t>(sizeof(GraphImageTile));
  auto* image = static_cast<GraphImageRecord*>(TrackedAllocZeroed(bytes, __FILE__, __LINE__));
  if (image == nullptr) {
    LogWriteText("グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
    return nullptr;
  }
  image->referenceCount = 1;
  image->textureBacked = static_cast<uint8_t>(kind.textureBacked);
  image->softwareImage = static_cast<uint8_t>(!kind.textureBacked);
  image->alpha = static_cast<uint8_t>(kind.alpha);
  image->drawValid = static_cast<uint8_t>(kind.drawValid);
  image->staging = static_cast<uint8_t>(kind.staging);
  image->compression = static_cast<uint8_t>(kind.compression);
  image->mipLevels = static_cast<uint8_t>(kind.levels);
  image->alphaTest = static_cast<uint8_t>(kind.alphaTest);
  image->colorBits = static_cast<uint8_t>(kind.colorBits);
  image->blendImage = static_cast<uint8_t>(kind.blendImage);
  image->palette = static_cast<uint8_t>(kind.palette);
  image->transparentColor = settings.transparentColor & 0xFFFFFF;
  image->width = width;
  image->height = height;
  // The tiles begin just past the record in the same block; a software image has none.
  image->tiles = layout.empty() ? nullptr : reinterpret_cast<GraphImageTile*>(image + 1);
  return image;
}

// The image's pixels: its textures, or its memory image (a blend image's one channel); -1 when
// they cannot be made.
int CreateGraphImageStorage(GraphImageRecord* image, const GraphImageKind& kind,
                            const std::vector<TileRect>& layout, int width, int height) {
  if (kind.textureBacked) {
    image->formatIndex = GetGraphImageFormatIndex(kind.compression, kind.drawValid, kind.alpha,
                                                  kind.alphaTest, kind.colorBits);
    image->textureMipLevels = kind.levels;
    image->tileCount = static_cast<int32_t>(layout.size());
    for (size_t i = 0; i < layout.size(); ++i) {
      GraphImageTile& tile = image->tiles[i];
      tile.x = layout[i].x;
      tile.y = layout[i].y;
      tile.textureWidth = layout[i].width;
      tile.textureHeight = layout[i].height;
      // The used size clips the last tile to the image. With width 850, a tile at x 848 with
      // texture width 8 uses 2 pixels.
      tile.usedWidth = std::min(tile.textureWidth, width - tile.x);
      tile.usedHeight = std::min(tile.textureHeight, height - tile.y);
    }
    // A nonzero answer makes BuildGraphImageRecord delete the graph.
    if (CreateGraphImageTextures(image) != 0) return -1;
  } else if (kind.blendImage) {
    // A blend image in software mode is a single 8-bit channel memory image.
    image->formatIndex = kGraphFormatSoftware32;
    if (CreateMEMIMG(&image->image, width, height, -1, 0, MEMIMG_PIXEL_CHANNEL8, 0, 0, 0,
                     nullptr) != 0) {
      LogWriteText("ブレンド画像用メモリイメージの作成に失敗しました\n");
      return -1;
    }
  } else {
    const int pixelType = kind.colorBits == 16 ? MEMIMG_PIXEL_RGB565 : MEMIMG_PIXEL_XRGB8;
    // The software format index adds 1 to the 16-bit or 32-bit base when the image has alpha.
    image->formatIndex =
        (kind.colorBits == 16 ? kGraphFormatSoftware16 : kGraphFormatSoftware32) + kind.alpha;
    // Palette images keep 0xFFFF as their transparent code. Other images convert the stored 24-bit
    // key into the memory image's pixel format.
    uint32_t transparent = 0xFFFF;
    if (!kind.palette) {
      const uint32_t rgb = image->transparentColor;
      transparent = ColorFormatCodeFromRGBA(
          GetMEMIMGColorFormat(pixelType, kind.alpha, 0), static_cast<int>(rgb >> 16),
          static_cast<int>((rgb >> 8) & 0xFF), static_cast<int>(rgb & 0xFF), 0);
    }
    if (CreateMEMIMG(&image->image, width, height, -1, transparent, pixelType, kind.palette,
                     kind.alpha, 1, nullptr) != 0) {
      LogWriteText("メモリイメージの作成に失敗しました\n");
      return -1;
    }
  }
  return 0;
}

}  // namespace

int BuildGraphImageRecord(int graph, int width, int height, int alpha, int palette, int compression,
                          int mipLevels) {
  GraphRecord* record = GetGraphRecord(graph);
  if (record == nullptr) return -1;
  const DrawSettings* settings = GetDrawSettings();
  const bool direct3D = GraphicsCore().direct3DActive != 0;
  const GraphImageKind kind = ChooseGraphImageKind(*settings, direct3D, width, height, alpha,
                                                   palette, compression, mipLevels);
  std::vector<TileRect> layout;
  // Software mode builds no layout, so the record gets no texture tiles.
  if (direct3D && !LayOutGraphImageTiles(kind, width, height, &layout)) {
    LogPrintf("テクスチャの数が %d 枚を越えるため画像を作成できません", kGraphImageTileLimit);
    return DeleteAndFail(graph);
  }
  GraphImageRecord* image = AllocateGraphImageRecord(kind, *settings, layout, width, height);
  if (image == nullptr) return DeleteAndFail(graph);
  // The image is attached before its storage is made, so a later DeleteAndFail deletes a handle
  // that already holds the record.
  record->image = image;
  record->x = 0;
  record->y = 0;
  record->width = width;
  record->height = height;
  if (CreateGraphImageStorage(image, kind, layout, width, height) != 0) return DeleteAndFail(graph);
  if (BuildGraphTileList(graph) != 0) return DeleteAndFail(graph);
  return 0;
}

int BuildGraphTileList(int graph) {
  GraphRecord* record = GetGraphRecord(graph);
  if (record == nullptr || record->image == nullptr) return -1;
  GraphImageRecord* image = record->image;
  if (!image->textureBacked) {
    // A software graph's memory image is a sub-image of the shared image at the graph's rectangle.
    // The old view is released first, so moving the rectangle does not leave it behind.
    if (IsMEMIMGValid(&record->memimg)) ReleaseMEMIMG(&record->memimg);
    std::memset(&record->memimg, 0, sizeof record->memimg);
    return MakeSubMEMIMG(&record->memimg, &image->image, record->x, record->y, record->width,
                         record->height);
  }
  // Whether two spans meet, where the tile span uses the tile's used size. Graph 100..132 against
  // tile 64..128 meets; graph 0..32 against tile 64..128 does not.
  auto overlaps = [](int graphStart, int graphSize, int tileStart, int tileSize) {
    return (graphStart >= tileStart && tileStart + tileSize > graphStart) ||
           (graphStart <= tileStart && graphStart + graphSize > tileStart);
  };
  std::array<bool, kGraphImageTileLimit> covered{};
  int count = 0;
  for (int i = 0; i < image->tileCount; ++i) {
    const GraphImageTile& tile = image->tiles[i];
    covered[static_cast<size_t>(i)] = overlaps(record->x, record->width, tile.x, tile.usedWidth) &&
                                      overlaps(record->y, record->height, tile.y, tile.usedHeight);
    if (covered[static_cast<size_t>(i)]) ++count;
  }
  // The old list is freed before the count is checked, so a failure leaves the graph with no draw
  // tiles.
  TrackedFree(record->tiles);
  record->tiles = nullptr;
  record->tileCount = 0;
  if (count == 0) {
    LogWriteText("テクスチャ描画情報の作成に失敗しました\n");
    return -1;
  }
  auto* tiles = static_cast<GraphTile*>(TrackedAllocZeroed(
      static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(GraphTile)), __FILE__, __LINE__));
  if (tiles == nullptr) {
    LogWriteText("画像描画情報格納用メモリの確保に失敗しました\n");
    return -1;
  }
  const double graphWidth = record->width;
  const double graphHeight = record->height;
  int at = 0;
  for (int i = 0; i < image->tileCount; ++i) {
    if (!covered[static_cast<size_t>(i)]) continue;
    GraphImageTile& imageTile = image->tiles[i];
    GraphTile& tile = tiles[at++];
    // With graph x 100 and width 50, a tile at 128 using 64 gives destX 28, srcX 0 and width 22. A
    // tile at 64 using 64 gives destX 0, srcX 36 and width 28.
    if (imageTile.x > record->x) {
      tile.destX = imageTile.x - record->x;
      tile.srcX = 0;
      tile.width = std::min(imageTile.usedWidth, record->width - tile.destX);
    } else {
      tile.destX = 0;
      tile.srcX = record->x - imageTile.x;
      tile.width = std::min(record->width, imageTile.usedWidth - tile.srcX);
    }
    if (imageTile.y > record->y) {
      tile.destY = imageTile.y - record->y;
      tile.srcY = 0;
      tile.height = std::min(imageTile.usedHeight, record->height - tile.destY);
    } else {
      tile.destY = 0;
      tile.srcY = record->y - imageTile.y;
      tile.height = std::min(record->height, imageTile.usedHeight - tile.srcY);
    }
    const float textureWidth = static_cast<float>(imageTile.textureWidth);
    const float textureHeight = static_cast<float>(imageTile.textureHeight);
    // Bit 0 of the corner index picks the right edge and bit 1 the bottom. u and v divide by the
    // full texture size, not the used size.
    for (int corner = 0; corner < 4; ++corner) {
      const bool right = (corner & 1) != 0;
      const bool bottom = (corner & 2) != 0;
      GraphTileCorner& c = tile.corners[corner];
      c.x = static_cast<float>(tile.destX + (right ? tile.width : 0));
      c.y = static_cast<float>(tile.destY + (bottom ? tile.height : 0));
      c.u = static_cast<float>(tile.srcX + (right ? tile.width : 0)) / textureWidth;
      c.v = static_cast<float>(tile.srcY + (bottom ? tile.height : 0)) / textureHeight;
      const double x = c.x;
      const double y = c.y;
      // Marks whether the corner lies on or above the line from bottom-left (0, height) to
      // top-right (width, 0), with y growing downward. In a 100x100 graph, (0,0) gives 1 and
      // (100,100) gives 0.
      tile.aboveDiagonal[corner] = y <= graphHeight - x * graphHeight / graphWidth ? 1 : 0;
    }
    // This points into the shared image record's tile array, so it is valid as long as that record
    // exists.
    tile.imageTile = &imageTile;
  }
  record->tiles = tiles;
  record->tileCount = count;
  return 0;
}

int CreateGraphImageTextures(GraphImageRecord* image) {
  // Images without textures need nothing, and that counts as success.
  if (image == nullptr || !image->textureBacked) return 0;
  GraphicsCoreState& core = GraphicsCore();
  IDirect3DDevice9* device = core.device;
  if (device == nullptr) return -1;
  // Every graph's textures are made here: none holds more pixels than a picture may have.
  if (!FitsImagePixels(image->width, image->height)) {
    LogWriteText("書き込み専用テクスチャの作成に失敗しました\n");
    return -1;
  }
  const D3DFORMAT format = GetTextureFormat(image->formatIndex);
  if (format == D3DFMT_UNKNOWN) {
    LogWriteText("指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
    return -1;
  }
  // With Direct3D 9Ex, staging is forced on, which puts the textures in the default pool.
  if (core.direct3DEx != nullptr) image->staging = 1;
  // A render-target texture keeps one level: nothing would ever fill a chain below it.
  const UINT levels = image->drawValid || image->textureMipLevels < 1
                          ? 1u
                          : static_cast<UINT>(image->textureMipLevels);
  // Staged images and render targets live in the default pool; the rest are managed.
  const bool defaultPool = image->staging || image->drawValid;
  for (int i = 0; i < image->tileCount; ++i) {
    GraphImageTile& tile = image->tiles[i];
    // Tiles that still hold a texture are skipped, so the call remakes only those left null, such
    // as every tile after ReleaseGraphImageTextures.
    if (tile.texture != nullptr) continue;
    const UINT width = static_cast<UINT>(tile.textureWidth);
    const UINT height = static_cast<UINT>(tile.textureHeight);
    if (FAILED(device->CreateTexture(
            width, height, levels, image->drawValid ? D3DUSAGE_RENDERTARGET : 0, format,
            defaultPool ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED, &tile.texture, nullptr))) {
      tile.texture = nullptr;
      LogWriteText("書き込み専用テクスチャの作成に失敗しました\n");
      return -1;
    }
    // A staged image that is not a render target gets a dynamic system-memory twin for each tile.
    if (image->staging && !image->drawValid) {
      if (FAILED(device->CreateTexture(width, height, levels, D3DUSAGE_DYNAMIC, format,
                                       D3DPOOL_SYSTEMMEM, &tile.stagingTexture, nullptr))) {
        tile.stagingTexture = nullptr;
        tile.texture->Release();
        tile.texture = nullptr;
        LogWriteText("メモリテクスチャの作成に失敗しました\n");
        return -1;
      }
    }
    if (FAILED(tile.texture->GetSurfaceLevel(0, &tile.surface))) {
      tile.surface = nullptr;
      LogWriteText("テクスチャのサーフェスアドレスの取得に失敗しました\n");
      return -1;
    }
    if (image->drawValid) {
      // Render targets are cleared to zero on the device and need no lock.
      device->ColorFill(tile.surface, nullptr, 0);
      continue;
    }
    if (IsDXTFormat(format)) continue;
    // The staging twin is cleared when there is one, and UpdateTexture then copies it into the
    // default-pool texture.
    IDirect3DTexture9* filled = tile.stagingTexture != nullptr ? tile.stagingTexture : tile.texture;
    for (UINT level = 0; level < levels; ++level) {
      D3DLOCKED_RECT locked{};
      // A level that fails to lock is left uncleared, and the loop goes on.
      if (FAILED(filled->LockRect(level, &locked, nullptr, 0))) continue;
      // Each level halves the rows; a 64-row tile clears 8 rows at level 3.
      const int rows = std::max(1, tile.textureHeight >> level);
      std::memset(locked.pBits, 0, static_cast<size_t>(locked.Pitch) * static_cast<size_t>(rows));
      filled->UnlockRect(level);
    }
    if (tile.stagingTexture != nullptr) device->UpdateTexture(tile.stagingTexture, tile.texture);
  }
  return 0;
}

int ReleaseGraphImageTextures(GraphImageRecord* image) {
  // Every path returns 0.
  if (image == nullptr || !image->textureBacked) return 0;
  bool anyTexture = false;
  for (int i = 0; i < image->tileCount; ++i)
    anyTexture = anyTexture || image->tiles[i].texture != nullptr;
  if (!anyTexture) return 0;
  // Queued vertices are flushed before any texture goes away.
  FlushVertexBatch();
  for (int i = 0; i < image->tileCount; ++i) {
    GraphImageTile& tile = image->tiles[i];
    // The cache forgets the texture before it is released, while the address still refers to it.
    ForgetTextureInCache(tile.texture);
    if (tile.surface != nullptr) tile.surface->Release();
    if (tile.texture != nullptr) tile.texture->Release();
    if (tile.stagingTexture != nullptr) tile.stagingTexture->Release();
    tile.surface = nullptr;
    tile.texture = nullptr;
    tile.stagingTexture = nullptr;
  }
  return 0;
}

void ReleaseGraphImageExtras(GraphImageRecord* image) {
  // Only draw-valid images have extras: extra tile surfaces for textures, or an extra memory image
  // in software mode.
  if (image == nullptr || !image->drawValid) return;
  if (image->textureBacked) {
    for (int i = 0; i < image->tileCount; ++i) {
      GraphImageTile& tile = image->tiles[i];
      if (tile.extraSurface != nullptr) tile.extraSurface->Release();
      tile.extraSurface = nullptr;
    }
  } else if (image->extraImage != nullptr) {
    ReleaseMEMIMG(image->extraImage);
    TrackedFree(image->extraImage);
    image->extraImage = nullptr;
  }
}
