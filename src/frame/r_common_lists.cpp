/*
 * Unpacks the list arguments the entry points share into the global run state, reading entries by
 * position. Most arrays become 1-based views into R's memory, so what is owned here is the two
 * copied type strings and the tables of column pointers, which releaseCommonLists frees. Order
 * matters: TK_observationSize and TK_ntree must be set before the readers that use them as
 * lengths, and readResponseInfo and readCovariateInfo must run before readTrainingData, which
 * takes its column counts from them.
 */
#include "frame/r_common_lists.h"

#include "frame/r_arguments.h"
#include "frame/run_state.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"

namespace {

// Sizes the view tables were laid with, so they are freed the same way.
unsigned int g_rTypeLength = 0;
unsigned int g_xTypeLength = 0;
// TK_ySize cannot serve here: readResponseInfo sets it before readTrainingData lays the table, and
// an abort in between must find zero columns to free.
unsigned int g_responseColumns = 0;
unsigned int g_covariateColumns = 0;
unsigned int g_augmentationColumns = 0;
unsigned int g_bootstrapColumns = 0;

// Both information readers call this, so level tables may be built only after the two have run;
// tables built between them would be forgotten.
void clearLevelTables() {
  TK_rLevels = nullptr;
  TK_xLevels = nullptr;
  TK_xtType = nullptr;
  TK_stType = nullptr;
}

}  // namespace

void readSubjectList(SEXP list) {
  SEXP size = listElement(list, 0, "subject list");
  TK_subjWeight = nullptr;
  TK_bootstrapIn = nullptr;
  g_bootstrapColumns = 0;
  // Without a subject size each observation counts as its own subject: 200 observations give 200
  // subjects and a bootstrap size of 200, with no weights.
  if (isNil(size)) {
    TK_subjSize = TK_observationSize;
    TK_bootstrapSize = TK_observationSize;
    return;
  }
  TK_subjSize = static_cast<unsigned int>(readInt(size, "subject size"));
  TK_subjWeight = realView(listElement(list, 1, "subject list"), TK_subjSize, "subject weights");
  SEXP bootSize = listElement(list, 2, "subject list");
  // No bootstrap size means as many draws as subjects, and the matrix entry is then not looked at.
  if (isNil(bootSize)) {
    TK_bootstrapSize = TK_subjSize;
    return;
  }
  TK_bootstrapSize = static_cast<unsigned int>(readInt(bootSize, "bootstrap size"));
  SEXP matrix = listElement(list, 3, "subject list");
  // One column per tree, with the subject count as stride and not the bootstrap size: 500 trees
  // over 200 subjects need 100000 integers. A NULL matrix leaves the table null and its column
  // count at zero.
  TK_bootstrapIn = intColumns(matrix, TK_ntree, TK_subjSize, "bootstrap matrix");
  if (TK_bootstrapIn != nullptr) g_bootstrapColumns = TK_ntree;
}

void readRTargetList(SEXP list) {
  // The count comes first because it is the length the view is checked against.
  TK_rTargetCount = static_cast<unsigned int>(readInt(listElement(list, 0, "rTarget list"), "rTarget count"));
  TK_rTarget = intView(listElement(list, 1, "rTarget list"), TK_rTargetCount, "rTarget");
}

// elementCount is the caller's word on how long the list is. Above 4, entries 4 and 5 are read in
// any case and entry 6 when the event type count is not zero, so the list must really reach that
// far.
void readResponseInfo(SEXP list, int elementCount) {
  TK_ySize = static_cast<unsigned int>(readInt(listElement(list, 0, "response information"), "response count"));
  SEXP types = listElement(list, 1, "response information");
  // NULL types get past this only when there are no responses, which is why the next line still
  // tests for NULL.
  requireGiven(types, TK_ySize, "response types");
  TK_rType = isNil(types) ? nullptr : static_cast<char*>(copy1DObject(types, 0, TK_ySize));
  g_rTypeLength = TK_rType ? TK_ySize : 0;
  TK_rLevelsMax = intView(listElement(list, 2, "response information"), TK_ySize, "response levels max");
  TK_rLevelsCnt = intView(listElement(list, 3, "response information"), TK_ySize, "response levels count");
  TK_subjIn = nullptr;
  TK_eventType = nullptr;
  TK_eventTypeSize = 0;
  if (elementCount > 4) {
    TK_subjIn = intView(listElement(list, 4, "response information"), TK_observationSize, "subject membership");
    TK_eventTypeSize = static_cast<unsigned int>(readInt(listElement(list, 5, "response information"), "event type count"));
    if (TK_eventTypeSize != 0)
      TK_eventType = intView(listElement(list, 6, "response information"), TK_eventTypeSize, "event types");
  }
  clearLevelTables();
}

void readCovariateInfo(SEXP list) {
  TK_xSize = static_cast<unsigned int>(readInt(listElement(list, 0, "covariate information"), "covariate count"));
  SEXP types = listElement(list, 1, "covariate information");
  requireGiven(types, TK_xSize, "covariate types");
  // The types are copied, unlike the level counts below, because R holds them as strings and the
  // run state wants one character per covariate.
  TK_xType = isNil(types) ? nullptr : static_cast<char*>(copy1DObject(types, 0, TK_xSize));
  g_xTypeLength = TK_xType ? TK_xSize : 0;
  TK_xLevelsMax = intView(listElement(list, 2, "covariate information"), TK_xSize, "covariate levels max");
  TK_xLevelsCnt = intView(listElement(list, 3, "covariate information"), TK_xSize, "covariate levels count");
  clearLevelTables();
}

void readAugmentationList(SEXP list) {
  VK_xSizeAugm = 0;
  VK_observationInAugm = nullptr;
  g_augmentationColumns = 0;
  if (isNil(list)) return;
  SEXP size = listElement(list, 0, "augmentation list");
  if (isNil(size)) return;
  VK_xSizeAugm = static_cast<unsigned int>(readInt(size, "augmentation size"));
  SEXP data = listElement(list, 1, "augmentation list");
  // Size and data count only together. Resetting the size here keeps a nonzero VK_xSizeAugm from
  // standing beside a null table, and checkBasisList likewise adds the size only when both entries
  // are given.
  if (isNil(data) || VK_xSizeAugm == 0) {
    VK_xSizeAugm = 0;
    return;
  }
  VK_observationInAugm = realColumns(data, VK_xSizeAugm, TK_observationSize, "augmentation data");
  g_augmentationColumns = VK_xSizeAugm;
}

// The grid and the weights are views into R's vectors, so dropping the pointers leaks nothing.
void clearTuningList() {
  VK_lambdaGridSize = 0;
  VK_lambdaGrid = nullptr;
  VK_lambdaMinRatio = 0;
  VK_convergThreshold = 0;
  VK_lambdaEpsilon = 0;
  VK_maxIter = 0;
  VK_efficiency = 0;
  VK_weight = nullptr;
  VK_nfolds = 0;
}

void readTuningList(SEXP list) {
  const char* what = "lasso tuning list";
  VK_lambdaGridSize = static_cast<unsigned int>(readInt(listElement(list, 0, what), "lambda grid size"));
  VK_lambdaGrid = realView(listElement(list, 1, what), VK_lambdaGridSize, "lambda grid");
  VK_lambdaMinRatio = readReal(listElement(list, 2, what), "lambda minimum ratio");
  VK_convergThreshold = readReal(listElement(list, 3, what), "convergence threshold");
  VK_lambdaEpsilon = readReal(listElement(list, 4, what), "lambda epsilon");
  VK_maxIter = static_cast<unsigned int>(readInt(listElement(list, 5, what), "maximum iterations"));
  VK_efficiency = static_cast<unsigned char>(readInt(listElement(list, 6, what), "efficiency"));
  // One weight per observation, so TK_observationSize must already be set; NULL leaves VK_weight
  // null.
  VK_weight = realView(listElement(list, 7, what), TK_observationSize, "lasso weights");
  VK_nfolds = static_cast<unsigned int>(readInt(listElement(list, 8, what), "folds"));
}

void readLotList(SEXP list) {
  // These defaults stand for a NULL list and for each optional entry that is NULL.
  VK_hcut = 1;
  VK_lotSize = 0;
  VK_lotLag = 0;
  VK_lotStrikeout = 0;
  if (isNil(list)) return;
  SEXP hcut = listElement(list, 0, "lot list");
  if (!isNil(hcut)) VK_hcut = static_cast<unsigned int>(readInt(hcut, "hcut"));
  SEXP size = listElement(list, 1, "lot list");
  if (!isNil(size)) VK_lotSize = static_cast<unsigned int>(readInt(size, "tree size"));
  // The flag entry is required once a list is given; at zero or below, lag and strikeout are
  // ignored and stay 0.
  if (readInt(listElement(list, 2, "lot list"), "lot flag") > 0) {
    SEXP lag = listElement(list, 3, "lot list");
    if (!isNil(lag)) {
      VK_lotLag = static_cast<unsigned int>(readInt(lag, "lag"));
      // A given lag of 0 is raised to 1, so VK_lotLag stays 0 only when the flag is off or the lag
      // is NULL.
      if (VK_lotLag == 0) VK_lotLag = 1;
    }
    SEXP strikeout = listElement(list, 4, "lot list");
    if (!isNil(strikeout)) VK_lotStrikeout = static_cast<unsigned int>(readInt(strikeout, "strikeout"));
  }
}

void readTimeInterestList(SEXP list) {
  TK_timeInterestSize = static_cast<unsigned int>(readInt(listElement(list, 0, "time of interest list"), "time of interest count"));
  TK_timeInterest = nullptr;
  // With a count of 0 the second entry is not even fetched, and the pointer stays null.
  if (TK_timeInterestSize != 0)
    TK_timeInterest = realView(listElement(list, 1, "time of interest list"), TK_timeInterestSize, "times of interest");
}

void readTrainingData(SEXP responseLevels, SEXP responseData, SEXP covariateLevels,
                      SEXP covariateData) {
  // The levels are kept as R objects and not unpacked here.
  TK_rLevelsSEXP = responseLevels;
  TK_xLevelsSEXP = covariateLevels;
  TK_responseIn = nullptr;
  g_responseColumns = 0;
  if (TK_ySize != 0) {
    TK_responseIn = realColumns(responseData, TK_ySize, TK_observationSize, "response data");
    // realColumns answers NULL with no table, which a call that announced responses cannot use.
    if (TK_responseIn == nullptr)
      argumentError("\nVOSKAR: Argument %s must be a real matrix.", "response data");
    g_responseColumns = TK_ySize;
  }
  requireGiven(covariateData, TK_xSize, "covariate data");
  // With 3 covariates and 100 observations the matrix must hold 300 doubles, and entry 2 of the
  // table views values 101 to 200.
  TK_observationIn = realColumns(covariateData, TK_xSize, TK_observationSize, "covariate data");
  g_covariateColumns = TK_observationIn ? TK_xSize : 0;
}

// Also runs when a call is abandoned, perhaps before every reader has run, so each table is freed
// only if its pointer is set. Pointers and counts are then reset, so a later call does not free
// them again.
void releaseCommonLists() {
  free_1DObject(TK_rType, 0, g_rTypeLength);
  free_1DObject(TK_xType, 0, g_xTypeLength);
  TK_rType = nullptr;
  TK_xType = nullptr;
  g_rTypeLength = g_xTypeLength = 0;
  free_2DObject(reinterpret_cast<void**>(TK_responseIn), 2, TK_responseIn != nullptr, g_responseColumns);
  free_2DObject(reinterpret_cast<void**>(TK_observationIn), 2, TK_observationIn != nullptr, g_covariateColumns);
  free_2DObject(reinterpret_cast<void**>(VK_observationInAugm), 2, VK_observationInAugm != nullptr, g_augmentationColumns);
  free_2DObject(reinterpret_cast<void**>(TK_bootstrapIn), 1, TK_bootstrapIn != nullptr, g_bootstrapColumns);
  TK_responseIn = nullptr;
  TK_observationIn = nullptr;
  VK_observationInAugm = nullptr;
  TK_bootstrapIn = nullptr;
  g_responseColumns = g_covariateColumns = g_augmentationColumns = g_bootstrapColumns = 0;
}
