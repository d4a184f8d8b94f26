/*
 * Exercises weighted draws with and without replacement, and uniform draws from a vector. Weights
 * owns the input arrays, and its make() builds a record over them as either a density list (type
 * 2, one entry per whole unit of weight) or cumulative sums (type 3). sampleFromCDFNew then draws
 * an item and notes it in the record, and updateCDFNew takes that last drawn item out, so a draw
 * without an update is a draw with replacement. Random numbers come either from a queue of fixed
 * values, for exact expectations, or from a seeded generator, for long runs.
 */
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "runtime/random_streams.h"
#include "runtime/sampling_distributions.h"
#include "runtime/sorting.h"
#include "support/console_capture.h"

namespace {

// A draw function that hands out fixed values and notes the stream asked.
std::deque<float> g_draws;
// These two let a test see which stream number reached the draw function and whether a draw was
// taken at all.
unsigned int g_lastStream = 0;
int g_drawCount = 0;

// A test must queue at least as many values as it will draw, because front() on an empty deque is
// undefined.
float fixedDraw(unsigned int stream) {
  g_lastStream = stream;
  ++g_drawCount;
  const float u = g_draws.front();
  g_draws.pop_front();
  return u;
}

// Replaces whatever was left in the queue and restarts the count, so g_drawCount covers only the
// draws since the latest call.
void queueDraws(std::initializer_list<float> values) {
  g_draws.assign(values.begin(), values.end());
  g_drawCount = 0;
}

// One loose generator stream for long random draw sequences.
struct Stream {
  int seed;
  int outputWord = 0;
  std::vector<int> table = std::vector<int>(34, 0);
};
// The generator's state passed to ran1_generic lives here, so assigning a fresh Stream clears the
// table and restarts a repeatable sequence.
Stream g_stream{-1};
float streamDraw(unsigned int) {
  return ran1_generic(&g_stream.outputWord, g_stream.table.data() + 1, &g_stream.seed);
}

// Inputs of a distribution record, kept alive for its lifetime.
struct Weights {
  std::vector<double> weight;        // 1-based
  std::vector<unsigned int> sorted;  // 1-based
  std::vector<char> permissible;     // 1-based, empty = all
  unsigned int densitySum = 0;

  Weights(const std::vector<double>& w, const std::vector<char>& allowed = {})
      : weight(w.size() + 1, 0.0), sorted(w.size() + 1, 0) {
    for (std::size_t i = 0; i < w.size(); ++i) {
      weight[i + 1] = w[i];
      // The fraction is dropped, so 1.5 adds 1. Forbidden items count too, which makes this an
      // upper bound on the length of the density list.
      densitySum += static_cast<unsigned int>(w[i]);
    }
    // The order goes into sorted and leaves weight as it is, so item numbers remain positions in
    // the caller's list plus one.
    indexx(static_cast<unsigned int>(w.size()), weight.data(), sorted.data());
    if (!allowed.empty()) {
      permissible.assign(1, 0);
      permissible.insert(permissible.end(), allowed.begin(), allowed.end());
    }
  }

  // The record holds plain pointers into this object's vectors, so the Weights must outlive it and
  // its vectors must not be resized meanwhile.
  DistributionObj* make(unsigned int type) {
    DistributionObj* obj = makeDistributionObjRaw();
    obj->permissible = permissible.empty() ? nullptr : permissible.data();
    obj->size = static_cast<unsigned int>(weight.size() - 1);
    obj->weightType = type;
    obj->weight = weight.data();
    obj->weightSorted = sorted.data();
    obj->densityAllocSize = densitySum;
    initializeCDFNew(5, obj);
    return obj;
  }
};

// The contents have to go first, since the record holds the pointers to them.
void release(DistributionObj* obj) {
  discardCDFNew(5, obj);
  freeDistributionObjRaw(obj);
}

std::vector<unsigned int> densityList(const DistributionObj* obj) {
  return std::vector<unsigned int>(obj->density + 1, obj->density + 1 + obj->densitySize);
}

// Valid only for an item still in the list: the length comes from its weight, not from the slot
// vector itself.
std::vector<unsigned int> slotsOf(const DistributionObj* obj, unsigned int item) {
  const unsigned int n = static_cast<unsigned int>(obj->weight[item]);
  return std::vector<unsigned int>(obj->densitySlots[item] + 1, obj->densitySlots[item] + 1 + n);
}

std::vector<double> cumulative(const DistributionObj* obj) {
  return std::vector<double>(obj->cdf + 1, obj->cdf + 1 + obj->cdfSize);
}

// Every remaining item occurs floor(weight) times and its slot vector lists
// exactly those positions in increasing order.
void expectDensityConsistent(const DistributionObj* obj, const std::vector<bool>& removed) {
  std::map<unsigned int, std::vector<unsigned int>> positions;
  // Positions are visited in increasing order, so each collected vector is already sorted and can
  // be compared directly with the slot vector.
  for (unsigned int p = 1; p <= obj->densitySize; ++p) positions[obj->density[p]].push_back(p);
  for (unsigned int x = 1; x <= obj->size; ++x) {
    const unsigned int copies = static_cast<unsigned int>(obj->weight[x]);
    const bool allowed = obj->permissible == nullptr || obj->permissible[x] == 1;
    if (removed[x] || !allowed || copies == 0) {
      EXPECT_EQ(positions.count(x), 0u) << "item " << x;
      continue;
    }
    EXPECT_EQ(positions[x], slotsOf(obj, x)) << "item " << x;
  }
}

}  // namespace

// Item 2 (weight 3) takes positions 1 to 3, item 3 (weight 2) positions 4 and 5, and item 1 the
// last one.
TEST(DensityList, HeaviestItemsFirstWithSlotVectors) {
  Weights w({1, 3, 2});
  DistributionObj* obj = w.make(2);
  EXPECT_EQ(densityList(obj), (std::vector<unsigned int>{2, 2, 2, 3, 3, 1}));
  EXPECT_EQ(slotsOf(obj, 1), (std::vector<unsigned int>{6}));
  EXPECT_EQ(slotsOf(obj, 2), (std::vector<unsigned int>{1, 2, 3}));
  EXPECT_EQ(slotsOf(obj, 3), (std::vector<unsigned int>{4, 5}));
  release(obj);
}

TEST(DensityList, DrawsWithReplacementFollowTheWeights) {
  Weights w({1, 3, 2});
  DistributionObj* obj = w.make(2);
  // One draw in each sixth of the unit interval.
  queueDraws({1 / 12.f, 3 / 12.f, 5 / 12.f, 7 / 12.f, 9 / 12.f, 11 / 12.f});
  std::vector<unsigned int> got;
  for (int i = 0; i < 6; ++i) got.push_back(sampleFromCDFNew(fixedDraw, 9, obj));
  EXPECT_EQ(got, (std::vector<unsigned int>{2, 2, 2, 3, 3, 1}));
  // The stream number is handed through to the draw function unchanged.
  EXPECT_EQ(g_lastStream, 9u);
  // The last value, 11/12 of 6 entries, falls in position 6, yet drawSlot holds 1: for a density
  // list it records the item, not the position.
  EXPECT_EQ(obj->drawSlot, 1u) << "the item of the last draw";
  release(obj);
}

TEST(DensityList, WithoutReplacementExample) {
  Weights w({1, 3, 2});
  DistributionObj* obj = w.make(2);
  queueDraws({0.1f});
  EXPECT_EQ(sampleFromCDFNew(fixedDraw, 1, obj), 2u);
  updateCDFNew(1, obj);
  // The holes are filled from the end of the list: closing the gap by shifting would have given 3,
  // 3, 1. The slot vectors must follow the moved entries, or a later removal would clear the wrong
  // positions.
  EXPECT_EQ(densityList(obj), (std::vector<unsigned int>{1, 3, 3}));
  EXPECT_EQ(obj->densitySize, 3u);
  EXPECT_EQ(slotsOf(obj, 1), (std::vector<unsigned int>{1}));
  EXPECT_EQ(slotsOf(obj, 3), (std::vector<unsigned int>{2, 3}));
  // Positions past the shortened list are zeroed.
  EXPECT_EQ(obj->density[4], 0u);

  // Of three entries, 0.9 falls in the third, an item 3. Removing it takes out both copies and
  // leaves only item 1 for the second value.
  queueDraws({0.9f, 0.5f});
  EXPECT_EQ(sampleFromCDFNew(fixedDraw, 1, obj), 3u);
  updateCDFNew(1, obj);
  EXPECT_EQ(densityList(obj), (std::vector<unsigned int>{1}));
  EXPECT_EQ(sampleFromCDFNew(fixedDraw, 1, obj), 1u);
  updateCDFNew(1, obj);
  EXPECT_EQ(obj->densitySize, 0u);

  queueDraws({0.5f});
  EXPECT_EQ(sampleFromCDFNew(fixedDraw, 1, obj), 0u);
  EXPECT_EQ(obj->drawSlot, 0u);
  EXPECT_EQ(g_drawCount, 0) << "an empty list takes no draw";
  updateCDFNew(1, obj);  // nothing to remove after a failed draw
  EXPECT_EQ(obj->densitySize, 0u);
  release(obj);
}

// Random weights from 0 to 5 with about one item in five forbidden. The list is compared with its
// slot vectors after every removal, since one stale slot would only show up in a later step.
TEST(DensityList, RemovalsKeepTheListAndSlotsConsistent) {
  std::mt19937 gen(11);
  for (int round = 0; round < 40; ++round) {
    const unsigned int n = 1 + gen() % 30;
    std::vector<double> weights(n);
    std::vector<char> allowed(n);
    for (unsigned int i = 0; i < n; ++i) {
      weights[i] = static_cast<double>(gen() % 6);
      allowed[i] = (gen() % 5 != 0) ? 1 : 0;
    }
    weights[0] = 3;  // keep the density size above zero
    Weights w(weights, allowed);
    DistributionObj* obj = w.make(2);
    std::vector<bool> removed(n + 1, false);
    expectDensityConsistent(obj, removed);
    g_stream = Stream{-1 - round};
    unsigned int item;
    // A return of 0 means the list is empty, which ends the loop. As each drawn item is removed,
    // at most n passes are possible.
    while ((item = sampleFromCDFNew(streamDraw, 1, obj)) != 0) {
      ASSERT_FALSE(removed[item]) << "item drawn twice: " << item;
      ASSERT_EQ(w.permissible[item], 1);
      ASSERT_GE(w.weight[item], 1.0);
      updateCDFNew(1, obj);
      removed[item] = true;
      expectDensityConsistent(obj, removed);
    }
    // A weight below 1 has no entry in a density list, so such items must remain undrawn.
    for (unsigned int x = 1; x <= n; ++x)
      EXPECT_EQ(removed[x], w.permissible[x] == 1 && w.weight[x] >= 1.0) << x;
    release(obj);
  }
}

// The weights need 2 + 2 = 4 entries and the capacity is 3. The record is filled by hand because
// make() would set the capacity to the full 4.
TEST(DensityList, CapacityShortOfTheWeightsAborts) {
  Weights w({2, 2});
  ConsoleCapture console;
  DistributionObj* obj = makeDistributionObjRaw();
  obj->permissible = nullptr;
  obj->size = 2;
  obj->weightType = 2;
  obj->weight = w.weight.data();
  obj->weightSorted = w.sorted.data();
  obj->densityAllocSize = 3;
  EXPECT_THROW(initializeCDFNew(1, obj), FatalError);
  EXPECT_NE(console.text().find("Density list overflow in initializeCDFNew()."), std::string::npos);
  // The abort leaves what was allocated, as every abort does: here the
  // list, the slot vector and the slots of item 2, placed first.
  EXPECT_EQ(obj->densitySize, 2u);
  // The bounds repeat those of each allocation: two slots for weight 2, three entries of capacity,
  // two items.
  free_uivector(obj->densitySlots[2], 1, 2);
  free_uivector(obj->density, 1, 3);
  freePointerVector(obj->densitySlots, 1, 2, 1);
  freeDistributionObjRaw(obj);
}

// The total is 2, so 0.2 stands at 0.4, within item 1's 0.5, and 0.3 stands at 0.6, in item 2's
// share. Item 3 has no weight and gets no entry, which leaves two sums.
TEST(Cumulative, ExampleWithAZeroWeight) {
  Weights w({0.5, 1.5, 0});
  DistributionObj* obj = w.make(3);
  EXPECT_EQ(cumulative(obj), (std::vector<double>{0.5, 2.0}));
  EXPECT_EQ(obj->drawList[1], 1u);
  EXPECT_EQ(obj->drawList[2], 2u);
  queueDraws({0.2f, 0.3f});
  EXPECT_EQ(sampleFromCDFNew(fixedDraw, 1, obj), 1u);
  EXPECT_EQ(obj->drawSlot, 1u);
  EXPECT_EQ(sampleFromCDFNew(fixedDraw, 1, obj), 2u);
  EXPECT_EQ(obj->drawSlot, 2u);
  release(obj);
}

TEST(Cumulative, RemovingTheLighterItemLeavesTheHeavier) {
  Weights w({0.5, 1.5, 0});
  DistributionObj* obj = w.make(3);
  queueDraws({0.2f});
  ASSERT_EQ(sampleFromCDFNew(fixedDraw, 1, obj), 1u);
  updateCDFNew(1, obj);
  EXPECT_EQ(cumulative(obj), (std::vector<double>{0.5, 2.0})) << "the built sums stay";
  // Only item 2 remains, so values close to both ends of the interval must reach it, although the
  // first stored sum still belongs to item 1.
  queueDraws({1e-6f, 0.2f, 0.999f});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sampleFromCDFNew(fixedDraw, 1, obj), 2u);
  release(obj);
}

TEST(Cumulative, RemovingTheHeavierItemLeavesTheLighter) {
  Weights w({0.5, 1.5, 0});
  DistributionObj* obj = w.make(3);
  queueDraws({0.3f});
  ASSERT_EQ(sampleFromCDFNew(fixedDraw, 1, obj), 2u);
  updateCDFNew(1, obj);
  queueDraws({1e-6f, 0.5f, 0.999f});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sampleFromCDFNew(fixedDraw, 1, obj), 1u);
  // One update is enough after three draws of the same item, as it removes the item last drawn.
  updateCDFNew(1, obj);
  queueDraws({0.5f});
  EXPECT_EQ(sampleFromCDFNew(fixedDraw, 1, obj), 0u);
  EXPECT_EQ(obj->drawSlot, 0u);
  EXPECT_EQ(g_drawCount, 0) << "nothing left takes no draw";
  release(obj);
}

TEST(Cumulative, ARemovedWeightGoesToNoOtherItem) {
  // Items by weight: 1 (1.0), 2 (2.0), 3 (3.0).  Once item 1 is drawn the
  // next draw is over weights 2 and 3 alone: 0.41 of 5 is in item 3's
  // share, where emptying item 1's interval alone left item 2 with weight 3.
  Weights w({1, 2, 3});
  DistributionObj* obj = w.make(3);
  queueDraws({0.1f});
  ASSERT_EQ(sampleFromCDFNew(fixedDraw, 1, obj), 1u);
  updateCDFNew(1, obj);
  // The remaining total is 5: 0.39 stands at 1.95, inside item 2's weight of 2, and 0.41 at 2.05,
  // just past it.
  queueDraws({0.39f, 0.41f});
  EXPECT_EQ(sampleFromCDFNew(fixedDraw, 1, obj), 2u);
  EXPECT_EQ(sampleFromCDFNew(fixedDraw, 1, obj), 3u);
  // Only the latest draw, item 3, is removed. Item 2 was drawn just before without an update and
  // stays available.
  updateCDFNew(1, obj);
  queueDraws({0.01f, 0.99f});
  EXPECT_EQ(sampleFromCDFNew(fixedDraw, 1, obj), 2u);
  EXPECT_EQ(sampleFromCDFNew(fixedDraw, 1, obj), 2u);
  release(obj);
}

TEST(Cumulative, LightItemsAfterAHeavyOneFollowTheirWeights) {
  // The partial sums that held 1e20 would hold only rounding once it is
  // removed; they are summed afresh.
  Weights w({1e-5, 2e-5, 1e20});
  DistributionObj* obj = w.make(3);
  queueDraws({0.5f});
  ASSERT_EQ(sampleFromCDFNew(fixedDraw, 1, obj), 3u);
  updateCDFNew(1, obj);
  // The remaining total is 3e-5, so the border between the items lies at 1/3, between these two
  // values. Neighbouring doubles near 1e20 are 16384 apart, so subtracting from the old sums could
  // not recover such weights.
  queueDraws({0.3f, 0.4f});
  EXPECT_EQ(sampleFromCDFNew(fixedDraw, 1, obj), 1u);
  EXPECT_EQ(sampleFromCDFNew(fixedDraw, 1, obj), 2u);
  release(obj);
}

TEST(Cumulative, WithoutReplacementIncludesItemsAsOneAtATimeDrawsDo) {
  // Two draws from weights 1, 1, 2 (and scaled by 1.1, which is no longer
  // integer): item 3 is drawn first with probability 1/2, second with
  // 1/2 * 2/3, so it is in the sample with probability 5/6, items 1 and 2
  // with 7/12 each.  The integer weights' density list draws the same.
  for (double scale : {1.0, 1.1}) {
    for (unsigned int type : {2u, 3u}) {
      // A density list counts whole copies, so it is compared on the integer weights only.
      if (type == 2 && scale != 1.0) continue;
      Weights w({1 * scale, 1 * scale, 2 * scale});
      // Seeded once for all rounds of a combination: reseeding inside the loop would repeat the
      // same two draws 60000 times.
      g_stream = Stream{-21};
      std::vector<int> included(4, 0);
      const int rounds = 60000;
      for (int r = 0; r < rounds; ++r) {
        DistributionObj* obj = w.make(type);
        for (int k = 0; k < 2; ++k) {
          const unsigned int item = sampleFromCDFNew(streamDraw, 1, obj);
          ASSERT_NE(item, 0u);
          ++included[item];
          updateCDFNew(1, obj);
        }
        release(obj);
      }
      // The three shares add up to 2, the number of items drawn in each round.
      const double expected[4] = {0, 7.0 / 12, 7.0 / 12, 5.0 / 6};
      // The standard error of a share over 60000 rounds is about 0.002, so the tolerance is
      // roughly five of them.
      for (unsigned int x = 1; x <= 3; ++x)
        EXPECT_NEAR(included[x] / static_cast<double>(rounds), expected[x], 0.01)
            << "item " << x << ", class " << type << ", scale " << scale;
    }
  }
}

TEST(Cumulative, WithoutReplacementDrawsEveryDrawableItemOnce) {
  std::mt19937 gen(5);
  for (int round = 0; round < 30; ++round) {
    const unsigned int n = 1 + gen() % 40;
    std::vector<double> weights(n);
    std::vector<char> allowed(n);
    for (unsigned int i = 0; i < n; ++i) {
      // Non-zero weights run from 0.01 to 10, so many lie below 1. Unlike in a density list, these
      // can still be drawn.
      weights[i] = (gen() % 4 == 0) ? 0.0 : (gen() % 1000) / 100.0 + 0.01;
      allowed[i] = (gen() % 4 != 0) ? 1 : 0;
    }
    Weights w(weights, allowed);
    DistributionObj* obj = w.make(3);
    g_stream = Stream{-100 - round};
    std::vector<bool> drawn(n + 1, false);
    unsigned int item;
    // If every item is forbidden or weightless, the first draw already gives 0 and the check below
    // expects nothing drawn.
    while ((item = sampleFromCDFNew(streamDraw, 1, obj)) != 0) {
      ASSERT_FALSE(drawn[item]) << "item drawn twice: " << item;
      drawn[item] = true;
      updateCDFNew(1, obj);
    }
    for (unsigned int x = 1; x <= n; ++x)
      EXPECT_EQ(drawn[x], w.permissible[x] == 1 && w.weight[x] > 0) << x;
    release(obj);
  }
}

// Items 1 and 3 have weight but are forbidden, while item 2 is allowed but weighs nothing, so each
// fails for a different reason.
TEST(Cumulative, NothingDrawableGivesZero) {
  Weights w({1.5, 0.0, 2.5}, {0, 1, 0});
  DistributionObj* obj = w.make(3);
  EXPECT_EQ(obj->cdfSize, 0u);
  queueDraws({0.5f});
  EXPECT_EQ(sampleFromCDFNew(fixedDraw, 1, obj), 0u);
  EXPECT_EQ(obj->drawSlot, 0u);
  release(obj);
}

TEST(Cumulative, DrawsFollowTheWeights) {
  Weights w({0.5, 1.5, 0.25, 1.75});
  DistributionObj* obj = w.make(3);
  g_stream = Stream{-3};
  std::vector<int> count(5, 0);
  const int draws = 400000;
  // A failed draw returns 0 and would be counted in element 0, which must therefore stay empty.
  for (int i = 0; i < draws; ++i) count[sampleFromCDFNew(streamDraw, 1, obj)]++;
  EXPECT_EQ(count[0], 0);
  const double total = 4.0;
  for (unsigned int x = 1; x <= 4; ++x)
    EXPECT_NEAR(count[x] / static_cast<double>(draws), w.weight[x] / total, 0.005) << x;
  release(obj);
}

// With four values, 0.26 gives 1.04, rounded up to position 2, and 0.9999 gives 3.9996, rounded up
// to 4. Element 0 is never a candidate, because positions start at 1.
TEST(UniformFromVector, PositionIsCeilingOfMTimesU) {
  const std::vector<unsigned int> values = {0, 40, 30, 20, 10};
  unsigned int position = 77;
  queueDraws({0.26f});
  EXPECT_EQ(sampleUniformlyFromVector(3, fixedDraw, values.data(), 4, &position), 30u);
  EXPECT_EQ(position, 2u);
  EXPECT_EQ(g_lastStream, 3u);
  queueDraws({0.9999f});
  EXPECT_EQ(sampleUniformlyFromVector(3, fixedDraw, values.data(), 4, &position), 10u);
  EXPECT_EQ(position, 4u);
}

// The length argument decides, not the vector, which does hold a value. The position keeps its 77,
// so a caller must test the result before using it.
TEST(UniformFromVector, EmptyVectorGivesZeroAndTakesNoDraw) {
  const std::vector<unsigned int> values = {0, 40};
  unsigned int position = 77;
  queueDraws({});
  EXPECT_EQ(sampleUniformlyFromVector(1, fixedDraw, values.data(), 0, &position), 0u);
  EXPECT_EQ(position, 77u);
  EXPECT_EQ(g_drawCount, 0);
}
