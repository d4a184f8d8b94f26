// Split records.  Both kinds of split, CART and lasso, are held as a
// linear score over the augmented features and a threshold: a case goes
// to the left daughter when its score is at most the threshold.
//
//   kind   beta                          threshold  yBar
//   CART   -s at 1, 1 at v + 1, else 0   0          node's in-bag mean
//   lasso  the node's lasso coefficients cut point  NA
//
// A factor CART split (mwcpCount > 0) has no point: its intercept is NA and
// its cases go by whether their level is in the level set mwcp
// (factor_levels.h), never by the score.
#pragma once

struct AugmentationObjCommon;

// The record in which the CART search keeps its running best split.
struct SplitInfoMax {
  unsigned int size;         // length of indicator (training observations)
  char* indicator;           // per case: 0 not assigned, 1 left, 2 right
  double bestStatistic;      // NA at creation
  unsigned int splitCovariate;  // column of the augmented design; 0 at creation
  double splitPoint;         // numeric split point; NA at creation and for factors
  unsigned int mwcpCount;    // words of mwcp; 0 for a numeric split
  unsigned int* mwcp;        // 1..mwcpCount: level set of a factor split
};

struct SplitInfoDerived : SplitInfoMax {
  unsigned int hcut;          // augmentation hcut when made; on restore 0 for CART
  unsigned int featureCount;  // p; beta has p + 1 entries
  double* beta;               // 1..p+1; allocated by the creator; owned
  double threshold;           // NA at creation
  double yBar;                // NA at creation; set for CART splits only
  unsigned int bsfOrder;      // order in which the split was carried out; 0 until then
};

// Indicator values.
constexpr char SPLIT_UNASSIGNED = 0;
constexpr char SPLIT_LEFT = 1;
constexpr char SPLIT_RIGHT = 2;

SplitInfoMax* makeSplitInfoMax(unsigned int size);
void freeSplitInfoMax(SplitInfoMax* info);
void initSplitInfoMax(SplitInfoMax* info, unsigned int size);
void deinitSplitInfoMax(SplitInfoMax* info);

// size, hcut and featureCount come from common; beta is left null.
SplitInfoDerived* makeSplitInfoDerived(const AugmentationObjCommon* common);
// common is not read.
void freeSplitInfoDerived(SplitInfoDerived* info, const AugmentationObjCommon* common);
// Allocates beta (1..featureCount + 1) and fills it with the score of a
// CART split on covariate at point: -point at 1, 1 at covariate + 1.
void setCartSplitScore(SplitInfoDerived* info, unsigned int covariate, double point);
