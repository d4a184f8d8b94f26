/*
 * Builds the named list a call returns and hands out its elements one at a time. The counters are
 * zeroed, initProtect makes the list and stackAuxiliaryInfoList the record table; only then can
 * stackAndProtect fill the slot at the counter, record it and advance. Each record keeps what
 * walkView needs to lay 1-based pointer views over the flat data and to free them later.
 * unstackAuxiliaryInfoAndList removes records and views but not the data, which belongs to the
 * list until releaseOutputList lets it go.
 */
#include "frame/output_list.h"

#include <cstring>

#include "runtime/host.h"
#include "runtime/indexed_arrays.h"

HostObject TK_sexpVector[2] = {nullptr, nullptr};
unsigned int TK_stackCount = 0;
unsigned int TK_nativeIndex = 0;
SNPAuxiliaryInfo** TK_snpAuxiliaryInfoList = nullptr;
AuxDimConsts* TK_auxDimConsts = nullptr;

// The order must match OutgoingSlot, because stackAndProtect picks a name by index. The blank
// entries hold places so that later names keep their numbers: "emprRisk" stays at 32, the value of
// RF_EMPR_RISK.
const char* const VK_sexpStringOutgoing[44] = {
    "cTimeInternal", "nodeMembership", "bootstrapCount", "allEnsbCLS", "oobEnsbCLS",
    "allEnsbRGR", "oobEnsbRGR", "allCDEnsbRGR", "oobCDEnsbRGR", "perfClas",
    "perfRegr", "leafCount", "seed", "nodeStat", "treeID",
    "nodeID", "nodeSZ", "brnodeID", "betaZ", "betaP",
    "yBar", "yStar", "bsfOrder", "rmbrCount", "ombrCount",
    "rmbrIdent", "ombrIdent", "ambrOffset", "prnodeID", " ",
    " ", " ", "emprRisk", "oobEmprRisk", "emprRiskCart",
    "oobEmprRiskCart", " ", " ", " ", " ",
    "optLoGrow", "optHiGrow", "", ""};

const char* const VK_sexpStringOutgoingCDL[11] = {
    "cTimeInternal", "beta", "lambdaCount", "lambda", "convgCount", "yHat",
    "lambdaMinIndx", "lambda1SEIndxMin", "lambda1SEIndxMax", "lambdaMeanErr", "lambdaCVSD"};

namespace {

// Never returns. getAuxDim relies on this, since its default case has no value to give back.
[[noreturn]] void supportError(const char* format, long long value) {
  printR("\nMELDRA:  *** ERROR *** ");
  printR(format, value);
  printR("\nMELDRA:  Please Contact Technical Support.");
  exit2R();
}

// info->dim is 1-based while getAuxDim expects the descriptor of dimension 1 at element 0, hence
// the + 1.
std::uint64_t extent(const SNPAuxiliaryInfo* info, std::uint64_t index, unsigned int dimension,
                     const AuxDimConsts* dimTables) {
  return getAuxDim(info->dim + 1, index, dimension, dimTables);
}

// Lays (or, with `lay` false, takes down) the view of one element.  The
// walk is the same both ways, so a view is always freed with the extents it
// was made with.  A view is recorded as soon as its first level exists,
// with every lower level empty until laid, so that one whose laying an
// allocation failure cut short is taken down as far as it was laid.
template <class T>
void walkView(SNPAuxiliaryInfo* info, const AuxDimConsts* dimTables, bool lay) {
  T* data = static_cast<T*>(info->snpVector);
  const unsigned int d = info->dimSize;
  // One dimension needs no pointer vector: the caller's variable is simply shifted so that [1] is
  // element 0 of the data. info->view stays null and there is nothing to free.
  if (d == 1) {
    if (lay) *static_cast<T**>(info->auxiliaryArrayPtr) = data - 1;
    return;
  }
  // No first level was ever made, so there is nothing to take down.
  if (!lay && info->view == nullptr) return;
  std::uint64_t offset = 0;
  const std::uint64_t e1 = extent(info, 0, 1, dimTables);
  if (d == 2) {
    T** view;
    if (lay) {
      view = pointerVector<T>(1, e1, 0);
      // Rows lie end to end, and offset is the start of the current one. With a fixed second
      // extent of 5 the offsets run 0, 5, 10, so view[2] is data + 4 and view[2][1] is data[5].
      for (std::uint64_t i = 1; i <= e1; ++i) {
        view[i] = data + offset - 1;
        offset += extent(info, i, 2, dimTables);
      }
      *static_cast<T***>(info->auxiliaryArrayPtr) = view;
      info->view = view;
    } else {
      view = static_cast<T**>(info->view);
      freePointerVector(view, 1, e1, 0);
    }
    return;
  }
  T*** view3 = nullptr;
  T**** view4 = nullptr;
  if (lay) {
    if (d == 3) {
      view3 = pointerVector<T*>(1, e1, 8);
      for (std::uint64_t i = 1; i <= e1; ++i) view3[i] = nullptr;
      info->view = view3;
    } else {
      view4 = pointerVector<T**>(1, e1, 8);
      for (std::uint64_t i = 1; i <= e1; ++i) view4[i] = nullptr;
      info->view = view4;
    }
  } else {
    if (d == 3) view3 = static_cast<T***>(info->view);
    else view4 = static_cast<T****>(info->view);
  }
  for (std::uint64_t i = 1; i <= e1; ++i) {
    const std::uint64_t e2 = extent(info, i, 2, dimTables);
    // An empty second dimension gets no pointer vector and uses no data, so offset stays put and
    // the entry remains null.
    if (e2 == 0) {
      if (lay) {
        if (d == 3) view3[i] = nullptr;
        else view4[i] = nullptr;
      }
      continue;
    }
    // A null entry with a nonzero extent means the laying stopped before this index.
    if (!lay && (d == 3 ? view3[i] == nullptr : view4[i] == nullptr)) continue;
    if (d == 3) {
      if (lay) view3[i] = pointerVector<T>(1, e2, 0);
      // The third extent depends on j, so rows may differ in length. With two targets of 4 and 3
      // values, each i takes 7: view3[2][1] is data + 6, and its [1] is data[7].
      for (std::uint64_t j = 1; j <= e2; ++j) {
        if (lay) view3[i][j] = data + offset - 1;
        offset += extent(info, j, 3, dimTables);
      }
      if (!lay) freePointerVector(view3[i], 1, e2, 0);
    } else {
      if (lay) {
        view4[i] = pointerVector<T*>(1, e2, 8);
        for (std::uint64_t j = 1; j <= e2; ++j) view4[i][j] = nullptr;
      }
      // Each extent is looked up by the index directly before it: the third by j, the fourth by k.
      // The outer index i does not affect them.
      for (std::uint64_t j = 1; j <= e2; ++j) {
        const std::uint64_t e3 = extent(info, j, 3, dimTables);
        if (e3 == 0) continue;
        if (!lay && view4[i][j] == nullptr) continue;
        if (lay) view4[i][j] = pointerVector<T>(1, e3, 0);
        for (std::uint64_t k = 1; k <= e3; ++k) {
          if (lay) view4[i][j][k] = data + offset - 1;
          offset += extent(info, k, 4, dimTables);
        }
        // Inner vectors are freed before the outer ones that hold their addresses.
        if (!lay) freePointerVector(view4[i][j], 1, e3, 0);
      }
      if (!lay) freePointerVector(view4[i], 1, e2, 8);
    }
  }
  if (!lay) {
    if (d == 3) freePointerVector(view3, 1, e1, 8);
    else freePointerVector(view4, 1, e1, 8);
  } else {
    // The caller's variable is set only once the whole view is laid. Taking a view down leaves
    // that variable unchanged, so it must not be used afterwards.
    if (d == 3) *static_cast<T****>(info->auxiliaryArrayPtr) = view3;
    else *static_cast<T*****>(info->auxiliaryArrayPtr) = view4;
  }
}

// An element without a view variable has only flat data, so there is no view to lay or free. The
// type picks the pointer arithmetic, and every type but integer is walked as real.
void walkViewTyped(SNPAuxiliaryInfo* info, const AuxDimConsts* dimTables, bool lay) {
  if (info->auxiliaryArrayPtr == nullptr) return;
  if (info->type == SEXP_TYPE_INTEGER) walkView<int>(info, dimTables, lay);
  else walkView<double>(info, dimTables, lay);
}

}  // namespace

void setNativeGlobalEnv(unsigned int* nativeIndex, unsigned int* stackCount) {
  *nativeIndex = 0;
  *stackCount = 0;
}

// A count of zero makes no list and leaves TK_sexpVector as it was.
void initProtect(unsigned int count) {
  if (count == 0) return;
  TK_sexpVector[0] = hostAllocList(count);
  TK_sexpVector[1] = hostAllocNames(count);
  hostSetNames(TK_sexpVector[0], TK_sexpVector[1]);
}

// Makes count + 1 entries, 0..count, all null so that the takedown can skip slots that were never
// filled. Pass the same count when freeing.
void stackAuxiliaryInfoList(SNPAuxiliaryInfo*** list, unsigned int count) {
  *list = pointerVector<SNPAuxiliaryInfo>(0, count, 20);
  for (unsigned int i = 0; i <= count; ++i) (*list)[i] = nullptr;
}

std::uint64_t getAuxDim(const AuxDescriptor* descriptors, std::uint64_t index,
                        unsigned int dimension, const AuxDimConsts* dimTables) {
  // Dimension 1 has no index before it to look an extent up by, so it must be fixed.
  const AuxDescriptor& descriptor = descriptors[dimension - 1];
  if (dimension == 1 && descriptor.kind != AUX_DIM_FIXED)
    supportError("\nMELDRA:  First auxiliary dimension must be fixed in getAuxDim():  %10d",
                 descriptor.kind);
  switch (descriptor.kind) {
    case AUX_DIM_FIXED:
      return descriptor.value;
    case AUX_DIM_FACTOR_LEVELS:
    case AUX_DIM_FACTOR_LEVELS_PLUS_ONE: {
      // Three lookups lead from a factor target to its level count. If rTargetFactor[1] is 3,
      // rFactorMap[3] is 2 and rFactorSize[2] is 4, index 1 gives 4, or 5 for the plus-one kind.
      const unsigned int levels =
          dimTables->rFactorSize[dimTables->rFactorMap[dimTables->rTargetFactor[index]]];
      return descriptor.kind == AUX_DIM_FACTOR_LEVELS ? levels : levels + 1ULL;
    }
    default:
      supportError("\nMELDRA:  Inconsistent internal dimension type in getAuxDim():  %10d",
                   descriptor.kind);
  }
}

void* stackAndProtect(AuxDimConsts* dimTables, unsigned int* counter, char type,
                      unsigned int nameSlot, std::uint64_t length, double fill,
                      const char* const* namesTable, void* viewVariable, unsigned int d,
                      const AuxDescriptor* descriptors) {
  const char* name = namesTable[nameSlot];
  // A length above 32 bits only draws a warning and the allocation goes ahead. A zero length, an
  // unknown type or a bad view dimension ends the call, and all of these are tested before
  // anything is allocated.
  if (length > 4294967295ULL) {
    printR("\nMELDRA:  *** WARNING *** ");
    printR("\nMELDRA:  S.E.X.P. vector element length exceeds 32-bits:  %20llu",
           static_cast<unsigned long long>(length));
    printR("\nMELDRA:  S.E.X.P. ALLOC:  %s ", name);
    printR("\nMELDRA:  Please Reduce Dimensionality If Possible.");
  }
  if (length == 0)
    supportError(
        "\nMELDRA:  SEXP vector element is of size zero (0) and of aux dimensionality:  %20d", d);
  if (type != SEXP_TYPE_INTEGER && type != SEXP_TYPE_REAL)
    supportError("\nMELDRA:  SEXP vector element type unknown:  %20d", type);
  if (viewVariable != nullptr && (d < 1 || d > 4))
    supportError("\nMELDRA:  Invalid ( > 4 ) dimension in stackAndProtect() auxiliary arrays:  %10d",
                 d);

  void* data = hostAllocElement(type, length, TK_sexpVector[0], TK_sexpVector[1], *counter, name);
  // `fill` applies to real elements only; integer ones start at 0 whatever it holds.
  if (type == SEXP_TYPE_INTEGER) {
    int* v = static_cast<int*>(data);
    for (std::uint64_t i = 0; i < length; ++i) v[i] = 0;
  } else {
    double* v = static_cast<double*>(data);
    for (std::uint64_t i = 0; i < length; ++i) v[i] = fill;
  }

  auto* info = static_cast<SNPAuxiliaryInfo*>(gblock(sizeof(SNPAuxiliaryInfo)));
  const std::size_t nameLength = std::strlen(name);
  info->type = type;
  info->identity = cvector(0, nameLength);
  std::memcpy(info->identity, name, nameLength + 1);
  info->slot = *counter;
  info->snpVector = data;
  info->auxiliaryArrayPtr = viewVariable;
  info->view = nullptr;
  info->dimSize = d;
  info->dim = nullptr;
  if (d > 0) {
    // The descriptors are copied, so the caller's array may be a temporary. The pointer is shifted
    // to make dim[1] the first, and the shift is undone when it is freed.
    info->dim = static_cast<AuxDescriptor*>(gvector(1, d, sizeof(AuxDescriptor))) - 1;
    for (unsigned int k = 1; k <= d; ++k) info->dim[k] = descriptors[k - 1];
  }
  // The record enters the global table before its view is laid, so that a partly laid view can
  // still be found and freed. The table must therefore exist before the first element is stacked.
  TK_snpAuxiliaryInfoList[*counter] = info;
  walkViewTyped(info, dimTables, true);

  *counter += 1;
  return data;
}

// Extents are read again here, so dimTables and the arrays it points to must still be alive and
// unchanged since the views were laid. Call this before freeAuxDimConsts.
void unstackAuxiliaryInfoAndList(AuxDimConsts* dimTables, SNPAuxiliaryInfo** list,
                                 unsigned int count) {
  if (list == nullptr) return;
  for (unsigned int slot = 0; slot < count; ++slot) {
    SNPAuxiliaryInfo* info = list[slot];
    if (info == nullptr) continue;
    free_cvector(info->identity, 0, std::strlen(info->identity));
    walkViewTyped(info, dimTables, false);
    if (info->dim != nullptr) free_gvector(info->dim + 1, 1, info->dimSize, sizeof(AuxDescriptor));
    free_gblock(info);
    list[slot] = nullptr;
  }
  freePointerVector(list, 0, count, 20);
  // Clearing the global keeps it from pointing at the freed table.
  if (list == TK_snpAuxiliaryInfoList) TK_snpAuxiliaryInfoList = nullptr;
}

// Stores the addresses only; the arrays stay with the caller, and freeAuxDimConsts frees just the
// struct. Later changes to the arrays are therefore seen by getAuxDim.
AuxDimConsts* makeAuxDimConsts(unsigned int* rFactorSize, unsigned int* rFactorMap,
                               unsigned int* rTargetFactor, unsigned int* tLeafCount,
                               unsigned int* holdBLK) {
  auto* tables = static_cast<AuxDimConsts*>(gblock(sizeof(AuxDimConsts)));
  tables->rFactorSize = rFactorSize;
  tables->rFactorMap = rFactorMap;
  tables->rTargetFactor = rTargetFactor;
  tables->tLeafCount = tLeafCount;
  tables->holdBLK = holdBLK;
  return tables;
}

void freeAuxDimConsts(AuxDimConsts* dimTables) { free_gblock(dimTables); }

HostObject outputList() { return TK_sexpVector[0]; }

// Both handles are cleared after release, so a second call does nothing and outputList returns
// null.
void releaseOutputList() {
  if (TK_sexpVector[0] != nullptr) hostRelease(TK_sexpVector[0]);
  if (TK_sexpVector[1] != nullptr) hostRelease(TK_sexpVector[1]);
  TK_sexpVector[0] = nullptr;
  TK_sexpVector[1] = nullptr;
}
