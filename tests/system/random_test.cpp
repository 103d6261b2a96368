// The random numbers against an independent MT19937 with the same 69069 seeding fill.
#include "system/random.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace {

// A seed sequence whose words are the 69069 fill, so std::mt19937 starts from the same state.
struct Fill69069 {
  using result_type = std::uint32_t;
  // The fill's running state, advanced twice for each word that generate writes.
  std::uint32_t seed;
  template <class It>
  void generate(It first, It last) {
    std::uint32_t s = seed;
    for (; first != last; ++first) {
      // Each word takes its high half from the state before a step and its low half from the top
      // 16 bits after it; with seed 0 the first word is 0 and the state ends at 69070.
      std::uint32_t word = s & 0xFFFF0000u;
      s = 69069u * s + 1u;
      word |= s >> 16;
      s = 69069u * s + 1u;
      *first = word;
    }
  }
};

TEST(Random, MatchesTheReferenceForSeveralSeedsOverManyRefills) {
  for (std::uint32_t seed : {0u, 1u, 4357u, 12345u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(seed);
    Fill69069 fill{seed};
    // Seeded through generate, so the reference's 624 state words come from the same fill as
    // SeedRandomGenerator's.
    std::mt19937 reference(fill);
    SeedRandomGenerator(seed);
    // 2000 outputs cross several refills of the 624-word state, not only the first batch.
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(NextRandomWord(), reference()) << "output " << i;
  }
}

TEST(Random, Seed4357GivesTheKnownFirstOutputs) {
  SeedRandomGenerator(4357);
  EXPECT_EQ(NextRandomWord(), 2867219139u);
  EXPECT_EQ(NextRandomWord(), 1585203162u);
  EXPECT_EQ(NextRandomWord(), 3113124129u);
  EXPECT_EQ(NextRandomWord(), 2953900839u);
  EXPECT_EQ(NextRandomWord(), 2463794868u);
  // 619 more draws, so the next is output 624, the first after a refill.
  for (int i = 5; i < 624; ++i) NextRandomWord();
  EXPECT_EQ(NextRandomWord(), 1044672925u);
}

TEST(Random, UnseededFirstUseSeedsWith4357Once) {
  // In a fresh process, so that no other test has seeded the generator.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The death-test child runs fresh, so its first draws show the seeding done on first use.
  EXPECT_EXIT(std::exit(NextRandomWord() == 2867219139u && NextRandomWord() == 1585203162u ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

TEST(Random, GetRandomUpToStaysInRangeAndReachesEveryValue) {
  SeedRandomGenerator(4357);
  EXPECT_EQ(GetRandomUpTo(15), 10);  // floor(2867219139 * 16 / 2^32)
  bool seen[4] = {};
  for (int i = 0; i < 1000; ++i) {
    const int value = GetRandomUpTo(3);
    ASSERT_GE(value, 0);
    ASSERT_LE(value, 3);
    seen[value] = true;
    // Any n of zero or less gives 0.
    ASSERT_EQ(GetRandomUpTo(0), 0);
    ASSERT_EQ(GetRandomUpTo(-1), 0);
    ASSERT_EQ(GetRandomUpTo(-100), 0);
    // The largest int still gives a value that does not overflow negative.
    const int wide = GetRandomUpTo(2147483647);
    ASSERT_GE(wide, 0);
  }
  for (bool s : seen) EXPECT_TRUE(s);
}

TEST(Random, GetRandomUpToDrawsOneWordForEveryN) {
  SeedRandomGenerator(4357);
  NextRandomWord();
  // The second word after seeding, which each case must reach after exactly one GetRandomUpTo
  // call, whatever n.
  const std::uint32_t expected = NextRandomWord();
  constexpr int kNs[] = {-2147483647 - 1, -100, -1, 0, 1, 15, 2147483647};
  for (int n : kNs) {
    SCOPED_TRACE(n);
    SeedRandomGenerator(4357);
    GetRandomUpTo(n);
    EXPECT_EQ(NextRandomWord(), expected);
  }
}

TEST(Random, TheSameSeedGivesTheSameSequence) {
  SeedRandomGenerator(987654);
  std::uint32_t first[10];
  for (auto& word : first) word = NextRandomWord();
  SeedRandomGenerator(987654);
  for (auto word : first) EXPECT_EQ(NextRandomWord(), word);
}

}  // namespace
