// The scores of the rows standing at one node, summed several rows at a
// time, are bit for bit the one-row ordered sums, whatever the number of
// rows and features and whatever the values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "service/row_scores.h"
#include "support/double_bits.h"

namespace {

TEST(RowScores, RowsAtANodeScoreAsOneRowAtATime) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> unit(-3.0, 3.0);
  const double odd[] = {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(), -0.0, 4.9e-324, 1e308};
  for (const unsigned int p : {0u, 1u, 3u, 4u, 5u, 8u, 11u, 20u}) {
    for (const unsigned int count : {0u, 1u, 3u, 4u, 5u, 9u, 17u}) {
      SCOPED_TRACE(testing::Message() << "p " << p << " rows " << count);
      // Rows far apart in one block, as the batch lays them, in a shuffled order.
      std::vector<double> block(static_cast<std::size_t>(count + 1) * (p + 1));
      for (double& v : block) v = unit(gen);
      std::vector<double> c(p + 1);
      for (double& v : c) v = gen() % 4 == 0 ? 0.0 : unit(gen);
      if (p > 2 && count > 2) block[(p + 1) + 2] = odd[(p + count) % 5];
      if (p > 1) c[1] = 1e-300;
      std::vector<const double*> rows(count);
      for (unsigned int q = 0; q < count; ++q)
        rows[q] = block.data() + static_cast<std::size_t>((q * 7) % (count + 1)) * (p + 1);
      std::vector<double> scores(count + 1, -1.0);
      scoreRowsAtNode(c.data(), rows.data(), count, p, scores.data());
      for (unsigned int q = 0; q < count; ++q) {
        const double want = orderedScore(c[0], c.data() + 1, rows[q], p);
        EXPECT_TRUE(sameDouble(scores[q], want)) << "row " << q;
      }
      EXPECT_EQ(scores[count], -1.0);  // nothing written past the rows
    }
  }
}

}  // namespace
