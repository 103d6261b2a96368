// Where drawing goes: choosing the draw target (screen or draw-valid graph) and pointing the
// device or the software renderer at it, clearing it, and putting a new device into the state
// the DeviceStateCache describes.
#include "graphics/draw_target.h"

#include <cstring>

#include "graphics/blend_state.h"
#include "graphics/camera.h"
#include "graphics/device_state_cache.h"
#include "graphics/draw_settings.h"
#include "graphics/frame_present.h"
#include "graphics/graph_handle.h"
#include "graphics/graphics_state.h"
#include "graphics/mask.h"
#include "graphics/vertex_batch.h"
#include "system/host_call_table.h"

namespace {

// tan 30 degrees in single precision: the default camera sees the plane z = 0 at one pixel per
// unit.
constexpr float kTan30 = 0.5773502588272095f;
constexpr float kDefaultFieldOfView = 1.0471975803375244f;

void SetDefaultCamera(int width, int height) {
  // The eye sits this far in front of the target's centre, looking along +z. A height of 480 gives
  // 240/0.577 ≈ 415.7. height/2 is integer division, so an odd height drops half a pixel.
  float distance = static_cast<float>(height / 2) / kTan30;
  Vector3 eye{width * 0.5f, height * 0.5f, -distance};
  Vector3 target{width * 0.5f, height * 0.5f, -distance + 1.0f};
  Vector3 up{0.0f, 1.0f, 0.0f};
  Matrix4 view;
  MakeCameraViewMatrix(&view, &eye, &target, &up);
  SetViewMatrix(&view);
  ChangeCameraPerspective(kDefaultFieldOfView);
  // The near plane is at a tenth of the eye distance, and the far plane 20000 units past the z = 0
  // plane.
  ChangeCameraNearFar(distance * 0.1f, distance + 20000.0f);
}

}  // namespace

uint32_t GetBackgroundColor() { return hostCallTable.getBackgroundColor(); }

// Reports the size SetDrawTarget stored in the camera settings, without querying any surface. Null
// pointers are skipped, and it returns 0 in every case.
int GetDrawTargetSize(int* width, int* height) {
  const CameraSettings& camera = GetDrawSettings()->camera;
  if (width != nullptr) *width = camera.targetWidth;
  if (height != nullptr) *height = camera.targetHeight;
  return 0;
}

int SetDrawTarget(int target) {
  GraphicsCoreState& core = GraphicsCore();
  if (!core.initialised) return -1;
  // Waits through the host call table while the window is inactive, before any check or device
  // change.
  hostCallTable.waitWhileWindowInactive();
  // Every check comes before any change: a refused target leaves everything as it was.
  const bool screen = IsScreenDrawTarget(target);
  if (!screen && IsGraphDrawValid(target) != 1) return -1;
  int width = 0;
  int height = 0;
  if (GetGraphOrScreenSize(target, &width, &height) == -1) return -1;

  // Masking is switched off for the switch and set back to its earlier value as the last step.
  const int maskWanted = GetMaskUseFlag();
  SetMaskUseFlag(0);
  DeviceStateCache& cache = GetDeviceStateCache();
  if (core.direct3DActive && core.device != nullptr) {
    // Pending vertices are drawn into the old target and the device scene is ended before the
    // target changes. With a texture bound or resending forced, the blend state is also marked for
    // resending.
    FlushVertexBatch();
    EndDeviceScene();
    if (cache.draw.drawTexture != nullptr || cache.forceResend) {
      FlushVertexBatch();
      MarkBlendStateChanged();
    }
    IDirect3DSurface9* renderTarget;
    IDirect3DSurface9* depth = core.depthSurface;
    if (screen) {
      // The screen means the sub back buffer when one exists, otherwise the back buffer.
      renderTarget = core.subBackBuffer != nullptr ? core.subBackBuffer : core.backBuffer;
    } else {
      renderTarget = GetGraphRenderTargetSurface(target);
      // The shared depth surface is detached for a graph wider or taller than the screen.
      if (width > core.screenWidth || height > core.screenHeight) depth = nullptr;
    }
    SetRenderTargetAndViewport(renderTarget);
    core.device->SetDepthStencilSurface(depth);
  } else if (!core.direct3DActive) {
    MEMIMG* image = screen ? nullptr : GetGraphMEMIMG(target);
    SetSoftwareDrawTarget(image != nullptr ? image
                                           : GetSoftwareScreenImage(kSoftwareScreenPrimary));
  }

  DrawSettings* settings = GetDrawSettings();
  settings->drawTarget = target;
  // Drawing to the front screen starts a window timer that runs FrontScreenTimerProc.
  if (target == kDrawTargetFrontScreen && hostCallTable.getWindowHandle() != nullptr)
    SetTimer(hostCallTable.getWindowHandle(), kFrontScreenTimerId, kFrontScreenTimerPeriod,
             FrontScreenTimerProc);

  CameraSettings& camera = settings->camera;
  // With the size unchanged, the previous draw area stays as the clip; a new size resets the clip
  // to the whole target.
  const bool sameSize = camera.targetWidth == width && camera.targetHeight == height;
  camera.targetWidth = width;
  camera.targetHeight = height;
  if (sameSize) {
    RECT area = settings->drawArea;
    SetDrawClipRect(area.left, area.top, area.right, area.bottom);
  } else {
    SetDrawClipRect(0, 0, width, height);
  }

  // Every successful switch resets the world matrix and centres the default camera on the new
  // target.
  Matrix4 identity;
  MakeUnitMatrix(&identity);
  SetWorldMatrix(&identity);
  SetCameraViewportCentre(width * 0.5f, height * 0.5f);
  SetDefaultCamera(width, height);
  SetMaskUseFlag(maskWanted);
  return 0;
}

// Returns 0 on every path, including when graphics is not initialised or no surface is found.
int ClearDrawTarget(const DrawRect* rect) {
  GraphicsCoreState& core = GraphicsCore();
  if (!core.initialised) return 0;
  DrawSettings* settings = GetDrawSettings();
  const int target = settings->drawTarget;
  int width = settings->camera.targetWidth;
  int height = settings->camera.targetHeight;
  // A rectangle starting left of or above the target means the whole target; any other is
  // clipped to the target, and one with nothing left clears nothing.
  RECT area{0, 0, width, height};
  // For a 640x480 target, {10, 10, 700, 500} is clipped to {10, 10, 640, 480}, and any rectangle
  // with left -1 clears the whole target.
  bool whole = rect == nullptr || rect->left < 0 || rect->top < 0;
  if (!whole) {
    area = RECT{rect->left, rect->top, rect->right, rect->bottom};
    if (area.right > width) area.right = width;
    if (area.bottom > height) area.bottom = height;
    if (area.right <= area.left || area.bottom <= area.top) return 0;
  }
  const uint32_t background = GetBackgroundColor();

  if (core.direct3DActive) {
    if (core.device == nullptr) return 0;
    FlushVertexBatch();
    EndDeviceScene();
    // With masking on, the device targets the mask surface, so the clear is sent to the real
    // target surface and the mask is set back afterwards.
    IDirect3DSurface9* mask = GetMaskUseFlag() ? GetMaskScreenSurface() : nullptr;
    DeviceStateCache& cache = GetDeviceStateCache();
    IDirect3DSurface9* drawSurface = cache.renderTarget;
    if (mask != nullptr) {
      drawSurface = IsScreenDrawTarget(target)
                        ? (core.subBackBuffer ? core.subBackBuffer : core.backBuffer)
                        : GetGraphRenderTargetSurface(target);
      SetRenderTargetAndViewport(drawSurface);
    }
    // The viewport covers the whole target, so the draw area does not limit the clear; it is set
    // back from drawArea at the end.
    D3DVIEWPORT9 targetViewport{0,    0,   static_cast<DWORD>(width), static_cast<DWORD>(height),
                                0.0f, 1.0f};
    SetDeviceViewport(&targetViewport);
    D3DRECT clearRect{area.left, area.top, area.right, area.bottom};
    DWORD count = whole ? 0 : 1;
    const D3DRECT* rects = count ? &clearRect : nullptr;
    // A count of 0 with no rectangles clears the whole viewport. The colour keeps only the
    // background's RGB, so alpha is 0. Depth is cleared to 1.0 only when a depth surface exists.
    core.device->Clear(count, rects, D3DCLEAR_TARGET, background & 0x00FFFFFF, 1.0f, 0);
    if (core.depthSurface != nullptr)
      core.device->Clear(count, rects, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    if (mask != nullptr) SetRenderTargetAndViewport(mask);
    SetDeviceViewportFromRect(&settings->drawArea);
    return 0;
  }

  MEMIMG* image = IsScreenDrawTarget(target) ? nullptr : GetGraphMEMIMG(target);
  if (image == nullptr) image = GetSoftwareScreenImage(kSoftwareScreenPrimary);
  if (image == nullptr) return 0;
  // The background's RGB bytes are converted to the image's pixel format, with alpha 0.
  SetMEMIMGRectPixels(
      image, whole ? nullptr : &area,
      ColorFormatCodeFromRGBA(image->body->format, static_cast<int>((background >> 16) & 0xFF),
                              static_cast<int>((background >> 8) & 0xFF),
                              static_cast<int>(background & 0xFF), 0));
  return 0;
}

int SetRenderTargetAndViewport(IDirect3DSurface9* surface) {
  IDirect3DDevice9* device = GraphicsCore().device;
  if (device == nullptr) return -1;
  DeviceStateCache& cache = GetDeviceStateCache();
  // Nothing is sent when the surface is already current, unless resending is forced.
  if (surface == cache.renderTarget && !cache.forceResend) return 0;
  FlushVertexBatch();
  // The cache changes only after SetRenderTarget succeeds, yet a failure still returns 0. The
  // viewport then spans the whole surface, taken from its description.
  if (FAILED(device->SetRenderTarget(0, surface))) return 0;
  cache.renderTarget = surface;
  D3DSURFACE_DESC description{};
  if (surface != nullptr && SUCCEEDED(surface->GetDesc(&description))) {
    D3DVIEWPORT9 viewport{0, 0, description.Width, description.Height, 0.0f, 1.0f};
    SetDeviceViewport(&viewport);
  }
  return 0;
}

int SetInitialDeviceState() {
  GraphicsCoreState& core = GraphicsCore();
  IDirect3DDevice9* device = core.device;
  if (device == nullptr) return 0;
  PrepareVertexBatchBuffers();
  // The cache is cleared first. The values sent below are then mirrored into it, so the cache
  // matches the new device.
  ClearDeviceStateCache();
  DeviceStateCache& cache = GetDeviceStateCache();

  DrawSettings* settings = GetDrawSettings();
  static constexpr D3DSAMPLERSTATETYPE kAddress[3] = {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV,
                                                      D3DSAMP_ADDRESSW};
  int32_t* settingAddress[3] = {settings->textureAddressU, settings->textureAddressV,
                                settings->textureAddressW};
  int32_t* mirrorAddress[3] = {cache.addressU, cache.addressV, cache.addressW};
  for (int s = 0; s < kDeviceStageCount; ++s) {
    for (int a = 0; a < 3; ++a) {
      // An address mode of 0 is not a valid Direct3D value. It becomes clamp, and that is written
      // back into the settings too.
      if (settingAddress[a][s] == 0) settingAddress[a][s] = D3DTADDRESS_CLAMP;
      device->SetSamplerState(static_cast<DWORD>(s), kAddress[a],
                              static_cast<DWORD>(settingAddress[a][s]));
      mirrorAddress[a][s] = settingAddress[a][s];
    }
  }
  // Resending is forced so the filter mode reaches the new device even when the cache already
  // holds the same value.
  SetForceResend(1);
  ApplyTextureFilterMode(cache.filterMode);
  SetForceResend(0);

  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_LIGHTING, TRUE);
  device->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
  device->SetRenderState(D3DRS_DITHERENABLE, FALSE);
  device->SetRenderState(D3DRS_SPECULARENABLE, TRUE);
  device->SetRenderState(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
  device->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
  device->SetRenderState(D3DRS_FOGENABLE, FALSE);
  device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
  device->SetRenderState(D3DRS_FOGCOLOR, 0);
  float fogStart = 0.0f;
  float fogEnd = 1.0f;
  DWORD bits;
  // Fog start and end are floats, so their bits are sent through the DWORD render-state value.
  std::memcpy(&bits, &fogStart, sizeof bits);
  device->SetRenderState(D3DRS_FOGSTART, bits);
  std::memcpy(&bits, &fogEnd, sizeof bits);
  device->SetRenderState(D3DRS_FOGEND, bits);

  // The device's own material is read into the cache. The viewport and scissor are cached as the
  // full screen and the target as the back buffer, before ReapplyDeviceState sends the rest.
  device->GetMaterial(&cache.material);
  cache.viewport = D3DVIEWPORT9{
      0,    0,   static_cast<DWORD>(core.screenWidth), static_cast<DWORD>(core.screenHeight),
      0.0f, 1.0f};
  cache.scissorRect = RECT{0, 0, core.screenWidth, core.screenHeight};
  SetVertexBatchColor(0xFFFFFFFF);
  cache.renderTarget = core.backBuffer;

  ReapplyDeviceState();
  BeginDeviceScene();
  // The blend state is sent only when it is marked as changed.
  if (cache.draw.blendChanged) ApplyBlendState(0, nullptr, 0);
  StartInitialPointBatch();
  return 0;
}

int ApplyDefaultRenderStates() {
  GraphicsCoreState& core = GraphicsCore();
  IDirect3DDevice9* device = core.device;
  // Resends every cached state with resending forced, so each setter writes to the device even
  // where the cache already matches. Returns -1 without a device.
  if (device == nullptr) return -1;
  device->SetRenderState(D3DRS_DITHERENABLE, FALSE);
  DeviceStateCache& cache = GetDeviceStateCache();
  DrawSettings* settings = GetDrawSettings();
  SetForceResend(1);
  // The bound texture is dropped and pending vertices are discarded, not drawn, before the states
  // are resent.
  cache.draw.drawTexture = nullptr;
  DiscardVertexBatch();

  // The blend mode comes from this copy, taken before any setter below runs.
  const DrawSetupState draw = cache.draw;
  SetBlendModeRecord(draw.blendMode, draw.alphaBlend, draw.alphaTest);
  SetCullModeState(cache.cullMode);
  ApplyTextureFilterMode(cache.filterMode);
  SetBlendModeRecord(draw.blendMode, draw.alphaBlend, draw.alphaTest);
  SetShadeModeState(cache.shadeMode);
  SetMaxAnisotropy(cache.maxAnisotropySetting);
  SetCullModeState(cache.cullMode);
  for (int s = 0; s < kDeviceStageCount; ++s) {
    SetTextureAddressUState(cache.addressU[s], s);
    SetTextureAddressVState(cache.addressV[s], s);
    SetTextureAddressWState(cache.addressW[s], s);
  }
  for (int s = 0; s < kDeviceStageCount; ++s) {
    Matrix4 matrix = cache.textureTransform[s];
    // A texture-transform flag of D3DTTFF_COUNT3 is passed as 1; any other flag is passed as 0.
    SetTextureTransformState(s, cache.textureTransformFlags[s] == D3DTTFF_COUNT3 ? 1 : 0, &matrix);
  }
  SetFogEnableState(cache.fogEnable);
  SetFogModeState(cache.fogMode);
  SetFogColorState(cache.fogColor);
  SetFogStartEndState(cache.fogStart, cache.fogEnd);
  SetFogDensityState(cache.fogDensity);
  SetZEnableState(cache.zEnable);
  SetZWriteEnableState(cache.zWriteEnable);
  SetZFuncState(cache.zFunc);
  SetDepthBiasState(cache.depthBias);
  SetFillModeState(cache.fillMode);
  FlushVertexBatch();

  SetDeviceWorldTransform(&settings->worldMatrix);
  SetViewTransform(&settings->viewMatrix);
  SendCombinedProjection();
  D3DMATERIAL9 material = cache.material;
  SetMaterialState(&material);
  SetSpecularEnableState(cache.specularEnable);
  // 255 in a material-source field means unset, and that source is not sent.
  if (cache.diffuseMaterialSource != 255)
    SetDiffuseMaterialSourceState(cache.diffuseMaterialSource);
  if (cache.specularMaterialSource != 255)
    SetSpecularMaterialSourceState(cache.specularMaterialSource);
  float ambient[4];
  std::memcpy(ambient, cache.ambient, sizeof ambient);
  SetAmbientColorState(ambient);
  SetLightingState(cache.lighting);
  // Only lights marked as used are resent; a disabled light is also stored through SetLightRecord.
  for (int i = 0; i < kDeviceLightCount; ++i) {
    if (!cache.lightUsed[i]) continue;
    D3DLIGHT9 light = cache.lights[i];
    SetLightAndEnable(i, cache.lightEnabled[i] ? 1 : 0, &light);
    if (!cache.lightEnabled[i]) SetLightRecord(i, &light);
  }
  SetDeviceViewportFromRect(&settings->drawArea);
  SetDeviceScissorRect(&settings->drawArea);
  SetStageStateCached(0, D3DTSS_TEXCOORDINDEX, cache.texCoordIndex, 0);
  ApplyBlendState(0, nullptr, 0);
  ReapplyDeviceState();
  // Forced resending stays on until after ReapplyDeviceState, and is turned off only as the last
  // step.
  SetForceResend(0);
  return 0;
}
