#include "data/factor_work.h"

#include <cmath>
#include <cstdint>
#include <numeric>

#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "runtime/sorting.h"

namespace {

constexpr unsigned int kMaxBookedLevels = 32;

bool exactCounts(const Factor* factor) { return factor->levelCount <= kMaxBookedLevels; }

[[noreturn]] void overflow(unsigned int n, unsigned int k) {
  printR("\nMELDRA:  *** ERROR *** ");
  printR("\nMELDRA:  Arithmetic Overflow Encountered in nChooseK(n, k). ");
  printR("\nMELDRA:  Incoming parameters are (%10d, %10d). ", static_cast<int>(n),
         static_cast<int>(k));
  printR("\nMELDRA:  Please Contact Technical Support.");
  exit2R();
}

// Appends, in lexicographic order, the codes of the k-subsets of positions
// first..v that extend `code` (which holds `chosen` positions already),
// until `limit` codes are stored.
void bookPair(unsigned int v, unsigned int k, unsigned int first, unsigned int chosen,
              unsigned int code, unsigned int* codes, unsigned int limit, unsigned int* count) {
  if (*count >= limit) return;
  if (chosen == k) {
    codes[++*count] = code;
    return;
  }
  // Room must remain for the positions still to choose.
  for (unsigned int position = first; position + (k - chosen - 1) <= v; ++position) {
    bookPair(v, k, position + 1, chosen + 1, code | (1u << (position - 1)), codes, limit, count);
    if (*count >= limit) return;
  }
}

}  // namespace

void nChooseK(unsigned int n, unsigned int k, bool exact, unsigned int* exactOut,
              double* floatingOut) {
  const unsigned int kk = (k <= n && n - k < k) ? n - k : k;
  if (!exact) {
    double d = 1.0;
    for (unsigned int i = 1; i <= kk; ++i) d = d * (n - i + 1) / i;
    *floatingOut = d;
    return;
  }
  std::uint64_t d = 1;
  for (unsigned int i = 1; i <= kk; ++i) {
    std::uint64_t e = n - i + 1;
    std::uint64_t divisor = i;
    const std::uint64_t g = std::gcd(e, divisor);
    e /= g;
    divisor /= g;
    const std::uint64_t h = std::gcd(d, divisor);
    d /= h;
    divisor /= h;
    // Both factors are below 2^32, so their product is exact in 64 bits.
    if (e * d > 0xFFFFFFFFULL) overflow(n, k);
    d = d * e / divisor;
  }
  *exactOut = static_cast<unsigned int>(d);
}

Factor* makeFactor(unsigned int levelCount, char book) {
  auto* factor = static_cast<Factor*>(gblock(sizeof(Factor)));
  factor->levelCount = levelCount;
  factor->halfCount = levelCount / 2;
  factor->totalCount = nullptr;
  factor->sizeCounts = nullptr;
  factor->codes = nullptr;
  factor->wordCount = (levelCount + 31) / 32;
  if (levelCount <= 1) return factor;
  const unsigned int half = factor->halfCount;
  const bool even = levelCount % 2 == 0;
  if (exactCounts(factor)) {
    unsigned int* counts = uivector(1, half + 1);
    for (unsigned int k = 1; k <= half; ++k) {
      nChooseK(levelCount, k, true, &counts[k], nullptr);
      if (even && k == half) counts[k] /= 2;
    }
    counts[half + 1] = upower2(levelCount - 1) - 1;
    factor->sizeCounts = counts;
    factor->totalCount = &counts[half + 1];
    if (book) bookFactor(factor);
  } else {
    // nChooseK's product for C(v, k), k <= v / 2, is its product for
    // C(v, k - 1) times one more factor: the counts are taken as the product
    // grows, in the same operations, instead of each from scratch (which
    // cost every tree of a factor of 65536 levels seconds).
    double* counts = dvector(1, half + 1);
    double product = 1.0;
    for (unsigned int k = 1; k <= half; ++k) {
      product = product * (levelCount - k + 1) / k;
      counts[k] = product;
      if (even && k == half) counts[k] /= 2.0;
    }
    counts[half + 1] = std::pow(2.0, static_cast<double>(levelCount - 1)) - 1.0;
    factor->sizeCounts = counts;
    factor->totalCount = &counts[half + 1];
  }
  return factor;
}

double factorSizeCount(const Factor* factor, unsigned int k) {
  if (factor->sizeCounts == nullptr || k < 1 || k > factor->halfCount) return 0.0;
  return exactCounts(factor) ? static_cast<const unsigned int*>(factor->sizeCounts)[k]
                             : static_cast<const double*>(factor->sizeCounts)[k];
}

double factorTotalCount(const Factor* factor) {
  if (factor->totalCount == nullptr) return 0.0;
  return exactCounts(factor) ? *static_cast<const unsigned int*>(factor->totalCount)
                             : *static_cast<const double*>(factor->totalCount);
}

bool bookFactor(Factor* factor) {
  const unsigned int v = factor->levelCount;
  if (v < 2 || v > kMaxBookedLevels) {
    printR("\nMELDRA:  *** ERROR *** ");
    printR("\nMELDRA:  Minimum or Maximum number of factor levels violated in bookFactor(). ");
    printR("\nMELDRA:  Requested %10d, Minimum Allowed %10d, Maximum Allowed %10d ",
           static_cast<int>(v), 2, static_cast<int>(kMaxBookedLevels));
    printR("\nMELDRA:  Please Contact Technical Support.");
    exit2R();
  }
  if (factor->codes != nullptr) return false;
  const unsigned int half = factor->halfCount;
  const auto* counts = static_cast<const unsigned int*>(factor->sizeCounts);
  factor->codes = pointerVector<unsigned int>(1, half, 1);
  for (unsigned int k = 1; k <= half; ++k) {
    factor->codes[k] = uivector(1, counts[k]);
    unsigned int stored = 0;
    // With v even, the first C(v, v/2) / 2 subsets of size v / 2 in this
    // order are exactly those holding position 1: each partition once.
    bookPair(v, k, 1, 0, 0u, factor->codes[k], counts[k], &stored);
  }
  return true;
}

bool unbookFactor(Factor* factor) {
  if (factor->codes == nullptr) return false;
  const auto* counts = static_cast<const unsigned int*>(factor->sizeCounts);
  for (unsigned int k = 1; k <= factor->halfCount; ++k)
    free_uivector(factor->codes[k], 1, counts[k]);
  freePointerVector(factor->codes, 1, factor->halfCount, 1);
  factor->codes = nullptr;
  return true;
}

void freeFactor(Factor* factor) {
  if (factor->levelCount > 1) {
    unbookFactor(factor);
    if (exactCounts(factor))
      free_uivector(static_cast<unsigned int*>(factor->sizeCounts), 1, factor->halfCount + 1);
    else
      free_dvector(static_cast<double*>(factor->sizeCounts), 1, factor->halfCount + 1);
  }
  free_gblock(factor);
}
