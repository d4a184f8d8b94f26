/*
 * Checks the node basis dictionary passed from R, copies it into 1-based arrays of the run state
 * and releases them again. checkBasisList has to accept the list first, because copyBasisList
 * reads its entries by position and tests nothing. A failed check ends in basisError, which does
 * not return, so later checks can rely on what earlier ones settled. The source values stay in R's
 * memory behind a table of column pointers, while offsets, parents, powers and mask are copied.
 */
#include "frame/r_basis_list.h"

#include <initializer_list>

#include "frame/r_arguments.h"
#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"

namespace {

[[noreturn]] void basisError(const char* message) {
  printR("\nVOSKAR:  *** ERROR *** ");
  printR("%s", message);
  exit2R();
}

// Length of the parent arrays in the held copy, kept so that they are freed with the bounds they
// were allocated with.
unsigned int g_parentCount = 0;

}  // namespace

// Forgets the pointers and frees nothing, so a dictionary still held has to go through
// freeBasisDictionary instead.
void clearBasisDictionary() {
  VK_basisSourceSize = 0;
  VK_basisTermSize = 0;
  VK_basisSource = nullptr;
  VK_basisTermOffset = nullptr;
  VK_basisParentIndex = nullptr;
  VK_basisParentPower = nullptr;
  VK_basisCenterMask = nullptr;
  g_parentCount = 0;
}

void checkBasisList(SEXP list, SEXP covariateInfo, SEXP augmentationList, unsigned int n,
                    std::uint32_t optLocal) {
  // The list and the OPTL_BASIS bit must agree: both present or both absent.
  if (isNil(list)) {
    if (optLocal & OPTL_BASIS) basisError("\nVOSKAR: node.center or node.restrict requires basisXlist.");
    return;
  }
  if (!(optLocal & OPTL_BASIS))
    basisError("\nVOSKAR: basisXlist requires the node.center or node.restrict option bit.");
  if (TYPEOF(list) != VECSXP || XLENGTH(list) != 8)
    basisError("\nVOSKAR: basisXlist must contain eight entries.");
  for (R_xlen_t i = 0; i < 8; ++i) {
    const SEXPTYPE want = i == 2 ? REALSXP : INTSXP;
    if (TYPEOF(VECTOR_ELT(list, i)) != want) basisError("\nVOSKAR: basisXlist has an invalid field type.");
  }
  for (R_xlen_t i : {0, 1, 3})
    if (XLENGTH(VECTOR_ELT(list, i)) != 1)
      basisError("\nVOSKAR: basis active and dimension fields must be scalars.");
  const int active = INTEGER(VECTOR_ELT(list, 0))[0];
  const int sources = INTEGER(VECTOR_ELT(list, 1))[0];
  const int terms = INTEGER(VECTOR_ELT(list, 3))[0];
  if (active != 1 || sources <= 0 || terms <= 0 || n == 0)
    basisError("\nVOSKAR: basisXlist must be active with positive dimensions.");

  // Terms must cover the covariates plus any augmentation columns, so 10 covariates and 4 added
  // columns need 14 terms. The sum is held in 64 bits so that two large counts cannot overflow it.
  std::int64_t dictionary = readInt(listElement(covariateInfo, 0, "covariate information"), "covariate count");
  if (!isNil(augmentationList) && TYPEOF(augmentationList) == VECSXP && XLENGTH(augmentationList) >= 2 &&
      !isNil(VECTOR_ELT(augmentationList, 0)) && !isNil(VECTOR_ELT(augmentationList, 1)))
    dictionary += readInt(VECTOR_ELT(augmentationList, 0), "augmentation size");
  if (terms != dictionary) basisError("\nVOSKAR: basis term count does not match the lasso dictionary.");

  // Lengths are compared in 64 bits, since n = 100000 with 50000 sources already needs 5000000000
  // values. P stops at 2147483646 so that the closing offset, P + 1, still fits an R integer.
  const std::int64_t S = sources, T = terms;
  const std::int64_t P = XLENGTH(VECTOR_ELT(list, 5));
  if (XLENGTH(VECTOR_ELT(list, 2)) != static_cast<R_xlen_t>(n) * S || XLENGTH(VECTOR_ELT(list, 4)) != T + 1 ||
      P < 1 || P > 2147483646LL || XLENGTH(VECTOR_ELT(list, 6)) != P || XLENGTH(VECTOR_ELT(list, 7)) != S)
    basisError("\nVOSKAR: basisXlist has inconsistent array lengths.");

  const int* offset = INTEGER(VECTOR_ELT(list, 4));
  if (offset[0] != 1 || static_cast<std::int64_t>(offset[T]) != P + 1)
    basisError("\nVOSKAR: basis term offsets have invalid endpoints.");
  // With offsets 1, 3, 4 and P = 3, term 1 has parents 1 and 2, and term 2 has parent 3. Strict
  // increase leaves no term without a parent.
  for (std::int64_t t = 0; t < T; ++t)
    if (offset[t] < 1 || offset[t] >= offset[t + 1])
      basisError("\nVOSKAR: basis term offsets must increase strictly.");

  const int* parent = INTEGER(VECTOR_ELT(list, 5));
  const int* power = INTEGER(VECTOR_ELT(list, 6));
  // R's NA integer is the smallest int, so the lower bounds refuse it too.
  for (std::int64_t k = 0; k < P; ++k)
    if (parent[k] < 1 || parent[k] > S || power[k] < 1)
      basisError("\nVOSKAR: basis parent indices or powers are invalid.");

  const int* mask = INTEGER(VECTOR_ELT(list, 7));
  for (std::int64_t s = 0; s < S; ++s) {
    if (mask[s] != 0 && mask[s] != 1) basisError("\nVOSKAR: basis center mask must contain only zero or one.");
    if (mask[s] == 1 && !(optLocal & OPTL_CENTER))
      basisError("\nVOSKAR: Uncentered basis requires a zero center mask.");
  }
}

void copyBasisList(SEXP list, unsigned int n) {
  const unsigned int S = static_cast<unsigned int>(INTEGER(VECTOR_ELT(list, 1))[0]);
  const unsigned int T = static_cast<unsigned int>(INTEGER(VECTOR_ELT(list, 3))[0]);
  const unsigned int P = static_cast<unsigned int>(XLENGTH(VECTOR_ELT(list, 5)));
  VK_basisSourceSize = S;
  VK_basisTermSize = T;
  // The stride is n: entry s points at the n values of source s inside R's vector, which must
  // therefore outlive the dictionary.
  VK_basisSource = reinterpret_cast<double**>(copy2DObject(VECTOR_ELT(list, 2), 2, 1, S, n));
  VK_basisTermOffset = uivector(1, T + 1);
  VK_basisParentIndex = uivector(1, P);
  VK_basisParentPower = uivector(1, P);
  VK_basisCenterMask = cvector(1, S);
  const int* offset = INTEGER(VECTOR_ELT(list, 4));
  const int* parent = INTEGER(VECTOR_ELT(list, 5));
  const int* power = INTEGER(VECTOR_ELT(list, 6));
  const int* mask = INTEGER(VECTOR_ELT(list, 7));
  for (unsigned int t = 1; t <= T + 1; ++t) VK_basisTermOffset[t] = static_cast<unsigned int>(offset[t - 1]);
  for (unsigned int k = 1; k <= P; ++k) {
    VK_basisParentIndex[k] = static_cast<unsigned int>(parent[k - 1]);
    VK_basisParentPower[k] = static_cast<unsigned int>(power[k - 1]);
  }
  for (unsigned int s = 1; s <= S; ++s) VK_basisCenterMask[s] = static_cast<char>(mask[s - 1]);
  g_parentCount = P;
}

void freeBasisDictionary() {
  // The offset table doubles as the sign that a copy is held, so a second call frees nothing.
  if (VK_basisTermOffset != nullptr) {
    const unsigned int S = VK_basisSourceSize, T = VK_basisTermSize, P = g_parentCount;
    free_cvector(VK_basisCenterMask, 1, S);
    free_uivector(VK_basisParentPower, 1, P);
    free_uivector(VK_basisParentIndex, 1, P);
    free_uivector(VK_basisTermOffset, 1, T + 1);
    free_2DObject(reinterpret_cast<void**>(VK_basisSource), 2, 1, S);
  }
  clearBasisDictionary();
}
