#include "service/service_driver.h"

#include <algorithm>
#include <vector>

#include "frame/run_state.h"
#include "runtime/host.h"
#include "runtime/parallel_for.h"
#include "runtime/release_on_abort.h"
#include "runtime/standing_team.h"
#include "service/served_drop.h"
#include "service/served_forest.h"
#include "service/service_run.h"
#include "service/wire_protocol.h"

namespace {

void verificationFailure(const char* format, int value) {
  printR("\nMELDRA:  *** ERROR *** ");
  printR("\nMELDRA:  Parameter verification failed.");
  printR(format, value);
}

// The forest driver's checks, as far as the service needs them; every
// failing check is printed before the result is given.
bool checkServiceParameters(int seed) {
  bool ok = true;
  if (seed >= 0) {
    printR("\nMELDRA:  *** ERROR *** ");
    printR("\nMELDRA:  Parameter verification failed.");
    printR("\nMELDRA:  Random seed must be less than zero.  \n");
    ok = false;
  }
  if (TK_observationSize < 2) {
    verificationFailure("\nMELDRA:  Number of individuals must be greater than one:  %10d \n",
                        static_cast<int>(TK_observationSize));
    ok = false;
  }
  if (TK_xSize == 0) {
    verificationFailure("\nMELDRA:  Number of parameters must be greater than zero:  %10d \n",
                        static_cast<int>(TK_xSize));
    ok = false;
  }
  if (TK_perfBlock == 0 || TK_perfBlock > TK_ntree) {
    verificationFailure("\nMELDRA:  Invalid value specified for error block count:  %10d \n",
                        static_cast<int>(TK_perfBlock));
    ok = false;
  }
  TK_numThreads = applyThreadRule(TK_numThreads);
  if (TK_numThreads == 0) {
    verificationFailure("\nMELDRA:  Number of threads must not be zero:  %10d \n", TK_numThreads);
    ok = false;
  }
  // The port travels as an unsigned 16-bit number; anything else would be
  // cut down to some other port without a word.
  if (VK_tcpPort < 1 || VK_tcpPort > 65535) {
    verificationFailure("\nMELDRA:  Real-time service port must lie between 1 and 65535:  %10d \n",
                        VK_tcpPort);
    ok = false;
  }
  return ok;
}

}  // namespace

bool vskMainRT(unsigned int mode, int seed) {
  if (!checkServiceParameters(seed)) return false;
  // Restoring a forest with custom design columns raises VK_hcut to 2; the
  // rows the service refuses are those predict() refuses, by the hcut the
  // forest was grown with.
  const unsigned int grownHcut = VK_hcut;
  ServedForest forest{};
  if (!restoreServedForest(mode, seed, &forest)) return false;
  // A service stopped by a fatal error (it could not listen, a batch could
  // not be predicted) releases the forest on its way out.
  const ReleaseOnAbort onAbort([&forest] { releaseServedForest(&forest); });
  // Covariates, then the custom design columns the forest cannot compute
  // from them.
  const ServiceSettings settings{static_cast<std::uint16_t>(VK_tcpPort), VK_tcpTimeOut, TK_xSize,
                                 forest.fieldCount};
  // Batches are predicted by a team that lasts as long as the service, the
  // prediction loop's thread among them: every thread of the run but the
  // server's.
  const PredictionHook hook{predictServedForest, &forest, std::max(1, TK_numThreads - 1),
                            layServedBatch, releaseServedBatch};
  // A lasso forest refuses the covariates prediction in R refuses; the
  // rule goes with the service, however it ends.
  setObservationRule(grownHcut == 0   ? ObservationRule::Any
                     : grownHcut == 1 ? ObservationRule::Finite
                                      : ObservationRule::FiniteSquares);
  struct RuleScope {
    ~RuleScope() { setObservationRule(ObservationRule::Any); }
  } rule;
  {
    StandingTeam team(hook.threads);
    std::vector<ServedWalkRoom> rooms(static_cast<std::size_t>(team.threads()));
    forest.team = &team;
    forest.rooms = rooms.data();
    forest.roomCount = team.threads();
    runServiceRT(settings, hook);
    forest.team = nullptr;
    forest.rooms = nullptr;
    forest.roomCount = 0;
  }
  releaseServedForest(&forest);
  return true;
}
