// What the GStreamer source lets decodebin read: a file of one of the containers whose streams are
// counted before a demuxer reads them (as its typefinder names it), read by the one demuxer the
// count follows, and no stream inside it that is a container again; sound only in a format the
// sound device plays, judged from what the container says of it before a decoder is plugged.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/costs/container_streams.h"

// The container a file of these caps is, as decodebin's typefinder names it; none for a file of
// any other kind (a picture, sound alone, another container).
std::optional<MovieContainer> ContainerOfCaps(const GstCaps* caps);
// The demuxer whose reading the container's stream count follows.
const char* ContainerDemuxerName(MovieContainer container);
bool IsContainerDemuxer(GstElementFactory* factory, MovieContainer container);
// True for a pad of decodebin's typefinder: its caps are the file's own type.
bool IsFileTypePad(GstPad* pad);
// True for an element that demuxes (a container's demuxer, or one that strips tags off a stream).
bool IsDemuxerFactory(GstElementFactory* factory);
// What the Matroska demuxer pulls, judged before it reads it: false when it holds a seek head
// naming a seek head that the count did not follow (`followed`), or leads it to an element it
// would step over for ever, which the demuxer must not read.
bool MatroskaPullReadable(const std::vector<std::uint64_t>& followed, GstPadProbeInfo* info);
// What the QuickTime demuxer pulls, judged before it reads it (QuickTimePullAffordable) and counted
// in `tally`, which `lock` guards: pulls come from the demuxer's thread and from a seek's.
bool QuickTimePullReadable(std::mutex* lock, QuickTimeIndexTally* tally, GstPadProbeInfo* info);
// What the Ogg demuxer pulls from a file of `fileSize` bytes, cut to the file's end: it reads into
// a buffer of its own, which the file source fills with what is left at the end without changing
// its size, and would otherwise read what the buffer held before (another file's bytes, even) as
// if the file went on.
void CutPullToFile(GstPadProbeInfo* info, std::uint64_t fileSize);
// What the Ogg demuxer pulls through its input `pad`, counted before its sync is given it: false
// once the pages the capture patterns in all it pulled claim, which libogg checks, pass the bound
// (ogg_capture_cost.h). A pull from anywhere but where the last ended follows the demuxer's reset
// of its sync.
bool OggPullAffordable(GstPad* pad, GstPadProbeInfo* info);
// What a demuxer's pulls are judged against: the file's size, the seek heads a Matroska count
// followed, and what a QuickTime demuxer has indexed so far (`quickTimeIndex`, which
// `quickTimeLock` guards).
struct DemuxerPullBounds {
  std::uint64_t fileSize = 0;
  const std::vector<std::uint64_t>* followed = nullptr;
  std::mutex* quickTimeLock = nullptr;
  QuickTimeIndexTally* quickTimeIndex = nullptr;
};
// True for a container whose demuxer's pulls are judged: every one but AVI.
bool JudgesDemuxerPulls(MovieContainer container);
// What the container's demuxer pulls through its input `pad`, judged before it reads it, the one
// judgement of every pipeline that runs the demuxer: the Ogg demuxer's pull cut to the file and
// its capture patterns counted (CutPullToFile, OggPullAffordable), the Matroska demuxer's judged
// against the seek heads its count followed (MatroskaPullReadable), the QuickTime demuxer's
// against what it may index (QuickTimePullReadable). False when the demuxer must not read it.
bool DemuxerPullReadable(MovieContainer container, const DemuxerPullBounds& bounds, GstPad* pad,
                         GstPadProbeInfo* info);
// False for sound caps that name a fixed channel count or rate the sound device does not take.
bool SoundCapsPlayable(const GstCaps* caps);
