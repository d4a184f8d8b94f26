/*
 * Carries the forest's topology and leaf memberships between per-tree work vectors and flat arrays
 * that span all trees. In growth, a tree gets vectors sized by its own node count; once the trees
 * are done, the summed counts fix the lengths of the output elements, and the writers copy each
 * tree into its own consecutive range. A restoring run verifies the flat arrays first and then
 * scans them for the place where each tree begins. Three state records keep the sizes used at
 * allocation, so that the releasers free with the same bounds. Work vectors must outlive the write
 * step, because their recorded sizes also give the output positions.
 */
#include "forest/forest_arrays.h"

#include <cstdint>
#include <vector>

#include "data/predefined_arrays.h"
#include "forest/drop_data.h"
#include "forest/forest_validation.h"
#include "grow/forest_driver.h"
#include "frame/option_bits.h"
#include "frame/output_list.h"
#include "frame/run_state.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "runtime/parallel_for.h"
#include "split/augmentation.h"
#include "tree/leaf_list.h"
#include "tree/terminal.h"

// The work vectors are indexed [tree][record], both from 1, and VK_betaP_ptr is
// [tree][coefficient][record]. A tree's slot is null until stackTreeObjectsPtrOnly fills it and
// again after its release.
unsigned int** VK_treeID_ptr = nullptr;
unsigned int** VK_nodeID_ptr = nullptr;
unsigned int** VK_nodeSZ_ptr = nullptr;
unsigned int** VK_brnodeID_ptr = nullptr;
unsigned int** VK_prnodeID_ptr = nullptr;
double** VK_nodeStat_ptr = nullptr;
double** VK_yBar_ptr = nullptr;
double** VK_yStar_ptr = nullptr;
double** VK_betaZ_ptr = nullptr;
int** VK_bsf_ptr = nullptr;
double*** VK_betaP_ptr = nullptr;
// The CT vectors hold one count per leaf of a tree; the ID vectors hold the case numbers, as many
// per tree as its counts add up to.
unsigned int** VK_rmbrTNodeCT_ptr = nullptr;
unsigned int** VK_ombrTNodeCT_ptr = nullptr;
unsigned int** VK_rmbrTNodeID_ptr = nullptr;
unsigned int** VK_ombrTNodeID_ptr = nullptr;

// Unlike the work vectors, these span the forest: VK_BETA_P_ptr is [coefficient][record], and
// VK_AMBR_OFFSET_ptr is [tree][case] and holds the forest-wide record number of the case's leaf.
double** VK_BETA_P_ptr = nullptr;
int** VK_AMBR_OFFSET_ptr = nullptr;

std::uint64_t TK_totalTermCount = 0;

// The bases differ. VK_offsetTree, VK_offsetCT and VK_firstRecordTree hold the 1-based position of
// a tree's first entry, while the two VK_offsetID vectors hold the number of entries before the
// tree, so 0 for the first.
unsigned int* VK_offsetTree = nullptr;
unsigned int* VK_offsetCT = nullptr;
std::uint64_t* VK_offsetID_rmbr = nullptr;
std::uint64_t* VK_offsetID_ombr = nullptr;
unsigned int* VK_firstRecordTree = nullptr;
unsigned int* TK_restoreTreeID = nullptr;
unsigned int TK_restoreTreeCount = 0;

namespace {

constexpr unsigned int KIND_UINT = 1;
constexpr unsigned int KIND_DOUBLE = 0;
// The largest signed 32-bit integer: record numbers are stored in integer output elements, so a
// larger forest could not be addressed.
constexpr std::uint64_t kMaxRecords = 2147483647ULL;

// What the writer made, so that the releasers free exactly that.
struct WriterState {
  bool made = false;
  unsigned int ntree = 0;
  unsigned int p = 0;
  unsigned int* records = nullptr;  // per tree, 0 while its vectors do not exist
};
WriterState g_writer;

struct MembershipState {
  bool made = false;
  unsigned int ntree = 0;
  unsigned int bootSize = 0;
  unsigned int* leaves = nullptr;    // per tree, 0 while its vectors do not exist
  unsigned int* oobAlloc = nullptr;  // length of the tree's out-of-bag ident vector
};
MembershipState g_members;

struct ReaderState {
  bool made = false;
  unsigned int ntree = 0;
};
ReaderState g_reader;

// Views onto the topology output elements.
int* g_treeID = nullptr;
int* g_nodeID = nullptr;
int* g_nodeSZ = nullptr;
int* g_brnodeID = nullptr;
int* g_prnodeID = nullptr;
double* g_nodeStat = nullptr;
int* g_bsfOrder = nullptr;
double* g_betaZ = nullptr;
double* g_yBar = nullptr;
double* g_yStar = nullptr;
int* g_rmbrCount = nullptr;
int* g_ombrCount = nullptr;
int* g_rmbrIdent = nullptr;
int* g_ombrIdent = nullptr;
std::uint64_t g_totalRecords = 0;
// Set when the elements are stacked and used again as the upper bound when the idents are copied.
std::uint64_t g_ombrLength = 0;

unsigned int featureCount() {
  return VK_augmObjCommon != nullptr ? VK_augmObjCommon->featureCount : 0;
}

template <class T>
T** emptySlots(unsigned int ntree, unsigned int kind) {
  T** slots = pointerVector<T>(1, ntree, kind);
  for (unsigned int t = 1; t <= ntree; ++t) slots[t] = nullptr;
  return slots;
}

unsigned int* zeroVector(unsigned int n) {
  unsigned int* v = uivector(1, n);
  for (unsigned int i = 1; i <= n; ++i) v[i] = 0;
  return v;
}

// `view` is the address of the pointer through which the writers later fill the element, so an
// element must be stacked before its writer runs.
void* element(unsigned int slot, char type, std::uint64_t length, double fill, void* view,
              unsigned int d, const AuxDescriptor* descriptors) {
  return stackAndProtect(TK_auxDimConsts, &TK_nativeIndex, type, slot, length, fill,
                         VK_sexpStringOutgoing, view, d, descriptors);
}

void oneDimensional(unsigned int slot, char type, std::uint64_t length, double fill, void* view) {
  const AuxDescriptor dims[1] = {{AUX_DIM_FIXED, length}};
  element(slot, type, length, fill, view, 1, dims);
}

[[noreturn]] void writerCountError(const char* what, std::uint64_t position, std::uint64_t total) {
  printR("\nMELDRA:  *** ERROR *** ");
  printR("%s", what);
  printR("\nMELDRA:  Offset versus total was:  %20llu, %20llu",
         static_cast<unsigned long long>(position), static_cast<unsigned long long>(total));
  printR("\nMELDRA:  Please Contact Technical Support.");
  exit2R();
}

unsigned int caseCount(unsigned int mode) {
  return mode == RF_PRED ? TK_fobservationSize : TK_observationSize;
}

// The leaf offsets element, [tree][case], zero where no leaf was recorded.
void stackAmbrOffset(unsigned int cases) {
  const AuxDescriptor dims[2] = {{AUX_DIM_FIXED, TK_ntree}, {AUX_DIM_FIXED, cases}};
  // The cast comes before the product so that trees times cases is computed in 64 bits and cannot
  // wrap.
  element(RF_AMBR_OFFSET, SEXP_TYPE_INTEGER, static_cast<std::uint64_t>(TK_ntree) * cases, 0.0,
          &VK_AMBR_OFFSET_ptr, 2, dims);
}

// Cases index the row directly. A case listed twice gets the same value twice, and a null list
// leaves the row as it was.
void recordOffset(int* row, const unsigned int* cases, unsigned int count, unsigned int g) {
  if (cases == nullptr) return;
  for (unsigned int k = 1; k <= count; ++k) row[cases[k]] = static_cast<int>(g);
}

// Growth: leaf offsets from the leaf list, found by the leaves' nodeIDs
// (1..L within a tree).  Trees are released by now; only the terminals
// are read.
void writeGrowthOffsets(unsigned int tree, unsigned int first) {
  // The list head carries no leaf; the walk starts at head->next. A tree without a list or without
  // work vectors keeps its row of zeros.
  LeafLinkedObj* head = TK_leafLinkedObjHead != nullptr ? TK_leafLinkedObjHead[tree] : nullptr;
  const unsigned int records = g_writer.records != nullptr ? g_writer.records[tree] : 0;
  if (head == nullptr || records == 0) return;
  // Each internal node has two daughters, so a tree of L leaves has 2L - 1 records: 7 records give
  // (7 + 1) / 2 = 4 leaves.
  const unsigned int leaves = (records + 1) / 2;
  TerminalDerived** byID = pointerVector<TerminalDerived>(1, leaves, 13);
  for (unsigned int q = 1; q <= leaves; ++q) byID[q] = nullptr;
  // Indexing the terminals by ID makes the record loop below independent of the order of the leaf
  // list. IDs outside 1..leaves are passed over rather than written out of bounds.
  for (LeafLinkedObj* e = head->next; e != nullptr; e = e->next)
    if (e->leafTerminal != nullptr && e->leafID >= 1 && e->leafID <= leaves)
      byID[e->leafID] = e->leafTerminal;
  int* row = VK_AMBR_OFFSET_ptr[tree];
  for (unsigned int k = 1; k <= records; ++k) {
    // A zero brnodeID marks a leaf record; internal records hold no cases of their own here.
    if (VK_brnodeID_ptr[tree][k] != 0) continue;
    const unsigned int id = VK_nodeID_ptr[tree][k];
    const TerminalDerived* terminal = (id >= 1 && id <= leaves) ? byID[id] : nullptr;
    if (terminal == nullptr) continue;
    // `first` is the 1-based number of the tree's first record, hence the - 1: with first = 8, the
    // third record of the tree is number 10.
    const unsigned int g = first + k - 1;
    recordOffset(row, terminal->ombrIdent, terminal->ombrCount, g);
    recordOffset(row, terminal->ibgIdent, terminal->ibgCount, g);
  }
  freePointerVector(byID, 1, leaves, 13);
}

// Restored trees: the leaf list was built in record order, so the leaf
// records of the tree and the list elements correspond one to one.
template <class Visit>
void walkRestoredLeaves(unsigned int tree, Visit visit) {
  // Two cursors move together: k over the tree's records and e over its leaf list. Internal
  // records advance only k. If records 8 and 10 of 8..12 are internal, records 9, 11 and 12 meet
  // list elements 1, 2 and 3.
  LeafLinkedObj* head = TK_leafLinkedObjHead != nullptr ? TK_leafLinkedObjHead[tree] : nullptr;
  if (head == nullptr) return;
  LeafLinkedObj* e = head->next;
  const unsigned int first = VK_firstRecordTree[tree];
  const unsigned int records = TK_nodeCount[tree];
  for (unsigned int k = 0; k < records && e != nullptr; ++k) {
    const unsigned int g = first + k;
    if (VK_brnodeID_[g] != 0) continue;
    visit(g, e);
    e = e->next;
  }
}

// A tree that was not restored has no leaf list. The callers skip it, so its row of offsets stays
// zero.
bool treeSelected(unsigned int tree) {
  return TK_nodeCount != nullptr && TK_leafLinkedObjHead != nullptr &&
         TK_leafLinkedObjHead[tree] != nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Writer: topology.

void stackForestObjectsPtrOnly(unsigned int) {
  const unsigned int ntree = TK_ntree;
  // The feature count is fixed here for the whole run of the writer, since allocation, copying and
  // release must agree on the number of coefficient vectors. This call must come before any tree's
  // vectors are made.
  g_writer = WriterState{};
  g_writer.made = true;
  g_writer.ntree = ntree;
  g_writer.p = featureCount();
  g_writer.records = zeroVector(ntree);
  VK_treeID_ptr = emptySlots<unsigned int>(ntree, KIND_UINT);
  VK_nodeID_ptr = emptySlots<unsigned int>(ntree, KIND_UINT);
  VK_nodeSZ_ptr = emptySlots<unsigned int>(ntree, KIND_UINT);
  VK_brnodeID_ptr = emptySlots<unsigned int>(ntree, KIND_UINT);
  VK_prnodeID_ptr = emptySlots<unsigned int>(ntree, KIND_UINT);
  VK_nodeStat_ptr = emptySlots<double>(ntree, KIND_DOUBLE);
  VK_yBar_ptr = emptySlots<double>(ntree, KIND_DOUBLE);
  VK_yStar_ptr = emptySlots<double>(ntree, KIND_DOUBLE);
  VK_betaZ_ptr = emptySlots<double>(ntree, KIND_DOUBLE);
  VK_bsf_ptr = emptySlots<int>(ntree, KIND_UINT);
  VK_betaP_ptr = emptySlots<double*>(ntree, 8);
}

void stackTreeObjectsPtrOnly(unsigned int, unsigned int tree) {
  // The tree must be fully grown by now: this count sizes its vectors, and the copy kept in
  // g_writer gives both the release bounds and the output range.
  const unsigned int records = TK_nodeCount[tree];
  const unsigned int p = g_writer.p;
  g_writer.records[tree] = records;
  VK_treeID_ptr[tree] = zeroVector(records);
  VK_nodeID_ptr[tree] = zeroVector(records);
  VK_nodeSZ_ptr[tree] = zeroVector(records);
  VK_brnodeID_ptr[tree] = zeroVector(records);
  VK_prnodeID_ptr[tree] = zeroVector(records);
  VK_nodeStat_ptr[tree] = dvector(1, records);
  VK_yBar_ptr[tree] = dvector(1, records);
  VK_yStar_ptr[tree] = dvector(1, records);
  VK_betaZ_ptr[tree] = dvector(1, records);
  VK_bsf_ptr[tree] = ivector(1, records);
  // NA is a meaning here, not just a blank. isFactorSplitRecord takes a record with both yBar and
  // yStar set for a factor split, so a field that a node's writer leaves alone must stay NA.
  const double na = naReal();
  for (unsigned int k = 1; k <= records; ++k) {
    VK_nodeStat_ptr[tree][k] = na;
    VK_yBar_ptr[tree][k] = na;
    VK_yStar_ptr[tree][k] = na;
    // A root leaf without a lasso fit writes no score; 0 stands there.
    VK_betaZ_ptr[tree][k] = 0.0;
    VK_bsf_ptr[tree][k] = 0;
  }
  if (p > 0) {
    // Without features the slot stays null, which the release checks for.
    VK_betaP_ptr[tree] = pointerVector<double>(1, p, KIND_DOUBLE);
    for (unsigned int j = 1; j <= p; ++j) {
      double* v = dvector(1, records);
      for (unsigned int k = 1; k <= records; ++k) v[k] = 0.0;
      VK_betaP_ptr[tree][j] = v;
    }
  }
}

void unstackTreeObjectsPtrOnly(unsigned int tree) {
  const unsigned int records = g_writer.records[tree];
  // A count of zero means that the vectors were never made or are already gone, so a second call,
  // or the sweep in unstackForestObjectsPtrOnly, does nothing for such a tree.
  if (records == 0) return;
  free_uivector(VK_treeID_ptr[tree], 1, records);
  free_uivector(VK_nodeID_ptr[tree], 1, records);
  free_uivector(VK_nodeSZ_ptr[tree], 1, records);
  free_uivector(VK_brnodeID_ptr[tree], 1, records);
  free_uivector(VK_prnodeID_ptr[tree], 1, records);
  free_dvector(VK_nodeStat_ptr[tree], 1, records);
  free_dvector(VK_yBar_ptr[tree], 1, records);
  free_dvector(VK_yStar_ptr[tree], 1, records);
  free_dvector(VK_betaZ_ptr[tree], 1, records);
  free_ivector(VK_bsf_ptr[tree], 1, records);
  VK_treeID_ptr[tree] = VK_nodeID_ptr[tree] = VK_nodeSZ_ptr[tree] = nullptr;
  VK_brnodeID_ptr[tree] = VK_prnodeID_ptr[tree] = nullptr;
  VK_nodeStat_ptr[tree] = VK_yBar_ptr[tree] = VK_yStar_ptr[tree] = VK_betaZ_ptr[tree] = nullptr;
  VK_bsf_ptr[tree] = nullptr;
  if (VK_betaP_ptr[tree] != nullptr) {
    for (unsigned int j = 1; j <= g_writer.p; ++j) free_dvector(VK_betaP_ptr[tree][j], 1, records);
    freePointerVector(VK_betaP_ptr[tree], 1, g_writer.p, KIND_DOUBLE);
    VK_betaP_ptr[tree] = nullptr;
  }
  // Clearing the count takes the tree out of every later sum. Released before the output is
  // written, the tree would count as having no records.
  g_writer.records[tree] = 0;
}

void unstackForestObjectsPtrOnly(unsigned int) {
  if (!g_writer.made) return;
  const unsigned int ntree = g_writer.ntree;
  // The inner vectors go first, because their release reads the pointer vectors and
  // g_writer.records, which are freed below.
  for (unsigned int t = 1; t <= ntree; ++t) unstackTreeObjectsPtrOnly(t);
  freePointerVector(VK_treeID_ptr, 1, ntree, KIND_UINT);
  freePointerVector(VK_nodeID_ptr, 1, ntree, KIND_UINT);
  freePointerVector(VK_nodeSZ_ptr, 1, ntree, KIND_UINT);
  freePointerVector(VK_brnodeID_ptr, 1, ntree, KIND_UINT);
  freePointerVector(VK_prnodeID_ptr, 1, ntree, KIND_UINT);
  freePointerVector(VK_nodeStat_ptr, 1, ntree, KIND_DOUBLE);
  freePointerVector(VK_yBar_ptr, 1, ntree, KIND_DOUBLE);
  freePointerVector(VK_yStar_ptr, 1, ntree, KIND_DOUBLE);
  freePointerVector(VK_betaZ_ptr, 1, ntree, KIND_DOUBLE);
  freePointerVector(VK_bsf_ptr, 1, ntree, KIND_UINT);
  freePointerVector(VK_betaP_ptr, 1, ntree, 8);
  VK_treeID_ptr = VK_nodeID_ptr = VK_nodeSZ_ptr = VK_brnodeID_ptr = VK_prnodeID_ptr = nullptr;
  VK_nodeStat_ptr = VK_yBar_ptr = VK_yStar_ptr = VK_betaZ_ptr = nullptr;
  VK_bsf_ptr = nullptr;
  VK_betaP_ptr = nullptr;
  free_uivector(g_writer.records, 1, ntree);
  g_writer = WriterState{};
}

void stackForestObjectsOutput(unsigned int) {
  // The sums are kept in 64 bits so that the limit is tested on the true total, before it is
  // narrowed to TK_totalNodeCount.
  std::uint64_t records = 0;
  std::uint64_t leaves = 0;
  for (unsigned int t = 1; t <= TK_ntree; ++t) {
    records += g_writer.records[t];
    leaves += TK_tLeafCount[t];
  }
  if (records > kMaxRecords) {
    printR("\nVOSKAR:  *** ERROR *** ");
    printR("\nVOSKAR: Total forest node count exceeds the supported maximum of %d: %llu.",
           2147483647, static_cast<unsigned long long>(records));
    exit2R();
  }
  TK_totalNodeCount = static_cast<unsigned int>(records);
  TK_totalTermCount = leaves;
  // Kept so that writeForestObjectsOutput can check that the counts have not changed since the
  // elements were sized.
  g_totalRecords = records;
  const unsigned int p = g_writer.p;
  oneDimensional(RF_TREE_ID, SEXP_TYPE_INTEGER, records, 0.0, &g_treeID);
  oneDimensional(RF_NODE_ID, SEXP_TYPE_INTEGER, records, 0.0, &g_nodeID);
  oneDimensional(RF_NODE_SZ, SEXP_TYPE_INTEGER, records, 0.0, &g_nodeSZ);
  oneDimensional(RF_BRNODE_ID, SEXP_TYPE_INTEGER, records, 0.0, &g_brnodeID);
  oneDimensional(RF_PRNODE_ID, SEXP_TYPE_INTEGER, records, 0.0, &g_prnodeID);
  // The real-valued statistics start as NA, as in the work vectors, while betaZ and the
  // coefficients start at 0.
  oneDimensional(RF_NODE_STAT, SEXP_TYPE_REAL, records, naReal(), &g_nodeStat);
  oneDimensional(RF_BSF_ORDER, SEXP_TYPE_INTEGER, records, 0.0, &g_bsfOrder);
  oneDimensional(RF_BETA_Z, SEXP_TYPE_REAL, records, 0.0, &g_betaZ);
  oneDimensional(RF_Y_BAR, SEXP_TYPE_REAL, records, naReal(), &g_yBar);
  oneDimensional(RF_Y_STAR, SEXP_TYPE_REAL, records, naReal(), &g_yStar);
  const AuxDescriptor dims[2] = {{AUX_DIM_FIXED, p}, {AUX_DIM_FIXED, records}};
  element(RF_BETA_P, SEXP_TYPE_REAL, static_cast<std::uint64_t>(p) * records, 0.0,
          &VK_BETA_P_ptr, 2, dims);
}

// The writers copy every tree into its own range of the output arrays, so
// the trees are copied on the forest's threads.
void writeForestObjectsOutput(unsigned int) {
  const unsigned int ntree = TK_ntree;
  const unsigned int p = g_writer.p;
  // first[t]: the position before tree t's first record.
  std::vector<std::uint64_t> first(ntree + 2, 0);
  // A running sum: trees of 5, 3 and 7 records give first = 0, 5, 8 for trees 1 to 3, and first[4]
  // = 15 is the total.
  for (unsigned int t = 1; t <= ntree; ++t) first[t + 1] = first[t] + g_writer.records[t];
  const std::uint64_t g = first[ntree + 1];
  // Checked before anything is copied, since a larger total than the one used for sizing would
  // write past the ends of the elements.
  if (g != g_totalRecords)
    writerCountError(
        "\nMELDRA:  Inconsistent total node count encountered during writing of forest topology.",
        g, g_totalRecords);
  parallelFor(forestThreads(), ntree, [&first, p](std::size_t tree, int) {
    const unsigned int t = static_cast<unsigned int>(tree);
    const unsigned int records = g_writer.records[t];
    for (unsigned int k = 1; k <= records; ++k) {
      // Tree t writes positions first[t] + 1 to first[t] + records and no others, so the threads
      // never share an element and need no lock.
      const std::uint64_t g = first[t] + k;
      g_treeID[g] = static_cast<int>(VK_treeID_ptr[t][k]);
      g_nodeID[g] = static_cast<int>(VK_nodeID_ptr[t][k]);
      g_nodeSZ[g] = static_cast<int>(VK_nodeSZ_ptr[t][k]);
      g_brnodeID[g] = static_cast<int>(VK_brnodeID_ptr[t][k]);
      g_prnodeID[g] = static_cast<int>(VK_prnodeID_ptr[t][k]);
      g_nodeStat[g] = VK_nodeStat_ptr[t][k];
      g_bsfOrder[g] = VK_bsf_ptr[t][k];
      g_betaZ[g] = VK_betaZ_ptr[t][k];
      g_yBar[g] = VK_yBar_ptr[t][k];
      g_yStar[g] = VK_yStar_ptr[t][k];
    }
    // Coefficient-major: one pass per coefficient keeps the writes in order.
    for (unsigned int j = 1; j <= p; ++j) {
      // The shifted pointer keeps k counting from 1: with first[t] = 5, out[1] is record 6 of the
      // forest.
      double* out = VK_BETA_P_ptr[j] + first[t];
      const double* in = VK_betaP_ptr[t][j];
      for (unsigned int k = 1; k <= records; ++k) out[k] = in[k];
    }
  });
}

// ---------------------------------------------------------------------------
// Terminal membership arrays.

void stackTNQualitativeObjectsForestPtr(unsigned int mode) {
  // Reset before the test, so that `made` is false whenever no vectors are wanted; the tree stage
  // and the release then return at once.
  g_members = MembershipState{};
  if (!(TK_optHigh & OPTH_TERM_MEMB) || mode != RF_GROW) return;
  const unsigned int ntree = TK_ntree;
  g_members.made = true;
  g_members.ntree = ntree;
  g_members.bootSize = TK_bootstrapSize;
  g_members.leaves = zeroVector(ntree);
  g_members.oobAlloc = zeroVector(ntree);
  VK_rmbrTNodeCT_ptr = emptySlots<unsigned int>(ntree, KIND_UINT);
  VK_ombrTNodeCT_ptr = emptySlots<unsigned int>(ntree, KIND_UINT);
  VK_rmbrTNodeID_ptr = emptySlots<unsigned int>(ntree, KIND_UINT);
  VK_ombrTNodeID_ptr = emptySlots<unsigned int>(ntree, KIND_UINT);
}

void stackTNQualitativeObjectsTreePtr(unsigned int, unsigned int tree) {
  if (!g_members.made) return;
  const unsigned int leaves = TK_tLeafCount[tree];
  // The extra entry keeps the vector from having length zero when a tree has no out-of-bag cases.
  // The allocated length is stored because the release needs it rather than the case count.
  const unsigned int oobAlloc = TK_oobSize[tree] + 1;
  g_members.leaves[tree] = leaves;
  g_members.oobAlloc[tree] = oobAlloc;
  VK_rmbrTNodeCT_ptr[tree] = zeroVector(leaves);
  VK_ombrTNodeCT_ptr[tree] = zeroVector(leaves);
  // With no bootstrap cases the slot is null; the release tests for this.
  VK_rmbrTNodeID_ptr[tree] = g_members.bootSize > 0 ? zeroVector(g_members.bootSize) : nullptr;
  VK_ombrTNodeID_ptr[tree] = zeroVector(oobAlloc);
}

void unstackTNQualitativeObjectsForestPtr(unsigned int) {
  if (!g_members.made) return;
  const unsigned int ntree = g_members.ntree;
  for (unsigned int t = 1; t <= ntree; ++t) {
    const unsigned int leaves = g_members.leaves[t];
    // A tree that never reached stackTNQualitativeObjectsTreePtr has a leaf count of zero and owns
    // no vectors.
    if (leaves == 0) continue;
    free_uivector(VK_rmbrTNodeCT_ptr[t], 1, leaves);
    free_uivector(VK_ombrTNodeCT_ptr[t], 1, leaves);
    if (VK_rmbrTNodeID_ptr[t] != nullptr) free_uivector(VK_rmbrTNodeID_ptr[t], 1, g_members.bootSize);
    free_uivector(VK_ombrTNodeID_ptr[t], 1, g_members.oobAlloc[t]);
  }
  freePointerVector(VK_rmbrTNodeCT_ptr, 1, ntree, KIND_UINT);
  freePointerVector(VK_ombrTNodeCT_ptr, 1, ntree, KIND_UINT);
  freePointerVector(VK_rmbrTNodeID_ptr, 1, ntree, KIND_UINT);
  freePointerVector(VK_ombrTNodeID_ptr, 1, ntree, KIND_UINT);
  VK_rmbrTNodeCT_ptr = VK_ombrTNodeCT_ptr = VK_rmbrTNodeID_ptr = VK_ombrTNodeID_ptr = nullptr;
  free_uivector(g_members.leaves, 1, ntree);
  free_uivector(g_members.oobAlloc, 1, ntree);
  g_members = MembershipState{};
}

void stackTNQualitativeObjectsOutput(unsigned int mode) {
  if (!(TK_optHigh & OPTH_TERM_MEMB)) return;
  const unsigned int ntree = TK_ntree;
  std::uint64_t leaves = 0;
  for (unsigned int t = 1; t <= ntree; ++t) leaves += TK_tLeafCount[t];
  TK_totalTermCount = leaves;
  std::uint64_t rmbrLength;
  if (mode == RF_GROW) {
    std::uint64_t oob = 0;
    for (unsigned int t = 1; t <= ntree; ++t) oob += TK_oobSize[t];
    // A tree contributes exactly TK_bootstrapSize idents here, however its leaves divide them, so
    // the length is a plain product, taken in 64 bits.
    rmbrLength = static_cast<std::uint64_t>(ntree) * TK_bootstrapSize;
    // When no tree has out-of-bag cases, the element still gets one entry per leaf, so its length
    // is not zero; those entries keep the fill of 0.
    g_ombrLength = oob > 0 ? oob : leaves;
  } else {
    // Restoring hands back the arrays it was given, which the reader has
    // checked against each other.
    rmbrLength = VK_predArgLength[40];
    g_ombrLength = VK_predArgLength[41];
  }
  oneDimensional(RF_RMBR_CT, SEXP_TYPE_INTEGER, leaves, 0.0, &g_rmbrCount);
  oneDimensional(RF_OMBR_CT, SEXP_TYPE_INTEGER, leaves, 0.0, &g_ombrCount);
  oneDimensional(RF_RMBR_ID, SEXP_TYPE_INTEGER, rmbrLength, 0.0, &g_rmbrIdent);
  oneDimensional(RF_OMBR_ID, SEXP_TYPE_INTEGER, g_ombrLength, 0.0, &g_ombrIdent);
  // Sized by the training cases in either mode; stackTNQualitativeObjectsOutputTest sizes the same
  // element by caseCount instead.
  stackAmbrOffset(TK_observationSize);
}

void writeTNQualitativeObjectsOutput(unsigned int mode) {
  if (!(TK_optHigh & OPTH_TERM_MEMB)) return;
  const unsigned int ntree = TK_ntree;
  // Nothing was grown, so counts and idents are copied from the input arrays as given, and just
  // the leaf offsets are worked out anew from the restored leaf lists.
  if (mode != RF_GROW) {
    for (std::uint64_t q = 1; q <= TK_totalTermCount; ++q) {
      g_rmbrCount[q] = static_cast<int>(VK_rmbrTNodeCT_[q]);
      g_ombrCount[q] = static_cast<int>(VK_ombrTNodeCT_[q]);
    }
    for (std::uint64_t q = 1; q <= VK_predArgLength[40]; ++q)
      g_rmbrIdent[q] = static_cast<int>(VK_rmbrTNodeID_[q]);
    for (std::uint64_t q = 1; q <= g_ombrLength; ++q)
      g_ombrIdent[q] = static_cast<int>(VK_ombrTNodeID_[q]);
    for (unsigned int t = 1; t <= ntree; ++t) {
      if (!treeSelected(t)) continue;
      int* row = VK_AMBR_OFFSET_ptr[t];
      walkRestoredLeaves(t, [row](unsigned int g, LeafLinkedObj* e) {
        const TerminalDerived* terminal = e->leafTerminal;
        recordOffset(row, terminal->ombrIdent, terminal->ombrCount, g);
        recordOffset(row, terminal->rmbrIdent, terminal->rmbrCount, g);
      });
    }
    return;
  }

  // Each tree's places in the output arrays, then the trees side by side.
  struct Places {
    // `record` is the 1-based number of the tree's first record, as writeGrowthOffsets expects;
    // the other three count the entries before the tree. Hence the start value {1, 0, 0, 0}.
    std::uint64_t record, leaf, rmbr, ombr;
  };
  std::vector<Places> at(ntree + 2, Places{1, 0, 0, 0});
  std::vector<std::uint64_t> oob(ntree + 1, 0);
  for (unsigned int t = 1; t <= ntree; ++t) {
    const unsigned int records = g_writer.made ? g_writer.records[t] : 0;
    const unsigned int leaves = g_members.made ? g_members.leaves[t] : 0;
    // The number of idents to copy comes from the leaf counts themselves, not from TK_oobSize, so
    // counts and idents agree in the output.
    for (unsigned int q = 1; q <= leaves; ++q) oob[t] += VK_ombrTNodeCT_ptr[t][q];
    // Without the tree's work vectors its leaves still take their places.
    at[t + 1] = Places{at[t].record + records, at[t].leaf + (leaves > 0 ? leaves : TK_tLeafCount[t]),
                       at[t].rmbr + (leaves > 0 ? g_members.bootSize : TK_bootstrapSize),
                       at[t].ombr + oob[t]};
  }
  // The leaf total was fixed when the elements were stacked; a mismatch ends the run before any
  // thread writes.
  if (at[ntree + 1].leaf != TK_totalTermCount)
    writerCountError(
        "\nMELDRA:  Inconsistent total terminal count encountered during writing of forest "
        "topology.",
        at[ntree + 1].leaf, TK_totalTermCount);
  parallelFor(forestThreads(), ntree, [&at, &oob](std::size_t tree, int) {
    const unsigned int t = static_cast<unsigned int>(tree);
    const unsigned int records = g_writer.made ? g_writer.records[t] : 0;
    // The offsets need the topology vectors but not the membership vectors, so they are written
    // before the return for a tree without the latter.
    if (records > 0) writeGrowthOffsets(t, static_cast<unsigned int>(at[t].record));
    const unsigned int leaves = g_members.made ? g_members.leaves[t] : 0;
    if (leaves == 0) return;
    for (unsigned int q = 1; q <= leaves; ++q) {
      // With 4 leaves in tree 1, at[2].leaf is 4, so leaf 1 of tree 2 lands at position 5.
      g_rmbrCount[at[t].leaf + q] = static_cast<int>(VK_rmbrTNodeCT_ptr[t][q]);
      g_ombrCount[at[t].leaf + q] = static_cast<int>(VK_ombrTNodeCT_ptr[t][q]);
    }
    for (unsigned int k = 1; k <= g_members.bootSize; ++k)
      g_rmbrIdent[at[t].rmbr + k] = static_cast<int>(VK_rmbrTNodeID_ptr[t][k]);
    // The element's length came from TK_oobSize but oob[t] from the leaf counts; the second
    // condition holds the copy inside the element if the two differ.
    for (std::uint64_t k = 1; k <= oob[t] && at[t].ombr + k <= g_ombrLength; ++k)
      g_ombrIdent[at[t].ombr + k] = static_cast<int>(VK_ombrTNodeID_ptr[t][k]);
  });
}

void stackTNQualitativeObjectsOutputTest(unsigned int mode) {
  if (!(TK_optHigh & OPTH_TERM_MEMB)) return;
  // In prediction the row has one entry per new case, since the case numbers in the tmbr lists
  // refer to the new data.
  stackAmbrOffset(caseCount(mode));
}

void writeTNQualitativeObjectsOutputTest() {
  if (!(TK_optHigh & OPTH_TERM_MEMB)) return;
  // The tmbr lists are made when cases are dropped down the trees, so this must run after the drop
  // and before the terminals are released.
  for (unsigned int t = 1; t <= TK_ntree; ++t) {
    if (!treeSelected(t)) continue;
    int* row = VK_AMBR_OFFSET_ptr[t];
    walkRestoredLeaves(t, [row](unsigned int g, LeafLinkedObj* e) {
      const TerminalDerived* terminal = e->leafTerminal;
      recordOffset(row, terminal->tmbrIdent, terminal->tmbrCount, g);
    });
  }
}

// ---------------------------------------------------------------------------
// Reader.

void stackForestObjectsAuxOnlyVSK() {
  const unsigned int ntree = TK_ntree;
  // Nothing is followed before the arrays are known to describe a forest.
  verifyForestArrays();

  g_reader = ReaderState{};
  g_reader.made = true;
  g_reader.ntree = ntree;
  VK_offsetTree = zeroVector(ntree);
  VK_firstRecordTree = zeroVector(ntree);
  VK_offsetCT = zeroVector(ntree);
  VK_offsetID_rmbr = ulvector(1, ntree);
  VK_offsetID_ombr = ulvector(1, ntree);
  TK_restoreTreeID = zeroVector(ntree);
  TK_restoreTreeCount = 0;

  // Tree numbers start at 1, so 0 differs from the first record's tree and opens it.
  unsigned int previous = 0;
  for (unsigned int g = 1; g <= TK_totalNodeCount; ++g) {
    const unsigned int t = VK_treeID_[g];
    // A change of tree number opens a new tree, which relies on a tree's records being
    // consecutive. Tree numbers 2, 2, 2, 5 give TK_restoreTreeID = 2, 5, first records 1 and 4,
    // and node counts 3 and 1.
    if (t != previous) {
      TK_restoreTreeID[++TK_restoreTreeCount] = t;
      VK_offsetTree[t] = g;
      VK_firstRecordTree[t] = g;
      previous = t;
    }
    // Counts are added to what is there, so TK_nodeCount must be zero on entry.
    TK_nodeCount[t] += 1;
  }

  std::uint64_t leafOffset = 1, rmbr = 0, ombr = 0;
  for (unsigned int t = 1; t <= ntree; ++t) {
    // Leaf counts of 3, 0 and 2 give VK_offsetCT = 1, 4, 4: a tree without leaves shares the
    // offset of the next one and reads nothing through it.
    VK_offsetCT[t] = static_cast<unsigned int>(leafOffset);
    VK_offsetID_rmbr[t] = rmbr;
    VK_offsetID_ombr[t] = ombr;
    for (unsigned int q = 0; q < TK_tLeafCount[t]; ++q) {
      // Summing the leaf counts finds where the next tree's idents begin, because the ident arrays
      // are packed leaf after leaf without gaps.
      rmbr += VK_rmbrTNodeCT_[leafOffset + q];
      ombr += VK_ombrTNodeCT_[leafOffset + q];
    }
    leafOffset += TK_tLeafCount[t];
  }
  // leafOffset ends one past the last leaf, hence the - 1.
  TK_totalTermCount = leafOffset - 1;
  stackTestDropArrays();
}

void unstackForestObjectsAuxOnlyVSK() {
  // Makes the call harmless when the reader was never set up or has been released.
  if (!g_reader.made) return;
  unstackTestDropArrays();
  // The tree count saved at allocation is used, so the bounds match even if TK_ntree has changed
  // since.
  const unsigned int ntree = g_reader.ntree;
  free_uivector(VK_offsetTree, 1, ntree);
  free_uivector(VK_firstRecordTree, 1, ntree);
  free_uivector(VK_offsetCT, 1, ntree);
  free_ulvector(VK_offsetID_rmbr, 1, ntree);
  free_ulvector(VK_offsetID_ombr, 1, ntree);
  free_uivector(TK_restoreTreeID, 1, ntree);
  VK_offsetTree = VK_firstRecordTree = VK_offsetCT = TK_restoreTreeID = nullptr;
  VK_offsetID_rmbr = VK_offsetID_ombr = nullptr;
  TK_restoreTreeCount = 0;
  g_reader = ReaderState{};
}
