// A program on the engine that also uses widely used C libraries, built with engine.h after them
// and (ENGINE_FIRST) before them: the engine brings in none of their macros or global names, so
// each side's names mean what their own users expect.
#if ENGINE_FIRST
#include "engine.h"
#endif

#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib.h>
#include <png.h>
#include <vorbis/vorbisfile.h>
#include <zlib.h>

#include <cstdio>  // jpeglib.h's FILE and size_t

#include <jpeglib.h>

#if !ENGINE_FIRST
#include "engine.h"
#endif

int main() {
  // The libraries' own TRUE, FALSE, True and KeyCode.
  const gboolean glibTrue = TRUE;
  const boolean jpegFalse = FALSE;
  const Bool x11True = True;
  const KeyCode x11Escape = 9;
  const KeySym escapeSymbol = XK_Escape;
  jpeg_error_mgr jpegErrors;
  jpeg_std_error(&jpegErrors);

  // The engine's key codes, pause and log switch beside them.
  char keys[256] = {};
  keys[KeyEsc] = 1;
  PauseMilliseconds(1);
  const bool fine = SetLogOutput(0) == 0 && keys[1] == 1 && glibTrue == 1 && jpegFalse == 0 &&
                    x11True == 1 && x11Escape == 9 && escapeSymbol == 0xFF1B &&
                    g_ascii_strcasecmp("Log.txt", "LOG.TXT") == 0 && jpegErrors.error_exit;
  std::puts(fine ? "engine.h and the libraries agree" : "a name means something else");
  return fine ? 0 : 1;
}
