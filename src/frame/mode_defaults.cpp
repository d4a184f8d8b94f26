/*
 * Turns a call's raw option words into a consistent set and returns its run mode. Each function
 * edits the global words in place, so code that reads those bits must run after it. Bits are
 * cleared in dependency order: a result goes once what it is built from is gone.
 */
#include "frame/mode_defaults.h"

#include "frame/option_bits.h"
#include "frame/run_state.h"

namespace {

void clearWeightVectors() {
  TK_xWeight = nullptr;
  TK_yWeight = nullptr;
  TK_xWeightStat = nullptr;
}

}  // namespace

unsigned int processDefaultGrow() {
  // Out-of-bag results need cases left out of the bag.
  if (!(TK_opt & OPT_BOOT_ANY)) {
    TK_optHigh &= ~OPTH_SWOR;
    TK_opt &= ~(OPT_OENS | OPT_PERF);
  }
  TK_opt |= OPT_LEAF;
  if (TK_opt & OPT_TREE) TK_opt |= OPT_SEED;
  else TK_opt &= ~OPT_SEED;
  TK_opt |= OPT_RISK;
  if (!(TK_opt & (OPT_FENS | OPT_OENS))) {
    TK_opt &= ~OPT_PERF;
    TK_optHigh &= ~OPTH_TERM_MEMB;
  } else if (!(TK_opt & OPT_OENS)) {
    TK_opt &= ~OPT_PERF;
  }
  TK_getTree = nullptr;
  clearWeightVectors();
  return RF_GROW;
}

unsigned int processDefaultPredict() {
  unsigned int mode;
  TK_opt &= ~(OPT_TREE | OPT_SEED | OPT_RISK);
  TK_opt |= OPT_LEAF;
  // New cases select RF_PRED; without them OPTL_REALTIME decides between RF_REAL and RF_REST.
  if (TK_fobservationSize != 0) {
    mode = RF_PRED;
    TK_opt &= ~OPT_OENS;
    if (TK_frSize == 0) TK_opt &= ~OPT_PERF;
  } else {
    TK_frSize = 0;
    if (VK_optLocal & OPTL_REALTIME) {
      mode = RF_REAL;
      TK_opt &= ~(OPT_OENS | OPT_PERF);
    } else {
      mode = RF_REST;
      if (!(TK_opt & OPT_OENS)) TK_opt &= ~OPT_PERF;
      TK_optHigh &= ~OPTH_TERM_MEMB;
    }
  }
  clearWeightVectors();
  return mode;
}

unsigned int processDefaultCDL() {
  TK_subjSize = 0;
  TK_subjWeight = nullptr;
  TK_subjIn = nullptr;
  TK_eventType = nullptr;
  TK_eventTypeSize = 0;
  clearWeightVectors();
  TK_mtry = TK_xSize;
  return RF_CDLS;
}
