/*
 * Packs the level set of a factor split into the numeric fields of a forest record and unpacks it
 * again. A grow run first checks that the largest possible sets fit, then writes the splits into
 * the tree's work vectors. A restoring run checks the saved records before it rebuilds splits from
 * them. Both directions share one layout of p + 1 slots, p being the design's feature count, so p
 * must agree between saving and restoring.
 */
#include "forest/factor_records.h"

#include <cmath>

#include "data/factor_arrays.h"
#include "forest/forest_arrays.h"
#include "frame/run_state.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "split/augmentation.h"
#include "tree/factor_levels.h"
#include "tree/split_info.h"

namespace {

using ull = unsigned long long;

constexpr double kWordLimit = 4294967296.0;  // 2^32

unsigned int featureCount() {
  return VK_augmObjCommon != nullptr ? VK_augmObjCommon->featureCount : 0;
}

// Slot s (1..p + 1) of record a: betaZ, then the betaP row.
double savedSlot(std::uint64_t a, unsigned int s) {
  return s == 1 ? VK_betaZ_[a] : VK_betaP_in[a][s - 1];
}

// NaN fails the first comparison and is refused. 4294967295 passes, while 4294967296 and 1.5 do
// not, so the later cast to unsigned int loses nothing.
bool isWord(double value) {
  return value >= 0.0 && value < kWordLimit && std::floor(value) == value;
}

[[noreturn]] void refuse(const char* format, ull record, double value) {
  printR("\nVOSKAR:  *** ERROR *** ");
  printR(format, record, value);
  exit2R();
}

}  // namespace

void writeFactorSplitRecord(unsigned int tree, std::uint64_t b, const SplitInfoDerived* split) {
  const unsigned int p = featureCount();
  // Storing fewer words than the set has would drop levels, so the run ends instead. With p = 3 a
  // record has 4 slots, and a set of 5 words stops here.
  if (split->mwcpCount > p + 1) {
    printR("\nVOSKAR:  *** ERROR *** ");
    printR("\nVOSKAR: A factor split of tree %u needs %u words for its level set; its record "
           "holds %u.",
           tree, split->mwcpCount, p + 1);
    exit2R();
  }
  VK_yBar_ptr[tree][b] = split->yBar;
  VK_yStar_ptr[tree][b] = static_cast<double>(split->splitCovariate);
  VK_betaZ_ptr[tree][b] = static_cast<double>(split->mwcp[1]);
  for (unsigned int j = 1; j <= p; ++j)
    VK_betaP_ptr[tree][j][b] = j + 1 <= split->mwcpCount ? static_cast<double>(split->mwcp[j + 1]) : 0.0;
}

bool isFactorSplitRecord(std::uint64_t a) { return !isNA(VK_yBar_[a]) && !isNA(VK_yStar_[a]); }

void restoreFactorSplit(SplitInfoDerived* split, std::uint64_t a) {
  const unsigned int p = featureCount();
  const unsigned int v = static_cast<unsigned int>(VK_yStar_[a]);
  // The old set is freed with its old length, so this must come before mwcpCount is changed.
  if (split->mwcpCount > 0) free_uivector(split->mwcp, 1, split->mwcpCount);
  split->mwcpCount = p + 1;
  split->mwcp = uivector(1, p + 1);
  for (unsigned int s = 1; s <= p + 1; ++s)
    split->mwcp[s] = static_cast<unsigned int>(savedSlot(a, s));
  split->splitCovariate = v;
  split->splitPoint = naReal();
  split->beta[1] = naReal();
  for (unsigned int j = 1; j <= p; ++j) split->beta[j + 1] = j == v ? 1.0 : 0.0;
}

void verifyFactorSplitRecords() {
  const unsigned int p = featureCount();
  const unsigned int base = TK_xSize < p ? TK_xSize : p;
  for (std::uint64_t a = 1; a <= TK_totalNodeCount; ++a) {
    if (VK_brnodeID_[a] == 0 || !isFactorSplitRecord(a)) continue;
    const double v = VK_yStar_[a];
    // Written as a negated test so that a NaN covariate number is refused too.
    if (!(v >= 1.0 && v <= base && std::floor(v) == v))
      refuse("\nVOSKAR: Record %llu is a factor split on covariate %g, which is not one of the "
             "covariates of the forest.",
             static_cast<ull>(a), v);
    bool any = false;
    for (unsigned int s = 1; s <= p + 1; ++s) {
      const double word = savedSlot(a, s);
      if (!isWord(word))
        refuse("\nVOSKAR: Record %llu is a factor split whose level set holds %g, which is not "
               "a 32-bit word.",
               static_cast<ull>(a), word);
      any = any || word != 0.0;
    }
    // With no bit set, routing would send every case to the right daughter, so such a record is
    // refused.
    if (!any)
      refuse("\nVOSKAR: Record %llu is a factor split with an empty level set (%g words set).",
             static_cast<ull>(a), 0.0);
  }
}

void checkFactorSplitsFit() {
  const unsigned int slots = featureCount() + 1;
  for (unsigned int k = 1; k <= TK_xFactorCount; ++k) {
    // Only C covariates are split by level sets.
    const unsigned int levels = TK_xFactorSize[k];
    if (TK_xType[TK_xFactorIndex[k]] != 'C' || levelWordCount(levels) <= slots) continue;
    printR("\nVOSKAR:  *** ERROR *** ");
    printR("\nVOSKAR: Factor covariate %u has %u levels, but a saved forest of %u design "
           "features holds level sets of at most %u levels.",
           TK_xFactorIndex[k], levels, slots - 1, 32 * slots);
    exit2R();
  }
}
