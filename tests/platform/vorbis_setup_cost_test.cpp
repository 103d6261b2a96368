// The set-up costs read from Vorbis headers: what libvorbisenc writes at every quality, rate and
// channel count stays far within the bounds, each kind of header that would make libvorbis
// allocate or work past them (huge unused codebooks, lattices of many dimensions, residues over
// a many-dimensional group book, many codebooks) or decode past them (packets of many channels,
// long curves, many couplings, short blocks at high rates), and each shape libvorbis accepts but
// cannot survive, is too costly, also when it is cut short after the costly part, and headers
// libvorbis refuses are unreadable.
#include "platform/costs/vorbis_setup_cost.h"

#include <gtest/gtest.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "vorbis_headers.h"

namespace {

using vorbis_headers::Bytes;
using vorbis_headers::Codebook;
using vorbis_headers::SetupFields;
using vorbis_headers::SetupShape;

// The headers libvorbisenc writes for `channels` at `rate`, at a quality or a managed bit rate.
std::vector<Bytes> EncoderHeaders(int channels, long rate, float quality, long bitRate = -1) {
  vorbis_info info;
  vorbis_info_init(&info);
  const int refused = bitRate > 0 ? vorbis_encode_init(&info, channels, rate, -1, bitRate, -1)
                                  : vorbis_encode_init_vbr(&info, channels, rate, quality);
  std::vector<Bytes> headers;
  if (refused == 0) {
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_packet packets[3];
    vorbis_analysis_headerout(&dsp, &comment, &packets[0], &packets[1], &packets[2]);
    for (const ogg_packet& packet : packets)
      headers.emplace_back(packet.packet, packet.packet + packet.bytes);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
  }
  vorbis_info_clear(&info);
  return headers;
}

// Every header of a stream in turn: the last verdict that was not kFits, else kFits.
VorbisHeaderVerdict CheckAll(const std::vector<Bytes>& headers, VorbisStreamHeaders* stream) {
  VorbisHeaderVerdict worst = VorbisHeaderVerdict::kFits;
  for (const Bytes& header : headers) {
    const VorbisHeaderVerdict verdict = CheckVorbisPacket(header, stream);
    if (verdict != VorbisHeaderVerdict::kFits) worst = verdict;
  }
  return worst;
}

void ExpectWellWithinTheBounds(const std::vector<Bytes>& headers, int channels) {
  ASSERT_EQ(headers.size(), 3u);
  VorbisStreamHeaders stream;
  EXPECT_EQ(CheckAll(headers, &stream), VorbisHeaderVerdict::kFits);
  EXPECT_TRUE(stream.setUp);
  EXPECT_LT(stream.cost.bytes, kVorbisSetupBytesMax / 10);
  EXPECT_LT(stream.cost.steps, kVorbisSetupStepsMax / 10);
  EXPECT_LT(stream.cost.largestCodebook, kVorbisCodebookEntriesMax / 10);
  // Decoding takes more of its bounds. A second of two channels at 192 kHz, the most any path
  // plays, takes under half of its bound; more channels, which nothing plays, fit it up to 96 kHz.
  EXPECT_LT(stream.packetSteps, kVorbisPacketStepsMax / 4);
  EXPECT_LT(stream.secondSteps, channels <= 2 ? kVorbisSecondStepsMax / 2 : kVorbisSecondStepsMax);
}

TEST(VorbisSetupCostTest, WhatLibvorbisencWritesStaysUnderATenthOfEachBound) {
  for (const int channels : {1, 2, 6, 8})
    for (const long rate : {8000L, 22050L, 44100L, 48000L, 96000L, 192000L})
      for (int quality = -1; quality <= 10; ++quality) {
        if (channels > 2 && rate > 96000) continue;
        SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(rate) +
                     " Hz, quality " + std::to_string(quality));
        ExpectWellWithinTheBounds(EncoderHeaders(channels, rate, quality / 10.0f), channels);
      }
  const struct {
    int channels;
    long bitRate;
  } kManaged[] = {{1, 32000}, {1, 96000}, {2, 64000}, {2, 128000}, {2, 320000}};
  for (const auto& managed : kManaged) {
    SCOPED_TRACE(std::to_string(managed.channels) + " channels at " +
                 std::to_string(managed.bitRate) + " bit/s");
    ExpectWellWithinTheBounds(EncoderHeaders(managed.channels, 44100, 0, managed.bitRate),
                              managed.channels);
  }
}

struct CostlyCase {
  const char* name;
  SetupShape setup;
};

// What libvorbis 1.3.7 spends on each without the bounds, measured: the unused codebook crashes
// it (it sorts the entries on its stack); a lattice costs 64 MB and 0.15 s; the residues 160 MB;
// the many codebooks 145 MB and 1.2 s.
const CostlyCase kCostlyCases[] = {
    {"an unused codebook of 8,388,607 entries", {{{}, {1, 8388607, 0}}}},
    {"a codebook of 131,072 entries, past the stack's bound only", {{{}, {1, 1 << 17, 0}}}},
    {"a lattice codebook of 255 dimensions and 65,535 entries", {{{}, {255, 65535, 1}}}},
    {"64 residues of 16 classifications over a 4-dimensional group book",
     {{{4, 1 << 16, 0}}, 1, 64, 16}},
    {"256 codebooks of 65,536 entries", {std::vector<Codebook>(256, Codebook{1, 1 << 16, 0})}},
    // Each residue's look-up is 65,536 small blocks, in memory the allocator takes fresh.
    {"10 residues of 16 classifications over a 4-dimensional group book",
     {{{4, 1 << 16, 0}}, 1, 10, 16}},
};

TEST(VorbisSetupCostTest, EachKindOfCostlyHeaderIsTooCostly) {
  for (const CostlyCase& costly : kCostlyCases) {
    SCOPED_TRACE(costly.name);
    VorbisStreamHeaders stream;
    EXPECT_EQ(CheckAll(vorbis_headers::Headers(costly.setup), &stream),
              VorbisHeaderVerdict::kTooCostly);
    EXPECT_FALSE(VorbisSetupFits(stream.cost));
  }
}

struct DecodeCase {
  const char* name;
  SetupFields setup;
  int rate;
  int blockBits;  // both block sizes
};

// Shapes libvorbis 1.3.7 reads but cannot survive (it loops for ever or divides by zero once it
// sets the decoder up or decodes a packet), and set-ups whose packets or seconds of sound cost past
// the bounds, whatever their packets hold.
std::vector<DecodeCase> TooCostlyToDecode() {
  using vorbis_headers::Floor;
  using vorbis_headers::Residue;
  SetupFields unusedValues;
  unusedValues.books.push_back({0, 16, 2});
  SetupFields manyChannels;
  manyChannels.channels = 255;
  SetupFields longCurves = vorbis_headers::CurveAndCouplings(0);
  longCurves.channels = 4;
  SetupFields deepResidue;
  deepResidue.books = {{1, 1, 0}, {1, 2, 2}};
  deepResidue.channels = 8;
  deepResidue.residues[0] = Residue{1, 0, 32, 1, 0, {0xFF}, std::vector<int>(8, 1)};
  return {
      {"a lattice codebook of no dimensions", vorbis_headers::LatticeOfNoDimensions(), 22050, 8},
      {"a residue 0 read with a codebook of no dimensions",
       vorbis_headers::ResidueOverNoDimensions(0), 22050, 8},
      {"a residue 1 read with a codebook of no dimensions",
       vorbis_headers::ResidueOverNoDimensions(1), 22050, 8},
      {"a residue 2 read with a codebook of no dimensions",
       vorbis_headers::ResidueOverNoDimensions(2), 22050, 8},
      {"values of no dimensions in a codebook nothing reads", unusedValues, 22050, 8},
      {"an order-255 curve and 256 couplings over 8192-sample blocks",
       vorbis_headers::CurveAndCouplings(256), 44100, 13},
      {"order-255 curves in 4 channels of 8192-sample blocks", longCurves, 8000, 13},
      {"255 channels of 64-sample blocks at 192 kHz", manyChannels, 192000, 6},
      {"8 stages of a residue 1 over every value of 8 channels of 64-sample blocks at 192 kHz",
       deepResidue, 192000, 6},
      {"a residue 0 whose stage codebooks are wider than its partitions",
       vorbis_headers::StageBooksWiderThanPartitions(), 8000, 13},
      {"256 couplings over random values in 8192-sample blocks",
       vorbis_headers::CouplingsOverRandomValues(256), 8000, 13},
  };
}

TEST(VorbisSetupCostTest, SetUpsLibvorbisCannotSurviveOrDecodeWithinTheBoundsAreTooCostly) {
  for (const DecodeCase& costly : TooCostlyToDecode()) {
    SCOPED_TRACE(costly.name);
    VorbisStreamHeaders stream;
    const std::vector<Bytes> headers =
        vorbis_headers::HeadersOf(costly.setup, costly.rate, costly.blockBits, costly.blockBits);
    EXPECT_EQ(CheckAll(headers, &stream), VorbisHeaderVerdict::kTooCostly);
    EXPECT_TRUE(VorbisSetupFits(stream.cost)) << "the set-up itself is cheap";
  }
}

// Within the bounds a packet and a second may cost what the set-up declares: the same curves and
// couplings in 2 channels at a lower rate, 64-sample blocks of 8 channels at 192 kHz, codebooks of
// no dimensions without values (a floor 1 reads such).
TEST(VorbisSetupCostTest, SetUpsWhosePacketsAndSecondsFitAreRead) {
  SetupFields plainBooks;
  plainBooks.books.push_back({0, 16, 0});
  SetupFields eightChannels;
  eightChannels.channels = 8;
  const DecodeCase kFitting[] = {
      {"an order-255 curve and 128 couplings at 44.1 kHz", vorbis_headers::CurveAndCouplings(128),
       44100, 13},
      {"8 channels of 64-sample blocks at 192 kHz", eightChannels, 192000, 6},
      {"a codebook of no dimensions without values", plainBooks, 22050, 8},
  };
  for (const DecodeCase& fitting : kFitting) {
    SCOPED_TRACE(fitting.name);
    VorbisStreamHeaders stream;
    EXPECT_EQ(CheckAll(vorbis_headers::HeadersOf(fitting.setup, fitting.rate, fitting.blockBits,
                                                 fitting.blockBits),
                       &stream),
              VorbisHeaderVerdict::kFits);
    EXPECT_TRUE(stream.setUp);
    EXPECT_TRUE(VorbisDecodeFits(stream));
  }
}

// Each packet costs its mode's worst: a long block more than a short one, and a whole stream
// each packet's worst, however little the packets hold.
TEST(VorbisSetupCostTest, APacketCostsItsModesWorstAndAStreamItsPackets) {
  SetupShape shape;
  shape.longMode = true;
  VorbisStreamHeaders stream;
  ASSERT_EQ(CheckAll(vorbis_headers::Headers(shape, 2), &stream), VorbisHeaderVerdict::kFits);
  const Bytes shortPacket = {0x00}, longPacket = {0x02};
  const long long shortSteps = VorbisAudioPacketSteps(shortPacket, stream);
  const long long longSteps = VorbisAudioPacketSteps(longPacket, stream);
  EXPECT_GT(shortSteps, 0);
  EXPECT_GT(longSteps, 4 * shortSteps) << "blocks of 2048 samples against 256";
  EXPECT_EQ(stream.packetSteps, longSteps);
  EXPECT_EQ(VorbisAudioPacketSteps(vorbis_headers::CommentHeader(), stream), 0);
  // Short blocks make more packets a second: 22,050 / 128 of them.
  EXPECT_EQ(stream.secondSteps, std::max(shortSteps * 22050 / 128, longSteps * 22050 / 1024));
  EXPECT_EQ(VorbisDecodeSteps(stream, 1000), 1000 * longSteps);
  EXPECT_EQ(VorbisDecodeSteps(stream, LLONG_MAX / 2), LLONG_MAX) << "counted without wrapping";
}

// Decoders given packets may spend the whole-decode bound at once and a second's bound for each
// second of sound the packets make: packets of a second's worth for each second of sound keep pace
// for ever, and set-ups made again for no sound stop at the bound.
TEST(VorbisSetupCostTest, DecodersKeepPaceWhileTheirPacketsCostNoMoreThanTheirSoundAllows) {
  constexpr std::int64_t kSecond = 1'000'000'000;
  VorbisDecodePace atOnce;
  EXPECT_TRUE(KeepVorbisDecodePace(&atOnce, kVorbisDecodeStepsMax, 0));
  EXPECT_FALSE(KeepVorbisDecodePace(&atOnce, 1, 0)) << "a set-up made again for no sound";
  VorbisDecodePace later;
  EXPECT_TRUE(KeepVorbisDecodePace(&later, kVorbisDecodeStepsMax, 0));
  EXPECT_TRUE(KeepVorbisDecodePace(&later, kVorbisSecondStepsMax, kSecond));
  EXPECT_FALSE(KeepVorbisDecodePace(&later, 1, 0));
  VorbisDecodePace playing;
  bool kept = true;
  for (int packet = 0; packet < 360'000 && kept; ++packet)
    kept = KeepVorbisDecodePace(&playing, kVorbisSecondStepsMax / 100, kSecond / 100);
  EXPECT_TRUE(kept) << "an hour at the bound, a hundredth of a second at a time";
  VorbisDecodePace centuries;
  EXPECT_TRUE(KeepVorbisDecodePace(&centuries, kVorbisDecodeStepsMax, INT64_MAX));
  EXPECT_TRUE(KeepVorbisDecodePace(&centuries, kVorbisSecondStepsMax, INT64_MAX))
      << "counted without wrapping";
}

// Once set up, a decoder decodes every audio packet with its set-up, whatever headers come between
// (GStreamer's decoder does): an identification header, with or without a comment header after
// it, begins a new set of headers that an audio packet drops; a comment or set-up header alone is
// passed over; only a whole new set takes the set-up's place. No audio packet is free.
TEST(VorbisSetupCostTest, ADecoderKeepsItsSetUpUntilAWholeNewSetOfHeadersTakesItsPlace) {
  using vorbis_headers::HeadersOf;
  const std::vector<Bytes> first = HeadersOf(SetupFields{});
  const std::vector<Bytes> second = HeadersOf(vorbis_headers::CurveAndCouplings(8));
  const Bytes audio = {0x00};
  VorbisStreamHeaders firstStream, secondStream;
  ASSERT_EQ(CheckAll(first, &firstStream), VorbisHeaderVerdict::kFits);
  ASSERT_EQ(CheckAll(second, &secondStream), VorbisHeaderVerdict::kFits);
  const long long firstSteps = VorbisAudioPacketSteps(audio, firstStream);
  const long long secondSteps = VorbisAudioPacketSteps(audio, secondStream);
  ASSERT_GT(firstSteps, 0);
  ASSERT_GT(secondSteps, firstSteps);
  const struct {
    const char* name;
    std::vector<Bytes> between;
    long long steps;
    int setUps;
  } kCases[] = {
      {"an identification header", {first[0]}, firstSteps, 1},
      {"an identification and a comment header", {first[0], first[1]}, firstSteps, 1},
      {"a comment header alone", {first[1]}, firstSteps, 1},
      {"a set-up header alone", {second[2]}, firstSteps, 1},
      {"a new set cut short by audio, then its set-up header",
       {second[0], second[1], audio, second[2]},
       firstSteps,
       1},
      {"a whole new set of headers", second, secondSteps, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    VorbisDecoderHeaders decoder;
    for (const Bytes& header : first)
      ASSERT_EQ(TakeVorbisDecoderPacket(header, &decoder), VorbisHeaderVerdict::kFits);
    ASSERT_EQ(VorbisAudioPacketSteps(audio, decoder.inEffect), firstSteps);
    for (const Bytes& packet : c.between)
      EXPECT_EQ(TakeVorbisDecoderPacket(packet, &decoder), VorbisHeaderVerdict::kFits);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(TakeVorbisDecoderPacket(audio, &decoder), VorbisHeaderVerdict::kFits);
      EXPECT_EQ(VorbisAudioPacketSteps(audio, decoder.inEffect), c.steps);
    }
    EXPECT_EQ(decoder.setUps, c.setUps);
  }
  // A new set is judged as the first was.
  VorbisDecoderHeaders decoder;
  for (const Bytes& header : first) TakeVorbisDecoderPacket(header, &decoder);
  const std::vector<Bytes> costly =
      HeadersOf(vorbis_headers::CurveAndCouplings(256), 44100, 13, 13);
  EXPECT_EQ(TakeVorbisDecoderPacket(costly[0], &decoder), VorbisHeaderVerdict::kFits);
  EXPECT_EQ(TakeVorbisDecoderPacket(costly[1], &decoder), VorbisHeaderVerdict::kFits);
  EXPECT_EQ(TakeVorbisDecoderPacket(costly[2], &decoder), VorbisHeaderVerdict::kTooCostly);
  EXPECT_EQ(VorbisAudioPacketSteps(audio, decoder.inEffect), firstSteps);
  VorbisDecoderHeaders unread;
  EXPECT_EQ(TakeVorbisDecoderPacket(first[1], &unread), VorbisHeaderVerdict::kUnreadable)
      << "a comment header first";
}

TEST(VorbisSetupCostTest, HeadersJustWithinTheBoundsFit) {
  const CostlyCase kFitting[] = {
      {"a codebook of 65,536 entries", {{{}, {1, 1 << 16, 0}}}},
      {"a lattice codebook of 16 dimensions and 65,536 entries", {{{}, {16, 1 << 16, 1}}}},
      {"4 residues of 16 classifications over a 4-dimensional group book",
       {{{4, 1 << 16, 0}}, 1, 4, 16}},
      {"64 floors and 64 residues", {{{}}, 64, 64, 1}},
  };
  for (const CostlyCase& fitting : kFitting) {
    SCOPED_TRACE(fitting.name);
    VorbisStreamHeaders stream;
    EXPECT_EQ(CheckAll(vorbis_headers::Headers(fitting.setup), &stream),
              VorbisHeaderVerdict::kFits);
    EXPECT_TRUE(stream.setUp);
  }
}

TEST(VorbisSetupCostTest, ChannelsAndBlockSizesCountTheDecodersBuffers) {
  VorbisStreamHeaders mono, wide;
  ASSERT_EQ(CheckAll(vorbis_headers::Headers({}, 1), &mono), VorbisHeaderVerdict::kFits);
  ASSERT_EQ(CheckAll({vorbis_headers::IdentificationHeader(64, 8000, 8, 13),
                      vorbis_headers::CommentHeader(), vorbis_headers::SetupHeader({})},
                     &wide),
            VorbisHeaderVerdict::kFits);
  // Three 8192-sample blocks of floats a channel, at the least.
  EXPECT_GE(wide.cost.bytes - mono.cost.bytes, 64LL * 3 * 8192 * 4 - 3 * 2048 * 4);
}

// libvorbis allocates each codebook's lengths as it reads them: a header that ends early has
// cost that much all the same.
TEST(VorbisSetupCostTest, AHeaderCutShortAfterItsCostlyPartIsStillTooCostly) {
  SetupShape setup;
  setup.books.assign(256, Codebook{0, (1 << 24) - 1, 0});
  Bytes header = vorbis_headers::SetupHeader(setup);
  header.resize(header.size() - 8);
  VorbisStreamHeaders stream;
  EXPECT_EQ(
      CheckAll({vorbis_headers::IdentificationHeader(), vorbis_headers::CommentHeader(), header},
               &stream),
      VorbisHeaderVerdict::kTooCostly);
  EXPECT_FALSE(stream.setUp);
}

TEST(VorbisSetupCostTest, HeadersLibvorbisRefusesAreUnreadable) {
  const Bytes id = vorbis_headers::IdentificationHeader();
  const Bytes comment = vorbis_headers::CommentHeader();
  const Bytes setup = vorbis_headers::SetupHeader({});
  Bytes cut = setup;
  cut.resize(cut.size() - 3);
  Bytes wrongSync = setup;
  wrongSync[8] ^= 0xFF;  // the codebook's sync pattern follows the count of codebooks
  vorbis_headers::BitWriter wideBlocks;
  wideBlocks.Start(1).Put(32, 0).Put(8, 1).Put(32, 22050).Put(32, 0).Put(32, 0).Put(32, 0);
  wideBlocks.Put(4, 8).Put(4, 14).Put(1, 1);
  const struct {
    const char* name;
    std::vector<Bytes> headers;
  } kCases[] = {
      {"a set-up header cut short", {id, comment, cut}},
      {"a codebook without its sync pattern", {id, comment, wrongSync}},
      {"a set-up header before the comment header", {id, setup}},
      {"a comment header before the identification header", {comment}},
      {"blocks of 16384 samples", {wideBlocks.bytes()}},
      {"a second set-up header", {id, comment, setup, setup}},
  };
  for (const auto& refused : kCases) {
    SCOPED_TRACE(refused.name);
    VorbisStreamHeaders stream;
    EXPECT_EQ(CheckAll(refused.headers, &stream), VorbisHeaderVerdict::kUnreadable);
  }
}

TEST(VorbisSetupCostTest, AnAudioPacketSpansTheBlockItsModeNames) {
  SetupShape setup;
  setup.longMode = true;
  VorbisStreamHeaders stream;
  const std::vector<Bytes> headers = vorbis_headers::Headers(setup);
  const Bytes shortPacket = {0x00}, longPacket = {0x02};
  EXPECT_EQ(VorbisPacketBlockSize(shortPacket, stream), -1) << "before the set-up";
  ASSERT_EQ(CheckAll(headers, &stream), VorbisHeaderVerdict::kFits);
  EXPECT_EQ(VorbisPacketBlockSize(shortPacket, stream), 256);
  EXPECT_EQ(VorbisPacketBlockSize(longPacket, stream), 2048);
  EXPECT_EQ(VorbisPacketBlockSize(headers[0], stream), -1) << "a header is no audio";
  EXPECT_EQ(CheckVorbisPacket(longPacket, &stream), VorbisHeaderVerdict::kFits);
}

}  // namespace
