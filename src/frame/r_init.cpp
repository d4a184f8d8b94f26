// Registration: the three entry points, the service client's routines and
// a layout helper of the front end; nothing is found by name.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "frame/r_call_frame.h"
#include "frame/r_client.h"
#include "frame/r_entry_points.h"
#include "frame/r_layouts.h"
#include "runtime/parallel_for.h"

namespace {

// Tells R at load time which native routines exist. R_init_talvoro registers this table, whose
// numbers are the argument counts R checks on each .Call, so a changed signature needs its number
// changed too. The null row ends the table.
const R_CallMethodDef kCallRoutines[] = {
    {"entryGrow", reinterpret_cast<DL_FUNC>(&entryGrow), 26},
    {"entryPred", reinterpret_cast<DL_FUNC>(&entryPred), 45},
    {"entryCDL", reinterpret_cast<DL_FUNC>(&entryCDL), 15},
    {"tvClientOpen", reinterpret_cast<DL_FUNC>(&tvClientOpen), 3},
    {"tvClientClose", reinterpret_cast<DL_FUNC>(&tvClientClose), 1},
    {"tvClientAsk", reinterpret_cast<DL_FUNC>(&tvClientAsk), 2},
    {"tvClientPredict", reinterpret_cast<DL_FUNC>(&tvClientPredict), 3},
    {"tvClientFields", reinterpret_cast<DL_FUNC>(&tvClientFields), 1},
    {"tvHostKnown", reinterpret_cast<DL_FUNC>(&tvHostKnown), 1},
    {"tvHostLocal", reinterpret_cast<DL_FUNC>(&tvHostLocal), 1},
    {"tvClientIsOpen", reinterpret_cast<DL_FUNC>(&tvClientIsOpen), 1},
    {"tvRecordMajor", reinterpret_cast<DL_FUNC>(&tvRecordMajor), 2},
    {"tvLargestMagnitude", reinterpret_cast<DL_FUNC>(&tvLargestMagnitude), 1},
    {nullptr, nullptr, 0}};

}  // namespace

// R calls this by its name when it loads the library, so the part after R_init_ has to stay the
// library's name.
extern "C" void R_init_talvoro(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, kCallRoutines, nullptr, nullptr);
  // A new routine must be added to the table: lookup of unregistered symbols is off.
  R_useDynamicSymbols(dll, FALSE);
  watchForForks();
  prepareInterruptCheck();
}
