// The Ogg pages of a file as libvorbisfile is shown them: the pages the walk over the file found
// (media/ogg_vorbis_links.cpp), one after another with nothing between them, and nothing else.
// libvorbisfile seeks through this view when it looks for links and for a sample by bisection;
// wherever it lands, a sync finds only pages the walk read and judged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "files/file_table.h"

struct OggPageView;

// An empty view over `stream`, which must outlive it; null without memory.
OggPageView* CreateOggPageView(const StreamRecord* stream);
void CloseOggPageView(OggPageView* view);

// The walk's pages, in the order its sync found them: one of `bytes` at `offset` in the stream.
// Returns where it lies in the view.
std::int64_t AddOggPageViewPage(OggPageView* view, std::int64_t offset, std::int64_t bytes);
// The view ends at `viewOffset` (a page's start, or the end of the last page added).
void EndOggPageView(OggPageView* view, std::int64_t viewOffset);
// The bytes the view shows.
std::int64_t GetOggPageViewSize(const OggPageView* view);

// As a file: bytes at the view's position (fewer at its end), a seek (origins 0, 1, 2; -1 outside
// the view) and the position. After a seek to a place strictly inside a page, the bytes up to that
// page's end read as zeros, so that no sync finds a page in them.
std::size_t ReadOggPageView(OggPageView* view, void* buffer, std::size_t bytes);
// True once what libogg checks for the capture patterns the view's reads give it passed its bound
// (platform/costs/ogg_capture_cost.h): the view reads nothing more.
bool OggPageViewSpent(const OggPageView* view);
int SeekOggPageView(OggPageView* view, std::int64_t offset, int origin);
std::int64_t TellOggPageView(const OggPageView* view);
