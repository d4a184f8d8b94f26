// entryGrow: grow a forest.
#include "frame/mode_defaults.h"
#include "frame/r_arguments.h"
#include "frame/r_basis_list.h"
#include "frame/r_call_frame.h"
#include "frame/r_common_lists.h"
#include "frame/r_entry_points.h"
#include "frame/run_state.h"
#include "grow/forest_driver.h"
#include "runtime/host.h"

namespace {

// Grows a forest from R's twenty-six arguments. entryGrow packs them into an array and runs
// growCall under runGuarded; growCall checks the basis list, fills the process-wide run state,
// settles the defaults and lets vskMain do the growing. Afterwards it gives back the basis
// dictionary and the common lists and closes the call with the outcome.
std::uint32_t optionWord(SEXP x, const char* what) { return static_cast<std::uint32_t>(readInt(x, what)); }
unsigned int count(SEXP x, const char* what) { return static_cast<unsigned int>(readInt(x, what)); }

SEXP growCall(SEXP* a) {
  const std::clock_t start = startCall(a[0]);
  const int seed = readInt(a[1], "seed");
  TK_opt = optionWord(a[2], "opt");
  TK_optHigh = optionWord(a[3], "optHigh");
  VK_optLocal = optionWord(a[4], "optLocal");
  TK_ntree = count(a[5], "ntree");
  TK_observationSize = count(a[6], "observation size");

  clearBasisDictionary();
  // The basis list is checked against the raw covariate and augmentation arguments before the
  // readers run; it is copied only once they have finished.
  checkBasisList(a[22], a[18], a[21], TK_observationSize, VK_optLocal);

  readSubjectList(a[7]);
  VK_splitRule = count(a[8], "split rule");
  TK_nsplit = count(a[9], "nsplit");
  TK_mtry = count(a[10], "mtry");
  TK_nodeSize = count(a[11], "node size");
  readLotList(a[12]);
  readRTargetList(a[13]);
  readResponseInfo(a[14], 7);
  readTimeInterestList(a[17]);
  readCovariateInfo(a[18]);
  readTrainingData(a[15], a[16], a[19], a[20]);
  readAugmentationList(a[21]);
  if (!isNil(a[22])) copyBasisList(a[22], TK_observationSize);

  bool result = false;
  // Without tuning values no forest is grown: the error is printed, the remaining settings are
  // still made, and result stays false through the same releases as a finished run.
  if (isNil(a[23])) {
    clearTuningList();
    printR("\nMELDRA:  *** ERROR *** ");
    printR("\nMELDRA:  CDL Tuning Parameters Absent.  Analysis cannot proceed. \n");
    TK_perfBlock = count(a[24], "perf block");
    TK_numThreads = readInt(a[25], "threads");
    processDefaultGrow();
  } else {
    readTuningList(a[23]);
    TK_perfBlock = count(a[24], "perf block");
    TK_numThreads = readInt(a[25], "threads");
    processDefaultGrow();
    result = vskMain(1, seed);
  }

  freeBasisDictionary();
  releaseCommonLists();
  return endCall(result, start);
}

}  // namespace

SEXP entryGrow(SEXP a1, SEXP a2, SEXP a3, SEXP a4, SEXP a5, SEXP a6, SEXP a7, SEXP a8, SEXP a9,
               SEXP a10, SEXP a11, SEXP a12, SEXP a13, SEXP a14, SEXP a15, SEXP a16, SEXP a17,
               SEXP a18, SEXP a19, SEXP a20, SEXP a21, SEXP a22, SEXP a23, SEXP a24, SEXP a25,
               SEXP a26) {
  SEXP args[26] = {a1,  a2,  a3,  a4,  a5,  a6,  a7,  a8,  a9,  a10, a11, a12, a13,
                   a14, a15, a16, a17, a18, a19, a20, a21, a22, a23, a24, a25, a26};
  SEXP result = R_NilValue;
  // Rf_error leaves by a long jump, so it waits until growCall's frames are gone.
  if (!runGuarded(growCall, args, &result)) Rf_error("%s", abortMessage());
  return result;
}
