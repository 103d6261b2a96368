// Decoding of block-compressed (DXT) standard images into A8R8G8B8 pixels.
#pragma once

#include "files/color_format.h"

// 0, also for an image that is not compressed (left alone); -1 when the image has more pixels than
// an image may (kImagePixelsMax) or memory runs out, the image then left as it was.
int DecompressDXTStandardImage(StandardImage* image);
