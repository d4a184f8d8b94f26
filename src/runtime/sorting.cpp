#include "runtime/sorting.h"

#include "runtime/indexed_arrays.h"

namespace {

// Subarrays shorter than this are finished by straight insertion.
constexpr unsigned long kInsertionLimit = 7;
// Room for 25 pairs of bounds; the smaller part is always sorted first, so
// the depth grows only with log2(n).
constexpr unsigned int kStackSize = 50;

// The bounds stack of one call.  Released on every way out, including the
// abort raised when it overflows.
class BoundsStack {
 public:
  BoundsStack() : slots_(uivector(1, kStackSize)) {}
  ~BoundsStack() { free_uivector(slots_, 1, kStackSize); }
  BoundsStack(const BoundsStack&) = delete;
  BoundsStack& operator=(const BoundsStack&) = delete;
  unsigned int& operator[](unsigned int k) { return slots_[k]; }

 private:
  unsigned int* slots_;
};

// Quicksort over slots[1..n] in the published order of operations.  The
// slots hold elements of type E; key(e) is what is compared.  qksort sorts
// the values themselves, indexx a permutation compared through the values,
// so both walk exactly the same sequence of compares and swaps.
template <class E, class Key>
void quicksortSlots(E* slots, unsigned int n, Key key, const char* stackText) {
  if (n == 0) nrerror("\n n of zero (0) length in indexx().");
  BoundsStack stack;
  unsigned int top = 0;
  unsigned long l = 1;
  unsigned long ir = n;
  auto swap = [slots](unsigned long a, unsigned long b) {
    E t = slots[a];
    slots[a] = slots[b];
    slots[b] = t;
  };
  for (;;) {
    if (ir - l < kInsertionLimit) {
      for (unsigned long j = l + 1; j <= ir; ++j) {
        const E e = slots[j];
        const double a = key(e);
        unsigned long i = j - 1;
        for (; i >= l; --i) {
          if (key(slots[i]) <= a) break;
          slots[i + 1] = slots[i];
        }
        slots[i + 1] = e;
      }
      if (top == 0) break;
      ir = stack[top--];
      l = stack[top--];
    } else {
      const unsigned long k = (l + ir) >> 1;
      swap(k, l + 1);
      if (key(slots[l]) > key(slots[ir])) swap(l, ir);
      if (key(slots[l + 1]) > key(slots[ir])) swap(l + 1, ir);
      if (key(slots[l]) > key(slots[l + 1])) swap(l, l + 1);
      unsigned long i = l + 1;
      unsigned long j = ir;
      const E e = slots[l + 1];
      const double a = key(e);
      for (;;) {
        do ++i; while (key(slots[i]) < a);
        do --j; while (key(slots[j]) > a);
        if (j < i) break;
        swap(i, j);
      }
      slots[l + 1] = slots[j];
      slots[j] = e;
      top += 2;
      if (top > kStackSize) nrerror(stackText);
      if (ir - i + 1 >= j - l) {
        stack[top] = static_cast<unsigned int>(ir);
        stack[top - 1] = static_cast<unsigned int>(i);
        ir = j - 1;
      } else {
        stack[top] = static_cast<unsigned int>(j - 1);
        stack[top - 1] = static_cast<unsigned int>(l);
        l = i;
      }
    }
  }
}

}  // namespace

void qksort(double* values, unsigned int n) {
  quicksortSlots(values, n, [](double v) { return v; }, "NSTACK too small in sort().");
}

void indexx(unsigned int n, const double* values, unsigned int* order) {
  if (n == 0) nrerror("\n n of zero (0) length in indexx().");
  for (unsigned int j = 1; j <= n; ++j) order[j] = j;
  quicksortSlots(order, n, [values](unsigned int e) { return values[e]; },
                 "NSTACK too small in indexx().");
}

void hpsortui(unsigned int* values, unsigned int n) {
  if (n < 2) return;
  // 64-bit positions: the child index 2i must not wrap for large n.
  unsigned long l = (static_cast<unsigned long>(n) >> 1) + 1;
  unsigned long ir = n;
  for (;;) {
    unsigned int held;
    if (l > 1) {
      held = values[--l];
    } else {
      held = values[ir];
      values[ir] = values[1];
      if (--ir == 1) {
        values[1] = held;
        break;
      }
    }
    unsigned long i = l;
    unsigned long j = l + l;
    while (j <= ir) {
      if (j < ir && values[j] < values[j + 1]) ++j;
      if (held < values[j]) {
        values[i] = values[j];
        i = j;
        j <<= 1;
      } else {
        break;
      }
    }
    values[i] = held;
  }
}

void radixSortHigh(std::uint64_t* keys, std::uint64_t* scratch, unsigned int n,
                   unsigned int lowHigh, unsigned int highHigh) {
  if (n < 2 || highHigh <= lowHigh) return;
  // Short runs: straight insertion, which is stable and beats the passes'
  // bucket sweeps.
  constexpr unsigned int kInsertionRun = 16;
  if (n <= kInsertionRun) {
    for (unsigned int j = 2; j <= n; ++j) {
      const std::uint64_t e = keys[j];
      const std::uint64_t high = e >> 32;
      unsigned int i = j - 1;
      for (; i >= 1 && (keys[i] >> 32) > high; --i) keys[i + 1] = keys[i];
      keys[i + 1] = e;
    }
    return;
  }
  // The number of passes that costs least: a pass sweeps its buckets
  // (a bucket costs about two fifths of an entry) and moves every entry once; digits
  // are spread evenly over the passes, at most 11 bits each.
  constexpr unsigned int kMaxDigitBits = 11;
  const unsigned int range = highHigh - lowHigh;
  unsigned int rangeBits = 0;
  while (rangeBits < 32 && (range >> rangeBits) != 0) ++rangeBits;
  unsigned int passes = 0;
  unsigned int digitBits = 0;
  std::uint64_t leastCost = 0;
  for (unsigned int p = 1; p <= rangeBits; ++p) {
    const unsigned int d = (rangeBits + p - 1) / p;
    if (d > kMaxDigitBits) continue;
    const std::uint64_t cost = static_cast<std::uint64_t>(p) * (2 * (1u << d) + 5 * n);
    if (passes == 0 || cost < leastCost) {
      passes = p;
      digitBits = d;
      leastCost = cost;
    }
    if (d == 1) break;
  }
  const unsigned int buckets = 1u << digitBits;
  const std::uint64_t mask = buckets - 1;
  unsigned int count[1u << kMaxDigitBits];
  // Least significant digit first; each pass is stable, so the order of the
  // earlier digits (and of equal keys) survives the later ones.
  std::uint64_t* from = keys + 1;
  std::uint64_t* to = scratch + 1;
  for (unsigned int pass = 0; pass < passes; ++pass) {
    const unsigned int shift = pass * digitBits;
    auto digit = [lowHigh, shift, mask](std::uint64_t e) {
      return static_cast<unsigned int>((((e >> 32) - lowHigh) >> shift) & mask);
    };
    for (unsigned int b = 0; b < buckets; ++b) count[b] = 0;
    for (unsigned int i = 0; i < n; ++i) ++count[digit(from[i])];
    // A digit all keys share moves nothing.
    if (count[digit(from[0])] == n) continue;
    unsigned int start = 0;
    for (unsigned int b = 0; b < buckets; ++b) {
      const unsigned int c = count[b];
      count[b] = start;
      start += c;
    }
    for (unsigned int i = 0; i < n; ++i) to[count[digit(from[i])]++] = from[i];
    std::uint64_t* t = from;
    from = to;
    to = t;
  }
  if (from != keys + 1)
    for (unsigned int i = 0; i < n; ++i) keys[i + 1] = from[i];
}

unsigned int upower(unsigned int x, unsigned int k) {
  if (x > 1 && k > 31) nrerror("Overflow in upower(), exponent too large.");
  if (k == 0) return 1;
  // 0^k and 1^k need no loop; the exponent may be anything here.
  if (x <= 1) return x;
  unsigned int result = (k & 1u) ? x : 1u;
  for (unsigned int pair = 0; pair < k / 2; ++pair) result = result * x * x;
  return result;
}

unsigned int upower2(unsigned int k) {
  if (k > 31) nrerror("Overflow in upower2(), exponent too large.");
  return 1u << k;
}

unsigned int ulog2(unsigned int x) {
  unsigned int shifts = 0;
  while (x > 1) {
    x >>= 1;
    ++shifts;
  }
  return shifts;
}
