// What flows through a movie's pipeline, metered as it prerolls and plays: each stream a demuxer
// delivers against what a genuine stream of its kind can (stream_flow.h), each of decodebin's
// queues in buffers, and the CPU each decoder's streaming thread spends against what the decoder
// makes (work_meter.h). Past any bound the movie ends there: every demuxer is told its flow failed
// and reads no more of its file (each stream ends), the wait for preroll is given an error, and a
// line says why on the platform's log (standard error), beginning "platform: movie ".
#pragma once

#include <gst/gst.h>

#include <string>

struct GstFlowMeter;

// A meter for the pipeline `pipeline` of the file `path`, one reference held by the caller.
GstFlowMeter* MakeFlowMeter(GstElement* pipeline, const std::string& path);
void UnrefFlowMeter(GstFlowMeter* meter);
// Meters an element as it joins the pipeline, before any data reaches it: a decoder's input and
// output (libvpx's decoders made to work on their streaming thread alone, where it is metered).
void MeterElement(GstFlowMeter* meter, GstElement* element);
// Meters a pad as `element` adds it, before any data crosses it: a demuxer's streams and a
// multiqueue's inputs.
void MeterPad(GstFlowMeter* meter, GstElement* element, GstPad* pad);
// True once a bound has ended the movie.
bool FlowMeterCut(const GstFlowMeter* meter);
