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

unsigned int drawFromCumulative(DistributionDraw draw, unsigned int stream, DistributionObj* obj) {
  // An empty list has no total to look at (cdf[0] is a spare slot).
  if (obj->cdfSize == 0 || !(obj->cdf[obj->cdfSize] > 0)) {
    obj->drawSlot = 0;
    return 0;
  }
  const double target = static_cast<double>(draw(stream)) * obj->cdf[obj->cdfSize];
  unsigned int p = 1;
  if (obj->cdfSize > 1) {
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
    p = (target <= obj->cdf[lo]) ? lo : hi;
  }
  obj->drawSlot = p;
  return obj->drawList[p];
}

// The removed item's interval becomes empty; entries after it that were
// already empty follow it down, so that removing the heaviest remaining
// items lowers the total.
void removeFromCumulative(DistributionObj* obj) {
  unsigned int p = obj->drawSlot;
  const double prev = (p == 1) ? 0.0 : obj->cdf[p - 1];
  const double v = obj->cdf[p];
  obj->cdf[p] = prev;
  for (++p; p <= obj->cdfSize && obj->cdf[p] == v; ++p) obj->cdf[p] = prev;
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
