// entryPred: restore a grown forest and predict new cases, recompute the
// training ensembles, or serve predictions in real time.
#include <cstring>

#include "frame/mode_defaults.h"
#include "frame/option_bits.h"
#include "frame/r_arguments.h"
#include "frame/r_basis_list.h"
#include "frame/r_call_frame.h"
#include "frame/r_common_lists.h"
#include "frame/r_entry_points.h"
#include "frame/run_state.h"
#include "grow/forest_driver.h"
#include "runtime/host.h"
#include "runtime/release_on_abort.h"
#include "service/service_driver.h"

namespace {

// Runs a prediction call on a forest saved earlier. predCall checks the size and basis arguments
// first, reads the training data through the shared readers, then lays views over the new cases
// and the saved arrays, and only after that asks processDefaultPredict for the mode: 16 goes to
// the real-time service, any other to vskMain. The values land in the process-wide run state, and
// g_views remembers how wide each table was laid so that releasePredictionViews can free it after
// a finished or an aborted call.
[[noreturn]] void predError(const char* message, bool header = true) {
  if (header) printR("\nVOSKAR:  *** ERROR *** ");
  printR("%s", message);
  exit2R();
}

unsigned int count(SEXP x, const char* what) { return static_cast<unsigned int>(readInt(x, what)); }

// Views laid by this entry point beyond the common lists, with the sizes
// they were laid with.
struct PredictionViews {
  bool testBasisLaid = false;  // the service points the slot at its batches
  unsigned int testBasisColumns = 0;
  unsigned int fresponseColumns = 0;
  unsigned int fcovariateColumns = 0;
  unsigned int faugmentationColumns = 0;
  unsigned int betaColumns = 0;
};
PredictionViews g_views;

// Frees each table with the column count it was laid with, then clears its pointer and g_views, so
// a repeated call finds nothing to free. With newCaseViews false the three new-case slots are left
// alone, because the service keeps its own batches there; a test basis not laid here is likewise
// only forgotten, not freed.
void releasePredictionViews(bool newCaseViews) {
  if (g_views.testBasisLaid)
    free_2DObject(reinterpret_cast<void**>(VK_fbasisSource), 2, VK_fbasisSource != nullptr,
                  g_views.testBasisColumns);
  VK_fbasisSource = nullptr;
  if (newCaseViews) {
    free_2DObject(reinterpret_cast<void**>(TK_fresponseIn), 2, TK_fresponseIn != nullptr, g_views.fresponseColumns);
    free_2DObject(reinterpret_cast<void**>(TK_fobservationIn), 2, TK_fobservationIn != nullptr, g_views.fcovariateColumns);
    free_2DObject(reinterpret_cast<void**>(VK_fobservationInAugm), 2, VK_fobservationInAugm != nullptr,
                  g_views.faugmentationColumns);
    TK_fresponseIn = nullptr;
    TK_fobservationIn = nullptr;
    VK_fobservationInAugm = nullptr;
  }
  free_2DObject(reinterpret_cast<void**>(VK_betaP_in), 2, VK_betaP_in != nullptr, g_views.betaColumns);
  VK_betaP_in = nullptr;
  g_views = PredictionViews();
}

// Only a single R integer above zero passes: a double is refused, and so is NA, which R stores as
// the smallest int. The upper bound in the message needs no test because an int cannot exceed it.
void checkTotalNodeCount(SEXP x) {
  if (TYPEOF(x) != INTSXP || XLENGTH(x) != 1 || INTEGER(x)[0] <= 0) {
    printR("\nVOSKAR:  *** ERROR *** ");
    printR("\nVOSKAR: Total forest node count must be a positive integer no greater than %d.", 2147483647);
    exit2R();
  }
}

// NULL counts as length 0, which is what VK_predArgLength then holds for an array not passed.
std::uint64_t lengthOf(SEXP x) { return x == R_NilValue ? 0 : static_cast<std::uint64_t>(XLENGTH(x)); }

// Prediction takes its forest from the saved arrays; the growth settings a
// prediction call does not pass are set to values that describe the saved
// forest, not left over from an earlier call in the process.
void settleGrowthSettingsForPrediction() {
  // Starting from 1 keeps the lot size at least 1. With leaf counts 3, 7 and 5 it becomes 7.
  // TK_tLeafCount, TK_ntree and TK_xSize have to be set before this runs.
  unsigned int largest = 1;
  for (unsigned int t = 1; t <= TK_ntree; ++t)
    if (TK_tLeafCount[t] > largest) largest = TK_tLeafCount[t];
  VK_lotSize = largest;
  VK_lotLag = 0;
  VK_lotStrikeout = 0;
  TK_mtry = TK_xSize;
  TK_nsplit = 0;
  TK_nodeSize = 1;
  TK_timeInterestSize = 0;
  TK_timeInterest = nullptr;
  VK_lambdaGridSize = 0;
  VK_lambdaGrid = nullptr;
  VK_nfolds = 0;
}

// The three settings are cleared first, so a NULL list does not inherit the port or host of an
// earlier call.
void readRealTimeList(SEXP list) {
  VK_tcpPort = 0;
  VK_tcpTimeOut = 0;
  VK_tcpHost[0] = '\0';
  if (isNil(list)) return;
  VK_tcpPort = readInt(listElement(list, 0, "real-time list"), "port");
  VK_tcpTimeOut = readInt(listElement(list, 1, "real-time list"), "time-out");
  // The host is optional: a list with only port and time-out is accepted and leaves the host
  // empty.
  if (TYPEOF(list) == VECSXP && XLENGTH(list) >= 3) {
    SEXP host = VECTOR_ELT(list, 2);
    if (!isNil(host)) {
      if (TYPEOF(host) != STRSXP || XLENGTH(host) != 1)
        argumentError("\nVOSKAR: Argument %s must be one character string.", "host");
      const char* text = CHAR(STRING_ELT(host, 0));
      // Equality is refused too, since strcpy also writes the closing null: the 64-byte buffer
      // holds at most 63 characters.
      if (std::strlen(text) >= sizeof VK_tcpHost)
        argumentError("\nVOSKAR: Argument %s is too long.", "host");
      std::strcpy(VK_tcpHost, text);
    }
  }
}

SEXP predCall(SEXP* a) {
  const std::clock_t start = startCall(a[0]);
  // The views laid below go with a call refused on the way (a damaged
  // forest, an argument out of shape).  The service's new-case slots hold
  // its batches, which are the service's own.
  g_views = PredictionViews();
  // Pointers left by an earlier call are dropped before the release is armed, so an early abort
  // cannot free tables this call did not lay.
  TK_fresponseIn = TK_fobservationIn = VK_fobservationInAugm = nullptr;
  VK_betaP_in = nullptr;
  bool serving = false;
  // serving is captured by reference: the release sees its value at the moment of the abort, which
  // is false until the mode is known.
  const ReleaseOnAbort onAbort([&serving] { releasePredictionViews(!serving); });
  const int seed = readInt(a[1], "seed");
  TK_opt = static_cast<std::uint32_t>(readInt(a[2], "opt"));
  TK_optHigh = static_cast<std::uint32_t>(readInt(a[3], "optHigh"));
  VK_optLocal = static_cast<std::uint32_t>(readInt(a[4], "optLocal"));
  TK_ntree = count(a[5], "ntree");
  TK_observationSize = count(a[6], "observation size");
  const unsigned int n = TK_observationSize;

  checkTotalNodeCount(a[25]);

  VK_weight = nullptr;
  if (!isNil(a[19])) {
    if (TYPEOF(a[19]) != REALSXP || lengthOf(a[19]) != n)
      predError("\nVOSKAR: Restore lasso weights must have one value per training observation.");
    // Shifted by one so that VK_weight[1] is the first case's weight.
    VK_weight = REAL(a[19]) - 1;
  }

  clearBasisDictionary();
  VK_fbasisSource = nullptr;
  checkBasisList(a[18], a[14], a[17], n, VK_optLocal);

  const bool basisGiven = !isNil(a[18]);
  const int m = readInt(a[20], "new case count");
  if ((VK_optLocal & OPTL_BASIS) && m > 0) {
    // One double per source and new case is required, so 3 sources and 10 cases need 30;
    // multiplying in 64 bits keeps large counts from overflowing.
    const std::uint64_t sources = static_cast<std::uint64_t>(INTEGER(VECTOR_ELT(a[18], 1))[0]);
    if (TYPEOF(a[24]) != REALSXP || lengthOf(a[24]) != sources * static_cast<std::uint64_t>(m))
      predError("\nVOSKAR: Test basis source data has invalid type or dimensions.");
  } else if (!isNil(a[24])) {
    predError("\nVOSKAR: Test basis source data requires centered or restricted new-data prediction.", false);
  }
  if (basisGiven) {
    const int terms = INTEGER(VECTOR_ELT(a[18], 3))[0];
    if (TYPEOF(a[36]) != INTSXP || XLENGTH(a[36]) != 1 || INTEGER(a[36])[0] != terms)
      predError("\nVOSKAR: basis term count does not match the saved beta width.");
  }

  readSubjectList(a[7]);
  VK_hcut = count(a[8], "hcut");
  VK_splitRule = count(a[9], "split rule");
  readRTargetList(a[10]);
  readResponseInfo(a[11], 7);
  readCovariateInfo(a[14]);
  readTrainingData(a[12], a[13], a[15], a[16]);
  readAugmentationList(a[17]);
  if (basisGiven) copyBasisList(a[18], n);

  // A negative count means no new cases; cast directly, -1 would become 4294967295.
  TK_fobservationSize = static_cast<unsigned int>(m < 0 ? 0 : m);
  const unsigned int mm = TK_fobservationSize;
  if (!isNil(a[24])) {
    VK_fbasisSource = realColumns(a[24], VK_basisSourceSize, mm, "test basis sources");
    g_views.testBasisLaid = true;
    g_views.testBasisColumns = VK_basisSourceSize;
  }
  TK_frSize = 0;
  if (mm != 0) {
    // Responses are optional for new cases, and TK_frSize stays 0 without them, whereas covariates
    // are required.
    if (!isNil(a[21])) {
      TK_fresponseIn = realColumns(a[21], TK_ySize, mm, "new responses");
      TK_frSize = TK_ySize;
      g_views.fresponseColumns = TK_ySize;
    }
    requireGiven(a[22], TK_xSize, "new covariates");
    TK_fobservationIn = realColumns(a[22], TK_xSize, mm, "new covariates");
    if (TK_fobservationIn != nullptr) g_views.fcovariateColumns = TK_xSize;
    if (!isNil(a[23]) && VK_xSizeAugm != 0) {
      VK_fobservationInAugm = realColumns(a[23], VK_xSizeAugm, mm, "new augmentation data");
      g_views.faugmentationColumns = VK_xSizeAugm;
    }
  }

  // The saved forest, as views; the reader checks them against each other.
  for (int k = 26; k <= 45; ++k) VK_predArgLength[k] = lengthOf(a[k - 1]);
  // checkTotalNodeCount has already made sure of a single positive integer here.
  TK_totalNodeCount = static_cast<unsigned int>(INTEGER(a[25])[0]);
  requireGiven(a[26], TK_ntree, "leaf counts");
  requireGiven(a[27], TK_ntree, "seeds");
  TK_tLeafCount = intView(a[26], TK_ntree, "leaf counts");
  TK_seed_ = signedIntView(a[27], TK_ntree, "seeds");
  VK_treeID_ = intView(a[28], 0, "treeID");
  VK_nodeID_ = intView(a[29], 0, "nodeID");
  VK_nodeSZ_ = intView(a[30], 0, "nodeSZ");
  VK_brnodeID_ = intView(a[31], 0, "brnodeID");
  VK_yBar_ = realView(a[32], 0, "yBar");
  VK_yStar_ = realView(a[33], 0, "yStar");
  VK_betaZ_ = realView(a[34], 0, "betaZ");
  VK_betaPWidth = count(a[36], "beta width");
  VK_betaP_in = nullptr;
  // Coefficients must fill one record of VK_betaPWidth values per node: width 4 with 10 nodes
  // takes 40 doubles, laid as 10 rows of 4. The table's first dimension is therefore the node
  // count, which is also the count kept for freeing it.
  if (!isNil(a[35]) && VK_betaPWidth != 0) {
    if (TYPEOF(a[35]) != REALSXP ||
        lengthOf(a[35]) != static_cast<std::uint64_t>(VK_betaPWidth) * TK_totalNodeCount)
      predError("\nVOSKAR: Saved beta coefficients do not match the node count and beta width.");
    VK_betaP_in = reinterpret_cast<double**>(copy2DObject(a[35], 2, 1, TK_totalNodeCount, VK_betaPWidth));
    g_views.betaColumns = TK_totalNodeCount;
  }
  VK_rmbrTNodeCT_ = intView(a[37], 0, "rmbrCount");
  VK_ombrTNodeCT_ = intView(a[38], 0, "ombrCount");
  VK_rmbrTNodeID_ = intView(a[39], 0, "rmbrIdent");
  VK_ombrTNodeID_ = intView(a[40], 0, "ombrIdent");
  TK_perfBlock = count(a[42], "perf block");
  TK_numThreads = readInt(a[44], "threads");
  readRealTimeList(a[43]);
  settleGrowthSettingsForPrediction();

  const unsigned int mode = processDefaultPredict();
  // processDefaultPredict leaves the tree selection alone; set it after.
  TK_getTree = intView(a[41], TK_ntree, "tree selection");
  // Set before the driver starts, so that an abort inside the service leaves its batches alone.
  serving = mode == 16;
  const bool result = serving ? vskMainRT(16, seed) : vskMain(mode, seed);

  freeBasisDictionary();
  releaseCommonLists();
  releasePredictionViews(mode != 16);
  return endCall(result, start);
}

}  // namespace

SEXP entryPred(SEXP a1, SEXP a2, SEXP a3, SEXP a4, SEXP a5, SEXP a6, SEXP a7, SEXP a8, SEXP a9,
               SEXP a10, SEXP a11, SEXP a12, SEXP a13, SEXP a14, SEXP a15, SEXP a16, SEXP a17,
               SEXP a18, SEXP a19, SEXP a20, SEXP a21, SEXP a22, SEXP a23, SEXP a24, SEXP a25,
               SEXP a26, SEXP a27, SEXP a28, SEXP a29, SEXP a30, SEXP a31, SEXP a32, SEXP a33,
               SEXP a34, SEXP a35, SEXP a36, SEXP a37, SEXP a38, SEXP a39, SEXP a40, SEXP a41,
               SEXP a42, SEXP a43, SEXP a44, SEXP a45) {
  SEXP args[45] = {a1,  a2,  a3,  a4,  a5,  a6,  a7,  a8,  a9,  a10, a11, a12, a13, a14, a15,
                   a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26, a27, a28, a29, a30,
                   a31, a32, a33, a34, a35, a36, a37, a38, a39, a40, a41, a42, a43, a44, a45};
  SEXP result = R_NilValue;
  // Raised only after predCall's frames and its onAbort guard are gone, since Rf_error would jump
  // past their destructors.
  if (!runGuarded(predCall, args, &result)) Rf_error("%s", abortMessage());
  return result;
}
