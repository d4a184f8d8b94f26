#include "runtime/sampling_distributions.h"

#include <cmath>
#include <cstring>

#include "runtime/indexed_arrays.h"
#include "runtime/sorting.h"

namespace {

constexpr unsigned int kIntegerWeights = 2;
constexpr unsigned int kGeneralWeights = 3;

bool drawable(const DistributionObj* obj, unsigned int item) {
  return obj->permissible == nullptr || obj->permissible[item] == 1;
}

// Copies of an item in the density list: its weight truncated.
unsigned int copiesOf(const DistributionObj* obj, unsigned int item) {
  const double w = obj->weight[item];
  return (w >= 1.0) ? static_cast<unsigned int>(w) : 0u;
}

void buildDensityList(DistributionObj* obj) {
  obj->density = uivector(1, obj->densityAllocSize);
  obj->densitySize = 0;
  obj->densitySlots = pointerVector<unsigned int>(1, obj->size, 1);
  // Heaviest items first, so the list is a sequence of contiguous runs.
  for (unsigned int i = obj->size; i >= 1; --i) {
    const unsigned int x = obj->weightSorted[i];
    const double w = drawable(obj, x) ? std::floor(obj->weight[x]) : 0.0;
    if (!(w >= 1.0)) {
      obj->densitySlots[x] = nullptr;
      continue;
    }
    // The capacity is the caller's sum of the truncated weights.  A sum
    // that wrapped in 32 bits would otherwise let the list run past it.
    if (w > static_cast<double>(obj->densityAllocSize - obj->densitySize))
      nrerror("\n  Density list overflow in initializeCDFNew().");
    const unsigned int copies = static_cast<unsigned int>(w);
    unsigned int* slots = uivector(1, copies);
    obj->densitySlots[x] = slots;
    for (unsigned int k = 1; k <= copies; ++k) {
      obj->density[++obj->densitySize] = x;
      slots[k] = obj->densitySize;
    }
  }
}

void buildCumulative(DistributionObj* obj) {
  obj->drawList = uivector(1, obj->size);
  obj->cdf = dvector(1, obj->size);
  obj->cdfSize = 0;
  for (unsigned int i = 1; i <= obj->size; ++i) {
    const unsigned int x = obj->weightSorted[i];
    if (!drawable(obj, x)) continue;
    if (obj->weight[x] > 0) {
      ++obj->cdfSize;
      obj->drawList[obj->cdfSize] = x;
      obj->cdf[obj->cdfSize] = obj->weight[x];
    }
  }
  for (unsigned int l = 2; l <= obj->cdfSize; ++l) obj->cdf[l] += obj->cdf[l - 1];
}

unsigned int drawFromDensityList(DistributionDraw draw, unsigned int stream, DistributionObj* obj) {
  if (obj->densitySize == 0) {
    obj->drawSlot = 0;
    return 0;
  }
  const double u = draw(stream);
  const unsigned int p = static_cast<unsigned int>(std::ceil(obj->densitySize * u));
  obj->drawSlot = obj->density[p];
  return obj->drawSlot;
}

// The smallest cdf position whose cumulative weight reaches target: the
// bisection over the cumulative sums as they were built.
unsigned int bisectCumulative(const DistributionObj* obj, double target) {
  if (obj->cdfSize == 1) return 1;
  unsigned int lo = 1;
  unsigned int hi = obj->cdfSize;
  while (hi > lo + 1) {
    const unsigned int mid = (lo + hi) / 2;
    if (target > obj->cdf[mid]) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return (target <= obj->cdf[lo]) ? lo : hi;
}

// The Fenwick tree of the remaining weights, summed afresh: removals
// subtract weights from partial sums, and after heavy items have gone the
// sums left would be mostly rounding.
void sumRemainingTree(DistributionObj* obj) {
  const unsigned int m = obj->cdfSize;
  double* tree = obj->remainingTree;
  for (unsigned int l = 1; l <= m; ++l) tree[l] = obj->remainingWeight[l];
  for (unsigned int l = 1; l <= m; ++l) {
    const unsigned int up = l + (l & (0u - l));
    if (up <= m) tree[up] += tree[l];
  }
  double total = 0.0;
  for (unsigned int l = m; l > 0; l -= l & (0u - l)) total += tree[l];
  obj->rebuiltTotal = total;
}

double remainingTotal(const DistributionObj* obj) {
  double total = 0.0;
  for (unsigned int l = obj->cdfSize; l > 0; l -= l & (0u - l)) total += obj->remainingTree[l];
  return total;
}

// The smallest position whose remaining cumulative weight reaches target,
// by descent through the tree; rounding can leave it on a removed item or
// past the end, and then the nearest remaining item is taken.
unsigned int descendRemaining(const DistributionObj* obj, double target) {
  const unsigned int m = obj->cdfSize;
  unsigned int step = 1;
  while (step <= m / 2) step <<= 1;
  unsigned int at = 0;
  for (; step > 0; step >>= 1) {
    if (at + step <= m && obj->remainingTree[at + step] < target) {
      at += step;
      target -= obj->remainingTree[at];
    }
  }
  unsigned int p = at + 1;
  if (p <= m && obj->remainingWeight[p] > 0) return p;
  for (unsigned int q = p; q <= m; ++q)
    if (obj->remainingWeight[q] > 0) return q;
  for (unsigned int q = (p <= m ? p : m); q >= 1; --q)
    if (obj->remainingWeight[q] > 0) return q;
  return 0;
}

unsigned int drawFromCumulative(DistributionDraw draw, unsigned int stream, DistributionObj* obj) {
  if (obj->remainingTree != nullptr) {
    if (obj->remainingCount == 0) {
      obj->drawSlot = 0;
      return 0;
    }
    const double target = static_cast<double>(draw(stream)) * remainingTotal(obj);
    obj->drawSlot = descendRemaining(obj, target);
    return obj->drawSlot == 0 ? 0 : obj->drawList[obj->drawSlot];
  }
  // An empty list has no total to look at (cdf[0] is a spare slot).
  if (obj->cdfSize == 0 || !(obj->cdf[obj->cdfSize] > 0)) {
    obj->drawSlot = 0;
    return 0;
  }
  const double target = static_cast<double>(draw(stream)) * obj->cdf[obj->cdfSize];
  obj->drawSlot = bisectCumulative(obj, target);
  return obj->drawList[obj->drawSlot];
}

// Drawing without replacement: each draw is proportional to the weights of
// the items left, as in one-at-a-time weighted sampling.  Emptying the
// drawn item's interval alone would hand its weight to the next item in
// weight order (weights w and 1.1 w then drew different samples); so every
// later cumulative weight is lowered, through the tree.  Draws with
// replacement never get here and keep the bisection.
void removeFromCumulative(DistributionObj* obj) {
  const unsigned int m = obj->cdfSize;
  if (obj->remainingTree == nullptr) {
    obj->remainingWeight = dvector(1, m);
    obj->remainingTree = dvector(1, m);
    obj->remainingCount = m;
    for (unsigned int l = 1; l <= m; ++l) obj->remainingWeight[l] = obj->weight[obj->drawList[l]];
    sumRemainingTree(obj);
  }
  const unsigned int p = obj->drawSlot;
  const double w = obj->remainingWeight[p];
  if (!(w > 0)) return;
  obj->remainingWeight[p] = 0.0;
  --obj->remainingCount;
  for (unsigned int l = p; l <= m; l += l & (0u - l)) obj->remainingTree[l] -= w;
  if (remainingTotal(obj) < 0.5 * obj->rebuiltTotal) sumRemainingTree(obj);
}

// Overwrites every copy of the drawn item x with copies taken from the tail
// of the list, keeping each item's slot vector in increasing order.
void removeFromDensityList(DistributionObj* obj) {
  unsigned int* density = obj->density;
  unsigned int** slots = obj->densitySlots;
  const unsigned int x = obj->drawSlot;
  unsigned int r = copiesOf(obj, x);
  unsigned int j = 0;
  unsigned int t = density[obj->densitySize];
  unsigned int f = copiesOf(obj, t);
  while (j < r) {
    if (t == x) {
      density[obj->densitySize] = 0;
      slots[x][r] = 0;
      --r;
      --obj->densitySize;
      if (obj->densitySize == 0) break;
      t = density[obj->densitySize];
      f = copiesOf(obj, t);
    } else {
      ++j;
      const unsigned int q = slots[x][j];
      density[q] = t;
      density[obj->densitySize] = 0;
      --obj->densitySize;
      slots[t][f] = q;
      slots[x][j] = 0;
      if (density[obj->densitySize] == t) {
        --f;
      } else {
        hpsortui(slots[t], copiesOf(obj, t));
        t = density[obj->densitySize];
        f = copiesOf(obj, t);
      }
    }
  }
  if (obj->densitySize > 0) {
    t = density[obj->densitySize];
    hpsortui(slots[t], copiesOf(obj, t));
  }
}

}  // namespace

DistributionObj* makeDistributionObjRaw() {
  auto* obj = static_cast<DistributionObj*>(gblock(sizeof(DistributionObj)));
  // Zeroed so that a field the caller leaves unset reads as empty.
  std::memset(obj, 0, sizeof(DistributionObj));
  return obj;
}

void freeDistributionObjRaw(DistributionObj* obj) { free_gblock(obj); }

void initializeCDFNew(unsigned int, DistributionObj* obj) {
  if (obj->weightType == kIntegerWeights) {
    buildDensityList(obj);
  } else if (obj->weightType == kGeneralWeights) {
    buildCumulative(obj);
  }
}

unsigned int sampleFromCDFNew(DistributionDraw draw, unsigned int stream, DistributionObj* obj) {
  if (obj->weightType == kIntegerWeights) return drawFromDensityList(draw, stream, obj);
  if (obj->weightType == kGeneralWeights) return drawFromCumulative(draw, stream, obj);
  obj->drawSlot = 0;
  return 0;
}

void updateCDFNew(unsigned int, DistributionObj* obj) {
  // After a failed draw there is nothing to remove.
  if (obj->drawSlot == 0) return;
  if (obj->weightType == kIntegerWeights) {
    if (obj->densitySize > 0) removeFromDensityList(obj);
  } else if (obj->weightType == kGeneralWeights) {
    removeFromCumulative(obj);
  }
}

void discardCDFNew(unsigned int, DistributionObj* obj) {
  if (obj->weightType == kIntegerWeights) {
    free_uivector(obj->density, 1, obj->densityAllocSize);
    for (unsigned int i = 1; i <= obj->size; ++i) {
      if (obj->densitySlots[i] != nullptr) free_uivector(obj->densitySlots[i], 1, copiesOf(obj, i));
    }
    freePointerVector(obj->densitySlots, 1, obj->size, 1);
    obj->density = nullptr;
    obj->densitySlots = nullptr;
  } else if (obj->weightType == kGeneralWeights) {
    if (obj->remainingTree != nullptr) {
      free_dvector(obj->remainingTree, 1, obj->cdfSize);
      free_dvector(obj->remainingWeight, 1, obj->cdfSize);
      obj->remainingTree = nullptr;
      obj->remainingWeight = nullptr;
    }
    free_uivector(obj->drawList, 1, obj->size);
    free_dvector(obj->cdf, 1, obj->size);
    obj->drawList = nullptr;
    obj->cdf = nullptr;
  }
}

unsigned int sampleUniformlyFromVector(unsigned int stream, DistributionDraw draw,
                                       const unsigned int* values, unsigned int m,
                                       unsigned int* position) {
  if (m == 0) return 0;
  const double u = draw(stream);
  *position = static_cast<unsigned int>(std::ceil(m * u));
  return values[*position];
}
