#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <memory>
#include <random>
#include <vector>

#include "grow/greedy_frontier.h"
#include "grow/open_members.h"
#include "runtime/random_streams.h"

namespace {

// Chain B's coin, from a fixed sequence; the test counts the tosses.
std::mt19937 g_coins(1);
int g_tosses = 0;
float coin(unsigned int) {
  ++g_tosses;
  return (g_coins() % 2 == 0) ? 0.25f : 0.75f;
}

// The frontier as one flat list in order, walked member by member: what
// the blocks must choose, coin for coin.
struct FlatFrontier {
  std::vector<GreedyObj*> member;
  std::size_t choose() const {
    std::size_t best = 0;
    double bestGain = 0.0;
    for (std::size_t i = 1; i <= member.size(); ++i) {
      const double g = member[i - 1]->gain;
      if (best == 0 || g > bestGain) {
        best = i;
        bestGain = g;
      } else if (!(g < bestGain)) {
        if (ran1B(0) <= 0.5) {
          best = i;
          bestGain = g;
        }
      }
    }
    return best;
  }
};

struct Members {
  std::deque<GreedyObj> store;
  GreedyObj* make(double gain, bool closed) {
    store.push_back(GreedyObj{});
    store.back().gain = gain;
    store.back().closed = closed ? 1 : 0;
    return &store.back();
  }
};

}  // namespace

// Splits replace the chosen member by zero, one or two open daughters, on
// gains with many ties and some NaN, over trees of thousands of members:
// the blocks choose the member the flat walk chooses, with the same tosses.
TEST(OpenMembers, ChooseAsTheWalkOverEveryMemberDoes) {
  const RandomDraw saved = ran1B;
  ran1B = coin;
  for (int round = 0; round < 6; ++round) {
    std::mt19937 gen(100 + round);
    Members made;
    auto gain = [&] {
      const unsigned int kind = gen() % 20;
      if (kind == 0 && round % 2 == 1) return std::nan("");
      if (kind < 8) return static_cast<double>(gen() % 4);  // ties
      return std::ldexp(static_cast<double>(gen()), -20);
    };
    OpenMembers open = makeOpenMembers(round < 3 ? 16 : 5000);
    FlatFrontier flat;
    GreedyObj* root = made.make(gain(), false);
    replaceOpen(open, OpenPosition{}, &root, 1);
    flat.member.push_back(root);
    for (int step = 0; step < 3000 && !flat.member.empty(); ++step) {
      const std::mt19937 coins = g_coins;
      g_tosses = 0;
      const std::size_t expected = flat.choose();
      const int expectedTosses = g_tosses;
      g_coins = coins;
      g_tosses = 0;
      const OpenPosition at = chooseBest(0, open);
      ASSERT_TRUE(at.found);
      ASSERT_EQ(openMember(open, at), flat.member[expected - 1]) << "round " << round << " step " << step;
      ASSERT_EQ(g_tosses, expectedTosses) << "round " << round << " step " << step;
      // Mostly two open daughters, so the frontier grows; now and then none.
      const unsigned int shape = gen() % 10;
      GreedyObj* fresh[2] = {made.make(gain(), shape == 0 || shape == 1),
                             made.make(gain(), shape == 0 || shape == 2)};
      replaceOpen(open, at, fresh, 2);
      std::vector<GreedyObj*> kept;
      for (GreedyObj* m : fresh)
        if (!m->closed) kept.push_back(m);
      flat.member.erase(flat.member.begin() + static_cast<long>(expected - 1));
      flat.member.insert(flat.member.begin() + static_cast<long>(expected - 1), kept.begin(),
                         kept.end());
    }
    EXPECT_GT(flat.member.size(), 1000u) << "the frontier should have grown large";
  }
  ran1B = saved;
}

TEST(OpenMembers, AnEmptyListChoosesNothing) {
  OpenMembers open = makeOpenMembers(4);
  EXPECT_FALSE(chooseBest(0, open).found);
  Members made;
  GreedyObj* closed = made.make(1.0, true);
  replaceOpen(open, OpenPosition{}, &closed, 1);
  EXPECT_FALSE(chooseBest(0, open).found);
}
