// The largest picture, the most streams and the sound a movie of the filter graph may have, apart
// from the declarations of dshow.h so that the GStreamer side, which cannot include those beside
// GLib's, sees them too.
#pragma once

// 4096 x 4096 pixels. A stream that announces a larger picture (in its container's, its parser's
// or its decoder's caps, or in its own coded headers) is refused by the GStreamer source before
// any of its frames is made, so that a few bytes claiming a huge picture cost nothing; the movie
// renderer takes no larger one.
constexpr long long kMovieFramePixelsMax = 4096LL * 4096;
// A decoded frame in its decoder's own format (planes of 16-bit samples, full-size chroma) holds
// at most the bytes of the largest picture at 32 bits a pixel: 64 MiB.
constexpr long long kMovieFrameBytesMax = kMovieFramePixelsMax * 4;

// A movie is a picture and its sound, with a few more tracks at most (other languages, subtitles).
// Each stream of a file costs a thread and a queue, and a decoder, before anything of it is read:
// the GStreamer source refuses a file whose containers name more, as soon as they name one more.
constexpr int kMovieStreamsMax = 8;

// The sound a movie plays is what the sound device takes: one or two channels at 100 to 200,000
// Hz. A sound track of any other format is not decoded at all, and the movie plays without it, as
// a Theora movie does.
constexpr int kMovieSoundChannelsMax = 2;
constexpr int kMovieSoundRateMin = 100;
constexpr int kMovieSoundRateMax = 200000;
