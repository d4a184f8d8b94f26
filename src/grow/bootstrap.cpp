#include "grow/bootstrap.h"

#include <algorithm>
#include <cmath>

#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "runtime/random_streams.h"
#include "runtime/sampling_distributions.h"

namespace {

[[noreturn]] void noCasesLeft(unsigned int sampleSize) {
  printR("\nMELDRA:  *** ERROR *** ");
  printR("\nMELDRA:  No cases left to select for bootstrap SWOR of size:  %10d", sampleSize);
  printR("\nMELDRA:  Please Contact Technical Support.");
  exit2R();
}

}  // namespace

// A draw is single precision: 2^24 steps in its upper half and at most
// 1 - 2^-23.  ceil(m * u) of one draw reaches every position below 2^23
// positions; beyond, whole classes of positions could never be drawn (a
// third of the upper half at 3 x 2^23 cases, and the last one).  There the
// first draw picks one of 2^23 equal bins (each holds two draws of the
// upper half; the top one also the draws clamped below 1) and a second draw
// the place within it; below, one draw takes the position, as every forest
// of fewer cases has been drawn.
unsigned int drawUniformPosition(unsigned int m, unsigned int tree) {
  constexpr unsigned int kOneDrawPositions = 1u << 23;
  constexpr double kBins = 8388608.0;  // 2^23
  const double u = static_cast<double>(ran1A(tree));
  if (m < kOneDrawPositions) return static_cast<unsigned int>(std::ceil(static_cast<double>(m) * u));
  const double bin = std::min(std::floor(u * kBins), kBins - 1.0);
  const double fine = (bin + static_cast<double>(ran1A(tree))) / kBins;
  const double position = std::ceil(static_cast<double>(m) * fine);
  return static_cast<unsigned int>(std::min(std::max(position, 1.0), static_cast<double>(m)));
}

namespace {

void drawWeighted(const BootstrapRequest& r, bool withoutReplacement) {
  char* mask = cvector(1, r.subjSize);
  for (unsigned int i = 1; i <= r.subjSize; ++i) mask[i] = 0;
  for (unsigned int i = 1; i <= r.allSize; ++i) mask[r.allIndex[i]] = 1;
  DistributionObj* record = makeDistributionObjRaw();
  record->permissible = mask;
  record->size = r.subjSize;
  record->weightType = r.subjWeightType;
  record->weight = const_cast<double*>(r.subjWeight);
  record->weightSorted = r.subjWeightSorted;
  record->densityAllocSize = r.subjWeightDensitySize;
  initializeCDFNew(r.tree, record);
  for (unsigned int i = 1; i <= r.sampleSize; ++i) {
    unsigned int item = sampleFromCDFNew(ran1A, r.tree, record);
    // An empty distribution (every weight zero) draws nothing even with
    // replacement; case 0 must never enter the sample.
    if (item == 0) noCasesLeft(r.sampleSize);
    r.sample[i] = item;
    if (withoutReplacement) updateCDFNew(r.tree, record);
  }
  discardCDFNew(r.tree, record);
  freeDistributionObjRaw(record);
  free_cvector(mask, 1, r.subjSize);
}

void drawUniformWithReplacement(const BootstrapRequest& r) {
  for (unsigned int b = 1; b <= r.sampleSize; ++b) {
    r.sample[b] = r.allIndex[drawUniformPosition(r.allSize, r.tree)];
  }
}

void drawUniformWithoutReplacement(const BootstrapRequest& r) {
  const unsigned int a = r.allSize;
  // Draw a + 1 would find no case left; stop before anything is drawn or
  // allocated, since the abort leaves the call at once either way.
  if (r.sampleSize > a) noCasesLeft(r.sampleSize);
  unsigned int* work = uivector(1, a);
  for (unsigned int i = 1; i <= a; ++i) work[i] = r.allIndex[i];
  for (unsigned int b = 1; b <= r.sampleSize; ++b) {
    const unsigned int left = a - b + 1;
    const unsigned int k = drawUniformPosition(left, r.tree);
    r.sample[b] = work[k];
    work[k] = work[left];
  }
  free_uivector(work, 1, a);
}

[[noreturn]] void givenSampleInconsistent(unsigned int tree, unsigned int sampleSize) {
  printR("\nMELDRA:  *** ERROR *** ");
  printR("\nMELDRA:  Bootstrap size implied by samp matrix inconsistent for tree %10d:  expected %12d \n",
         tree, sampleSize);
  printR("\nMELDRA:  Please Contact Technical Support.");
  exit2R();
}

void copyGivenSample(const BootstrapRequest& r) {
  // The row sums were checked by the data layer, but a negative count can
  // balance a larger one; the sample vector holds exactly s entries.
  unsigned int b = 0;
  const int* counts = r.bootstrapIn[r.tree];
  for (unsigned int i = 1; i <= r.subjSize; ++i) {
    if (counts[i] < 0) givenSampleInconsistent(r.tree, r.sampleSize);
    for (int c = 0; c < counts[i]; ++c) {
      if (b == r.sampleSize) givenSampleInconsistent(r.tree, r.sampleSize);
      r.sample[++b] = i;
    }
  }
  if (b != r.sampleSize) givenSampleInconsistent(r.tree, r.sampleSize);
}

void fillMembership(const BootstrapRequest& r) {
  for (unsigned int i = 1; i <= r.subjSize; ++i) {
    r.bootFlag[i] = 0;
    r.oobFlag[i] = 1;
    r.bootCount[i] = 0;
  }
  const bool countOut = (TK_optHigh & OPTH_MEMB) && r.bootCountOut != nullptr;
  for (unsigned int b = 1; b <= r.sampleSize; ++b) {
    const unsigned int e = r.sample[b];
    r.bootFlag[e] = 1;
    r.oobFlag[e] = 0;
    r.bootCount[e] += 1;
    if (countOut) r.bootCountOut[e] += 1;
  }
  unsigned int& ibg = r.ibgSize[r.tree];
  unsigned int& oob = r.oobSize[r.tree];
  ibg = 0;
  oob = 0;
  for (unsigned int i = 1; i <= r.subjSize; ++i) {
    if (r.bootFlag[i]) {
      r.ibgIndex[++ibg] = i;
    } else {
      r.oobIndex[++oob] = i;
    }
  }
}

}  // namespace

bool bootstrap(const BootstrapRequest& r) {
  if (TK_opt & OPT_BOOT_GIVEN) {
    copyGivenSample(r);
  } else if (TK_opt & OPT_BOOT_RANDOM) {
    const bool withoutReplacement = (TK_optHigh & OPTH_SWOR) != 0;
    if (r.subjWeightType != 1) {
      drawWeighted(r, withoutReplacement);
    } else if (withoutReplacement) {
      drawUniformWithoutReplacement(r);
    } else {
      drawUniformWithReplacement(r);
    }
  } else {
    for (unsigned int i = 1; i <= r.sampleSize; ++i) r.sample[i] = r.allIndex[i];
  }
  fillMembership(r);
  return true;
}
