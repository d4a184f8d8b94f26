// entryCDL: one cross-validated lasso path.
#include "frame/mode_defaults.h"
#include "frame/r_arguments.h"
#include "frame/r_call_frame.h"
#include "frame/r_common_lists.h"
#include "frame/r_entry_points.h"
#include "frame/run_state.h"
#include "lasso/standalone_lasso.h"
#include "runtime/host.h"

namespace {

// Runs one lasso path from R's fifteen arguments: cdlCall, called under runGuarded, reads them
// into the process-wide run state, settles the defaults, hands over to cdlMain and releases the
// common lists. Slot i of a holds argument i + 1, so a[13] is the fourteenth, the tuning list.
SEXP cdlCall(SEXP* a) {
  const std::clock_t start = startCall(a[0]);
  const int seed = readInt(a[1], "seed");
  TK_opt = static_cast<std::uint32_t>(readInt(a[2], "opt"));
  TK_optHigh = static_cast<std::uint32_t>(readInt(a[3], "optHigh"));
  VK_optLocal = static_cast<std::uint32_t>(readInt(a[4], "optLocal"));
  TK_observationSize = static_cast<unsigned int>(readInt(a[5], "observation size"));

  readResponseInfo(a[6], 4);
  readCovariateInfo(a[9]);
  readTrainingData(a[7], a[8], a[10], a[11]);
  readRTargetList(a[12]);
  TK_numThreads = readInt(a[14], "threads");

  // A call without tuning values ends before anything is fitted; exit2R does not return.
  if (isNil(a[13])) {
    clearTuningList();
    printR("\nMELDRA:  *** ERROR *** ");
    printR("\nMELDRA:  CDL Tuning Parameters Absent.  Analysis cannot proceed. \n");
    exit2R();
  }
  readTuningList(a[13]);
  cdlMain(processDefaultCDL(), seed);
  releaseCommonLists();
  return endCall(true, start);
}

}  // namespace

SEXP entryCDL(SEXP a1, SEXP a2, SEXP a3, SEXP a4, SEXP a5, SEXP a6, SEXP a7, SEXP a8, SEXP a9,
              SEXP a10, SEXP a11, SEXP a12, SEXP a13, SEXP a14, SEXP a15) {
  SEXP args[15] = {a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15};
  SEXP result = R_NilValue;
  // Rf_error leaves by a long jump, so it is raised here, after cdlCall's frames are gone.
  if (!runGuarded(cdlCall, args, &result)) Rf_error("%s", abortMessage());
  return result;
}
