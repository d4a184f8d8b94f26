/*
 * Adds each finished tree's predictions to per-case sums and tree counts, and at block ends turns
 * them into averages and error rows. processEnsembleInSitu is the entry: it numbers the tree under
 * TK_lockPerf, updateEnsemble picks the classification or the mean update, and a tree that closes
 * a block waits for running updates before it normalises and scores. EnsemblePass lets the same
 * loops serve the out-of-bag and the full ensemble. Sums stay separate from the output views, so
 * averages can be rebuilt as more trees arrive.
 */
#include "ensemble/ensembles.h"

#include "data/data_views.h"
#include "data/factor_arrays.h"
#include "data/predefined_arrays.h"
#include "frame/defined_outputs.h"
#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "grow/forest_counters.h"
#include "grow/forest_locks.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "tree/terminal.h"

namespace {

void lock(LockType* l) {
#ifdef _OPENMP
  omp_set_lock(l);
#else
  (void)l;
#endif
}

void unlock(LockType* l) {
#ifdef _OPENMP
  omp_unset_lock(l);
#else
  (void)l;
#endif
}

// Regression sums, the update counter and TK_lockPerf are locked only when this holds;
// classification sums go by whether the pass has locks.
bool parallelTrees() { return VK_threadV == 1; }

// One ensemble: its accumulators, its output views and its case locks.
struct EnsemblePass {
  // Number of trees that contributed to a case, kept as a double; 0 means the case has no ensemble
  // value.
  double* den;
  double** rgrNum;
  double*** clsNum;
  double** rgrOut;
  double*** clsOut;
  LockType* locks;
};

EnsemblePass oobPass() {
  return {TK_oobEnsembleDen, VK_cdl_oobEnsembleRGRnum, TK_oobEnsembleCLSnum,
          VK_cdl_oobEnsembleRGRptr, TK_oobEnsembleCLSptr, TK_lockDENoens};
}

EnsemblePass fullPass() {
  return {TK_fullEnsembleDen, VK_cdl_fullEnsembleRGRnum, TK_fullEnsembleCLSnum,
          VK_cdl_fullEnsembleRGRptr, TK_fullEnsembleCLSptr, TK_lockDENfens};
}

unsigned int ensembleCaseCount(unsigned int mode) {
  return (mode == RF_PRED) ? TK_fobservationSize : TK_observationSize;
}

// The factor rank and the level count of factor target j.
unsigned int targetFactorRank(unsigned int j) { return TK_rFactorMap[TK_rTargetFactor[j]]; }
unsigned int targetLevels(unsigned int j) { return TK_rFactorSize[targetFactorRank(j)]; }

void addRegressionCases(const EnsemblePass& pass, const unsigned int* cases, unsigned int count,
                        const double* q) {
  double* num = pass.rgrNum[1];
  if (parallelTrees()) {
    for (unsigned int k = 1; k <= count; ++k) {
      const unsigned int h = cases[k];
      // One lock covers both additions, so the count and the sum of a case stay in step while
      // trees working on other cases are not held up. q is indexed by case number, not by position
      // in the list.
      lock(&pass.locks[h]);
      pass.den[h] += 1.0;
      num[h] += q[h];
      unlock(&pass.locks[h]);
    }
  } else {
    for (unsigned int k = 1; k <= count; ++k) {
      const unsigned int h = cases[k];
      pass.den[h] += 1.0;
      num[h] += q[h];
    }
  }
}

void addClassificationCase(const EnsemblePass& pass, unsigned int h, const TerminalDerived* term) {
  if (pass.locks != nullptr) lock(&pass.locks[h]);
  pass.den[h] += 1.0;
  const TerminalClassificationBase* base = term ? term->classificationBase : nullptr;
  if (base != nullptr && base->classCount != nullptr && term->membrCount > 0) {
    for (unsigned int j = 1; j <= TK_rTargetFactorCount; ++j) {
      const unsigned int* counts = base->classCount[targetFactorRank(j)];
      if (counts == nullptr) continue;
      const unsigned int levels = targetLevels(j);
      for (unsigned int k = 1; k <= levels; ++k) {
        // A leaf with 3 of its 10 members at level k adds 0.3, so a tree's weight does not depend
        // on the size of its leaf.
        pass.clsNum[j][k][h] += static_cast<double>(counts[k]) / term->membrCount;
      }
    }
  }
  if (pass.locks != nullptr) unlock(&pass.locks[h]);
}

void addClassificationCases(const EnsemblePass& pass, const unsigned int* cases,
                            unsigned int count, TerminalDerived* const* terminals) {
  for (unsigned int k = 1; k <= count; ++k) {
    const unsigned int h = cases[k];
    addClassificationCase(pass, h, terminals[h]);
  }
}

void normalizePass(const EnsemblePass& pass, unsigned int N) {
  if (pass.den == nullptr) return;
  const double na = naReal();
  for (unsigned int h = 1; h <= N; ++h) {
    const double d = pass.den[h];
    if (pass.rgrOut != nullptr) {
      for (unsigned int j = 1; j <= TK_rTargetNonFactorCount; ++j) {
        // A sum of 6 over 4 trees gives 1.5. NA stands in for 0/0, and the sums are left untouched
        // for later blocks.
        pass.rgrOut[j][h] = (d == 0) ? na : pass.rgrNum[j][h] / d;
      }
    }
    if (pass.clsOut != nullptr) {
      for (unsigned int j = 1; j <= TK_rTargetFactorCount; ++j) {
        const unsigned int levels = targetLevels(j);
        for (unsigned int k = 1; k <= levels; ++k) {
          pass.clsOut[j][k][h] = (d == 0) ? na : pass.clsNum[j][k][h] / d;
        }
      }
    }
  }
}

// Waits until every ensemble update that started before this point is
// complete.
void waitForUpdates() {
  // Polls and lets the lock go on each pass, so that finishing trees can count themselves out. The
  // caller holds TK_lockPerf, which keeps new trees from being counted in meanwhile.
  while (true) {
    lock(&TK_lockEnsbUpdtCount);
    const unsigned int inProgress = TK_ensembleUpdateCount;
    unlock(&TK_lockEnsbUpdtCount);
    if (inProgress == 0) return;
  }
}

void countUpdate(int delta) {
  if (parallelTrees()) lock(&TK_lockEnsbUpdtCount);
  TK_ensembleUpdateCount += delta;
  if (parallelTrees()) unlock(&TK_lockEnsbUpdtCount);
}

}  // namespace

void processEnsembleInSitu(unsigned int mode, unsigned int tree) {
  if ((TK_opt & (OPT_FENS | OPT_OENS | OPT_PERF)) == 0) return;
  const bool parallel = parallelTrees();
  if (parallel) lock(&TK_lockPerf);
  TK_serialTreeID += 1;
  TK_serialTreeIndex[TK_serialTreeID] = tree;
  // Taken while the lock is held, because other trees move TK_serialTreeID on once it is released.
  const unsigned int serial = TK_serialTreeID;
  // With 25 trees and a block of 10, the trees finishing 10th, 20th and 25th close a block.
  // TK_perfBlock must not be 0 when OPT_PERF is set, as it is a divisor.
  const bool closesBlock =
      (TK_opt & OPT_PERF) && ((serial % TK_perfBlock) == 0 || serial == TK_ntree);
  // The update is counted in before the performance lock is let go, so a
  // block summary that starts next waits for it instead of reading the
  // accumulators while this tree writes them.
  countUpdate(+1);
  // A closing tree keeps the lock until its summary is written, so later trees cannot start an
  // update and rows are written one at a time.
  if (!closesBlock && parallel) unlock(&TK_lockPerf);
  updateEnsemble(mode, tree);
  // The tree must count itself out before waiting, or it would wait for itself forever.
  countUpdate(-1);
  if (closesBlock) {
    if (parallel) waitForUpdates();
    normalizeEnsembleEstimates(mode);
    summarizeFaithfulBlockPerformance(mode, tree, serial);
    if (parallel) unlock(&TK_lockPerf);
  }
}

void updateEnsemble(unsigned int mode, unsigned int tree) {
  // A factor target takes precedence; the mean update runs only when there is none.
  if (TK_rTargetFactorCount != 0) {
    updateEnsembleClas(mode, tree);
  } else if (TK_rTargetNonFactorCount != 0) {
    updateEnsembleMeanCDL(mode, tree);
  }
}

void updateEnsembleMeanCDL(unsigned int mode, unsigned int tree) {
  if (mode == RF_PRED) {
    if (TK_opt & OPT_FENS) {
      addRegressionCases(fullPass(), TK_fidentityMembershipIndex, TK_fobservationSize,
                         VK_yHatAbsoluteTest[tree]);
    }
    return;
  }
  const double* q = VK_yHatAbsolute[tree];
  if ((TK_opt & OPT_OENS) && TK_oobSize[tree] > 0) {
    addRegressionCases(oobPass(), TK_oobMembershipIndex[tree], TK_oobSize[tree], q);
  }
  // Outside prediction the full ensemble takes only a tree's in-bag cases. A case counts once per
  // tree however often it was drawn, so its divisor is the number of trees that had it in bag.
  if (TK_opt & OPT_FENS) {
    addRegressionCases(fullPass(), TK_ibgMembershipIndex[tree], TK_ibgSize[tree], q);
  }
}

void updateEnsembleClas(unsigned int mode, unsigned int tree) {
  if (mode == RF_PRED) {
    if (TK_opt & OPT_FENS) {
      addClassificationCases(fullPass(), TK_fidentityMembershipIndex, TK_fobservationSize,
                             TK_ftTermMembership[tree]);
    }
    return;
  }
  if ((TK_opt & OPT_OENS) && TK_oobSize[tree] > 0) {
    addClassificationCases(oobPass(), TK_oobMembershipIndex[tree], TK_oobSize[tree],
                           TK_tTermMembership[tree]);
  }
  if (TK_opt & OPT_FENS) {
    addClassificationCases(fullPass(), TK_ibgMembershipIndex[tree], TK_ibgSize[tree],
                           TK_tTermMembership[tree]);
  }
}

void normalizeEnsembleEstimates(unsigned int mode) {
  const unsigned int N = ensembleCaseCount(mode);
  if (mode != RF_PRED && (TK_opt & OPT_OENS)) normalizePass(oobPass(), N);
  if (TK_opt & OPT_FENS) normalizePass(fullPass(), N);
}

// Scores the output views, so normalizeEnsembleEstimates must have run first. Prediction is scored
// on the full ensemble, other modes on the out-of-bag one; tree only selects which response array
// is read.
void summarizeFaithfulBlockPerformance(unsigned int mode, unsigned int tree, unsigned int row) {
  const unsigned int N = ensembleCaseCount(mode);
  const EnsemblePass pass = (mode == RF_PRED) ? fullPass() : oobPass();
  double** response = (mode == RF_PRED) ? TK_fresponse[tree] : TK_response[tree];
  if (pass.den == nullptr || response == nullptr) return;
  if (TK_perfRGRptr != nullptr && pass.rgrOut != nullptr) {
    for (unsigned int j = 1; j <= TK_rTargetNonFactorCount; ++j) {
      TK_perfRGRptr[row][j] =
          getMeanSquareError(N, response[TK_rTargetNonFactor[j]], pass.rgrOut[j], pass.den);
    }
  }
  if (TK_perfCLSptr != nullptr && pass.clsOut != nullptr) {
    for (unsigned int j = 1; j <= TK_rTargetFactorCount; ++j) {
      getPerformance(N, targetLevels(j), response[TK_rTargetFactor[j]], pass.clsOut[j],
                     pass.den, TK_perfCLSptr[row][j]);
    }
  }
}

double getMeanSquareError(unsigned int N, const double* y, const double* yHat, const double* den) {
  if (N == 0) return naReal();
  double sum = 0.0;
  unsigned int count = 0;
  for (unsigned int h = 1; h <= N; ++h) {
    // Cases without a contributing tree hold NA in yHat and would turn the whole sum into NA.
    // Residuals 1 and 3 give (1 + 9) / 2 = 5.
    if (den[h] != 0) {
      const double r = y[h] - yHat[h];
      sum += r * r;
      count += 1;
    }
  }
  return (count == 0) ? naReal() : sum / count;
}

void getMaxVote(unsigned int N, unsigned int L, double* const* probabilities, const double* den,
                double* vote) {
  for (unsigned int h = 1; h <= N; ++h) {
    if (den[h] > 0) {
      double best = probabilities[1][h];
      unsigned int level = 1;
      for (unsigned int k = 2; k <= L; ++k) {
        // The >= sends ties to the highest level: 0.4, 0.4, 0.2 votes for level 2.
        if (probabilities[k][h] >= best) {
          best = probabilities[k][h];
          level = k;
        }
      }
      vote[h] = level;
    } else {
      vote[h] = naReal();
    }
  }
}

double getClassificationIndex(unsigned int N, const double* y, const double* den, double* vote) {
  if (N == 0) return naReal();
  unsigned int cases = 0;
  unsigned int correct = 0;
  for (unsigned int h = 1; h <= N; ++h) {
    if (den[h] > 0) {
      cases += 1;
      if (vote[h] == y[h]) correct += 1;
    } else {
      vote[h] = naReal();
    }
  }
  if (cases == 0) return naReal();
  return 1.0 - static_cast<double>(correct) / cases;
}

void getConditionalClassificationIndex(unsigned int N, unsigned int L, const double* y,
                                       const double* vote, const double* den, double* out) {
  bool anyEnsemble = false;
  for (unsigned int h = 1; h <= N; ++h) anyEnsemble = anyEnsemble || den[h] != 0;
  if (N == 0 || !anyEnsemble) {
    for (unsigned int k = 1; k <= L; ++k) out[k] = naReal();
    return;
  }
  for (unsigned int k = 1; k <= L; ++k) {
    unsigned int total = 0;
    unsigned int correct = 0;
    for (unsigned int h = 1; h <= N; ++h) {
      if (y[h] == k) {
        // Counts every case of the level, with or without an ensemble, and a case without one
        // cannot be correct. With 5 cases, 3 of them voted right and 1 without an ensemble, the
        // index is 0.4; getClassificationIndex leaves such cases out.
        total += 1;
        if (den[h] != 0 && vote[h] == k) correct += 1;
      }
    }
    out[k] = (total == 0) ? naReal() : 1.0 - static_cast<double>(correct) / total;
  }
}

void getPerformance(unsigned int N, unsigned int L, const double* y, double* const* probabilities,
                    const double* den, double* out) {
  if (N == 0) {
    for (unsigned int k = 1; k <= L + 1; ++k) out[k] = naReal();
    return;
  }
  double* vote = dvector(1, N);
  getMaxVote(N, L, probabilities, den, vote);
  out[1] = getClassificationIndex(N, y, den, vote);
  // The shifted pointer puts level k in out[k + 1], behind the overall index; with 3 levels
  // out[1..4] is filled.
  getConditionalClassificationIndex(N, L, y, vote, den, out + 1);
  free_dvector(vote, 1, N);
}
