/*
 * Makes the result elements a call returns, as its option bits ask, and holds the global views
 * through which they are filled. The stacking first clears the views of an earlier call, then
 * counts the elements and opens the list with that count, and only then makes them one by one.
 * Beside the returned ensembles it allocates working sums and denominators that are not returned.
 * What was allocated is noted in one record, and the release goes by that record and not by the
 * options.
 */
#include "frame/defined_outputs.h"

#include "data/factor_arrays.h"
#include "frame/option_bits.h"
#include "frame/output_list.h"
#include "frame/run_state.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"

// The slot vectors are made and freed here, but the prediction vectors put in them are only lent
// by the work on a tree, which clears its slot again.
double** VK_yHatAbsolute = nullptr;
double** VK_yHatAbsoluteTest = nullptr;

// The accumulators start at zero. Denominators are indexed by case, the RGR sums by target and
// case, and the CLS sums by target, level and case.
double* TK_oobEnsembleDen = nullptr;
double* TK_fullEnsembleDen = nullptr;
double** VK_cdl_oobEnsembleRGRnum = nullptr;
double** VK_cdl_fullEnsembleRGRnum = nullptr;
double*** TK_oobEnsembleCLSnum = nullptr;
double*** TK_fullEnsembleCLSnum = nullptr;

// Views into the returned elements, with the same index order as the accumulators for the
// ensembles.
double*** TK_oobEnsembleCLSptr = nullptr;
double** VK_cdl_oobEnsembleRGRptr = nullptr;
double*** TK_fullEnsembleCLSptr = nullptr;
double** VK_cdl_fullEnsembleRGRptr = nullptr;
double*** TK_perfCLSptr = nullptr;
double** TK_perfRGRptr = nullptr;
unsigned int* TK_tLeafCount_ = nullptr;
double** VK_emprRSKptr = nullptr;
double** VK_oobEmprRSKptr = nullptr;
double** VK_cart_emprRSKptr = nullptr;
double** VK_cart_oobEmprRSKptr = nullptr;
int** VK_MEMB_ID_ptr = nullptr;
int** VK_BOOT_CT_ptr = nullptr;
double* VK_cpuTime_ = nullptr;

unsigned int TK_optLoGrow = 0;
unsigned int* TK_holdBLKptr = nullptr;

namespace {

// One ensemble pass: its accumulators and the sizes they were made with.
struct EnsemblePass {
  // False means the pass was not asked for, and its release does nothing.
  bool made = false;
  // Sizes are kept from the time of allocation, since the frees must use the same bounds.
  unsigned int cases = 0;
  unsigned int factorTargets = 0;
  unsigned int nonFactorTargets = 0;
  // These hold the addresses of the global pointers, not the arrays, so the release can set the
  // globals back to null.
  double** den = nullptr;
  double**** cls = nullptr;
  double*** rgr = nullptr;
};

// What the announcement made, so that the release frees exactly that.
struct DefinedOutputs {
  unsigned int ntree = 0;
  bool yHat = false;
  bool yHatTest = false;
  EnsemblePass oob;
  EnsemblePass full;
};
// The next stacking overwrites this record without freeing anything, so each stacking needs its
// release before another begins.
DefinedOutputs g_made;

unsigned int levelsOfTarget(unsigned int j) {
  // Target j is followed through two index maps to the number of levels of its factor.
  return TK_rFactorSize[TK_rFactorMap[TK_rTargetFactor[j]]];
}

// Sums over the factor targets, with extra entries for each: levels 2 and 3 give 5 for extra 0 and
// 7 for extra 1.
std::uint64_t factorLevelTotal(unsigned int extra) {
  std::uint64_t total = 0;
  for (unsigned int j = 1; j <= TK_rTargetFactorCount; ++j) total += levelsOfTarget(j) + extra;
  return total;
}

// Computed before any element exists, because the list and its descriptions are sized with it.
// Ensembles and performance count one element per family of targets present: a prediction with
// leaf counts, the full ensemble and both families gives 1 + 2 + 1 = 4.
unsigned int countElements(unsigned int mode) {
  const unsigned int factorFamily = TK_rTargetFactorCount != 0 ? 1 : 0;
  const unsigned int nonFactorFamily = TK_rTargetNonFactorCount != 0 ? 1 : 0;
  const unsigned int families = factorFamily + nonFactorFamily;
  unsigned int count = 0;
  if (mode == RF_PRED) {
    if (TK_opt & OPT_LEAF) count += 1;
    if (TK_opt & OPT_FENS) count += families;
    if (TK_opt & OPT_PERF) count += families;
    if (TK_optHigh & OPTH_TERM_MEMB) count += 1;
    if (TK_optHigh & OPTH_MEMB) count += 2;
    // The added one is the CPU time, which is made on every call.
    return count + 1;
  }
  if (TK_opt & OPT_LEAF) count += 1;
  if (TK_opt & OPT_FENS) count += families;
  if (TK_opt & OPT_OENS) count += families;
  if (TK_opt & OPT_PERF) count += families;
  if (TK_opt & OPT_SEED) count += 1;
  // Covers the whole set of tree elements; the stacking below makes just the option word among
  // them.
  if (TK_opt & OPT_TREE) count += 12;
  if (TK_optHigh & OPTH_TERM_MEMB) count += 5;
  if (TK_opt & OPT_RISK) count += 4;
  if (TK_optHigh & OPTH_MEMB) count += 2;
  return count + 1;
}

double* zeros(unsigned int n) {
  double* v = dvector(1, n);
  for (unsigned int i = 1; i <= n; ++i) v[i] = 0.0;
  return v;
}

// The accumulators of one pass over `cases` cases.
void stackAccumulators(EnsemblePass& pass, unsigned int cases, double** den, double**** cls,
                       double*** rgr) {
  // The sizes are noted before the allocations, and the release uses them for its bounds.
  pass.made = true;
  pass.cases = cases;
  pass.factorTargets = TK_rTargetFactorCount;
  pass.nonFactorTargets = TK_rTargetNonFactorCount;
  pass.den = den;
  pass.cls = cls;
  pass.rgr = rgr;
  *den = zeros(cases);
  if (pass.factorTargets > 0) {
    *cls = pointerVector<double*>(1, pass.factorTargets, 8);
    for (unsigned int j = 1; j <= pass.factorTargets; ++j) {
      const unsigned int levels = levelsOfTarget(j);
      (*cls)[j] = nullptr;
      // A target without levels keeps a null entry, which the release skips.
      if (levels == 0) continue;
      (*cls)[j] = pointerVector<double>(1, levels, 0);
      for (unsigned int l = 1; l <= levels; ++l) (*cls)[j][l] = zeros(cases);
    }
  }
  if (pass.nonFactorTargets > 0) {
    *rgr = pointerVector<double>(1, pass.nonFactorTargets, 0);
    for (unsigned int j = 1; j <= pass.nonFactorTargets; ++j) (*rgr)[j] = zeros(cases);
  }
}

// Frees inner vectors before the vectors that point to them, then resets the pass so that a
// repeated call does nothing.
void unstackAccumulators(EnsemblePass& pass) {
  if (!pass.made) return;
  const unsigned int cases = pass.cases;
  if (pass.nonFactorTargets > 0) {
    for (unsigned int j = 1; j <= pass.nonFactorTargets; ++j) free_dvector((*pass.rgr)[j], 1, cases);
    freePointerVector(*pass.rgr, 1, pass.nonFactorTargets, 0);
    *pass.rgr = nullptr;
  }
  if (pass.factorTargets > 0) {
    for (unsigned int j = 1; j <= pass.factorTargets; ++j) {
      double** target = (*pass.cls)[j];
      if (target == nullptr) continue;
      // Level counts are not part of the pass but looked up again, so the factor maps must be
      // unchanged since the stacking.
      const unsigned int levels = levelsOfTarget(j);
      for (unsigned int l = 1; l <= levels; ++l) free_dvector(target[l], 1, cases);
      freePointerVector(target, 1, levels, 0);
    }
    freePointerVector(*pass.cls, 1, pass.factorTargets, 8);
    *pass.cls = nullptr;
  }
  free_dvector(*pass.den, 1, cases);
  *pass.den = nullptr;
  pass = EnsemblePass{};
}

// Passes the running element index by address, so all elements share one numbering. The view may
// be null, in which case the caller works with the returned data pointer.
void* element(unsigned int slot, char type, std::uint64_t length, double fill, void* view,
              unsigned int d, const AuxDescriptor* descriptors) {
  return stackAndProtect(TK_auxDimConsts, &TK_nativeIndex, type, slot, length, fill,
                         VK_sexpStringOutgoing, view, d, descriptors);
}

// One pass of the ensemble elements: factor targets first, then the others.
void stackEnsemblePass(unsigned int clsSlot, unsigned int rgrSlot, unsigned int cases,
                       double**** clsView, double*** rgrView) {
  const unsigned int kF = TK_rTargetFactorCount;
  const unsigned int kR = TK_rTargetNonFactorCount;
  if (kF != 0) {
    // The middle dimension differs from target to target, so it is given as a marker for the
    // factor levels instead of a fixed size.
    const AuxDescriptor dims[3] = {{AUX_DIM_FIXED, kF}, {AUX_DIM_FACTOR_LEVELS, 0},
                                   {AUX_DIM_FIXED, cases}};
    // The length is the level total times the cases: targets with 2 and 3 levels over 100 cases
    // need 500 values.
    element(clsSlot, SEXP_TYPE_REAL, cases * factorLevelTotal(0), 0.0, clsView, 3, dims);
  }
  if (kR != 0) {
    const AuxDescriptor dims[2] = {{AUX_DIM_FIXED, kR}, {AUX_DIM_FIXED, cases}};
    // Widened before multiplying, since 50 targets over 100 million cases would already overflow
    // 32 bits.
    element(rgrSlot, SEXP_TYPE_REAL, static_cast<std::uint64_t>(kR) * cases, 0.0, rgrView, 2,
            dims);
  }
}

// Views of elements that a call does not make must read as absent, not
// as the views of an earlier call.
void clearMultiDimensionalViews() {
  TK_oobEnsembleCLSptr = TK_fullEnsembleCLSptr = TK_perfCLSptr = nullptr;
  VK_cdl_oobEnsembleRGRptr = VK_cdl_fullEnsembleRGRptr = TK_perfRGRptr = nullptr;
  VK_emprRSKptr = VK_oobEmprRSKptr = VK_cart_emprRSKptr = VK_cart_oobEmprRSKptr = nullptr;
  VK_MEMB_ID_ptr = VK_BOOT_CT_ptr = nullptr;
}

double** perTreeSlots(unsigned int ntree) {
  double** slots = pointerVector<double>(1, ntree, 0);
  // A null slot means that no work on that tree has lent a vector yet.
  for (unsigned int t = 1; t <= ntree; ++t) slots[t] = nullptr;
  return slots;
}

}  // namespace

void stackDefinedOutputObjects(unsigned int mode) {
  const unsigned int ntree = TK_ntree;
  const unsigned int n = TK_observationSize;
  const unsigned int m = TK_fobservationSize;
  // Ensembles cover the new cases in prediction and the training cases otherwise.
  const unsigned int cases = mode == RF_PRED ? m : n;
  g_made = DefinedOutputs{};
  g_made.ntree = ntree;
  clearMultiDimensionalViews();
  // Cleared apart from the other views because the release leaves these two readable, so they may
  // still point into an earlier call's result.
  TK_tLeafCount_ = nullptr;
  VK_cpuTime_ = nullptr;
  VK_yHatAbsolute = VK_yHatAbsoluteTest = nullptr;
  TK_oobEnsembleDen = TK_fullEnsembleDen = nullptr;
  VK_cdl_oobEnsembleRGRnum = VK_cdl_fullEnsembleRGRnum = nullptr;
  TK_oobEnsembleCLSnum = TK_fullEnsembleCLSnum = nullptr;

  // The count comes first because both the protection and the descriptions are set up with it
  // before any element is made.
  TK_stackCount = countElements(mode);
  initProtect(TK_stackCount);
  stackAuxiliaryInfoList(&TK_snpAuxiliaryInfoList, TK_stackCount);

  // Either ensemble needs the per-tree predictions. Prediction runs get the training slots as well
  // as the test ones, because the restore fills both.
  if (TK_opt & (OPT_FENS | OPT_OENS)) {
    VK_yHatAbsolute = perTreeSlots(ntree);
    g_made.yHat = true;
    if (mode == RF_PRED) {
      VK_yHatAbsoluteTest = perTreeSlots(ntree);
      g_made.yHatTest = true;
    }
  }

  // Out-of-bag ensembles exist only for training cases, so prediction never makes them.
  if (mode != RF_PRED && (TK_opt & OPT_OENS)) {
    stackEnsemblePass(RF_OOB_ENSB_CLS, RF_OOB_ENSB_RGR, n, &TK_oobEnsembleCLSptr,
                      &VK_cdl_oobEnsembleRGRptr);
    stackAccumulators(g_made.oob, n, &TK_oobEnsembleDen, &TK_oobEnsembleCLSnum,
                      &VK_cdl_oobEnsembleRGRnum);
  }
  if (TK_opt & OPT_FENS) {
    stackEnsemblePass(RF_ALL_ENSB_CLS, RF_ALL_ENSB_RGR, cases, &TK_fullEnsembleCLSptr,
                      &VK_cdl_fullEnsembleRGRptr);
    stackAccumulators(g_made.full, cases, &TK_fullEnsembleDen, &TK_fullEnsembleCLSnum,
                      &VK_cdl_fullEnsembleRGRnum);
  }

  if (TK_opt & OPT_PERF) {
    const unsigned int kF = TK_rTargetFactorCount;
    const unsigned int kR = TK_rTargetNonFactorCount;
    if (kF != 0) {
      const AuxDescriptor dims[3] = {{AUX_DIM_FIXED, ntree}, {AUX_DIM_FIXED, kF},
                                     {AUX_DIM_FACTOR_LEVELS_PLUS_ONE, 0}};
      // Each tree has one value per level and one more for each factor target: 10 trees with
      // targets of 2 and 3 levels take 70 values. Starting from NA keeps trees without a result
      // apart from a true zero.
      element(RF_PERF_CLAS, SEXP_TYPE_REAL, ntree * factorLevelTotal(1), naReal(),
              &TK_perfCLSptr, 3, dims);
    }
    if (kR != 0) {
      const AuxDescriptor dims[2] = {{AUX_DIM_FIXED, ntree}, {AUX_DIM_FIXED, kR}};
      element(RF_PERF_RGR, SEXP_TYPE_REAL, static_cast<std::uint64_t>(ntree) * kR, naReal(),
              &TK_perfRGRptr, 2, dims);
    }
  }

  if (TK_opt & OPT_LEAF) {
    const AuxDescriptor dims[1] = {{AUX_DIM_FIXED, ntree}};
    // The element is an R integer vector; the leaf counts are read as
    // unsigned, so the 1-based view is laid here rather than through an
    // int* view variable.
    int* data = static_cast<int*>(element(RF_LEAF_CT, SEXP_TYPE_INTEGER, ntree, 0.0, nullptr, 1, dims));
    // Shifted back by one so that tree 1 reads data[0].
    TK_tLeafCount_ = reinterpret_cast<unsigned int*>(data) - 1;
    // While growing, the working leaf counts are the returned vector itself, so what is written
    // there needs no copy. In the other modes the counts already exist and are copied into the
    // result.
    if (mode == RF_GROW) {
      TK_tLeafCount = TK_tLeafCount_;
    } else if (TK_tLeafCount != nullptr) {
      for (unsigned int t = 1; t <= ntree; ++t) TK_tLeafCount_[t] = TK_tLeafCount[t];
    }
  }

  if (TK_opt & OPT_SEED) {
    const AuxDescriptor dims[1] = {{AUX_DIM_FIXED, ntree}};
    element(RF_SEED, SEXP_TYPE_INTEGER, ntree, 0.0, &TK_seed_, 1, dims);
    // Replaces the zero fill, so an entry not yet written reads as -1.
    for (unsigned int t = 1; t <= ntree; ++t) TK_seed_[t] = -1;
  }

  if (TK_opt & OPT_TREE) {
    const AuxDescriptor dims[1] = {{AUX_DIM_FIXED, 1}};
    int* data = static_cast<int*>(element(RF_OPT_LO_GROW, SEXP_TYPE_INTEGER, 1, 0.0, nullptr, 1, dims));
    TK_optLoGrow = TK_opt;
    // Stored as a signed R integer; converting it back to unsigned gives the same option bits.
    data[0] = static_cast<int>(TK_opt);
  }

  if (TK_opt & OPT_RISK) {
    const AuxDescriptor dims[2] = {{AUX_DIM_FIXED, ntree}, {AUX_DIM_FIXED, VK_lotSize}};
    // One row per tree and one column per step up to VK_lotSize; entries that nothing writes stay
    // NA.
    const std::uint64_t length = static_cast<std::uint64_t>(ntree) * VK_lotSize;
    element(RF_EMPR_RISK, SEXP_TYPE_REAL, length, naReal(), &VK_emprRSKptr, 2, dims);
    element(RF_OOB_EMPR_RISK, SEXP_TYPE_REAL, length, naReal(), &VK_oobEmprRSKptr, 2, dims);
    element(RF_EMPR_RISK_CART, SEXP_TYPE_REAL, length, naReal(), &VK_cart_emprRSKptr, 2, dims);
    element(RF_OOB_EMPR_RISK_CART, SEXP_TYPE_REAL, length, naReal(), &VK_cart_oobEmprRSKptr, 2,
            dims);
  }

  if (TK_optHigh & OPTH_MEMB) {
    const AuxDescriptor membership[2] = {{AUX_DIM_FIXED, ntree}, {AUX_DIM_FIXED, cases}};
    element(RF_MEMB_ID, SEXP_TYPE_INTEGER, static_cast<std::uint64_t>(ntree) * cases, 0.0,
            &VK_MEMB_ID_ptr, 2, membership);
    // Counts are over the training cases in every mode, while the membership above follows the
    // cases being predicted.
    const AuxDescriptor counts[2] = {{AUX_DIM_FIXED, ntree}, {AUX_DIM_FIXED, n}};
    element(RF_BOOT_CT, SEXP_TYPE_INTEGER, static_cast<std::uint64_t>(ntree) * n, 0.0,
            &VK_BOOT_CT_ptr, 2, counts);
  }

  const AuxDescriptor timeDims[1] = {{AUX_DIM_FIXED, 1}};
  element(RF_CPU_TIME, SEXP_TYPE_REAL, 1, 0.0, &VK_cpuTime_, 1, timeDims);
}

// The mode is ignored: the record of what was made decides what is freed, even if the options have
// changed since.
void unstackDefinedOutputObjects(unsigned int) {
  const unsigned int ntree = g_made.ntree;
  if (g_made.yHat) {
    freePointerVector(VK_yHatAbsolute, 1, ntree, 0);
    VK_yHatAbsolute = nullptr;
  }
  if (g_made.yHatTest) {
    freePointerVector(VK_yHatAbsoluteTest, 1, ntree, 0);
    VK_yHatAbsoluteTest = nullptr;
  }
  // Each call returns at once if its pass was not made.
  unstackAccumulators(g_made.oob);
  unstackAccumulators(g_made.full);
  g_made = DefinedOutputs{};
  // The views themselves are taken down with the element descriptions,
  // which keep their own copies; the leaf counts and the time stay
  // readable until the call returns.
  clearMultiDimensionalViews();
}
