// Dense ranks of the base covariates over the training cases.  The CART
// search orders a node's in-bag entries by these integers instead of
// comparing doubles; equal ranks mean equal values.
#pragma once

struct AugmentationObjCommon;

// Fills common->baseRanks and baseRankCount for the base covariates
// 1..baseCount over the observationCount training cases; a missing value
// gets rank 0.  Made once per grow run, before the trees are grown, and
// read-only afterwards.
void stackBaseRanks(AugmentationObjCommon* common);
// Releases them (nothing when absent); the common object's release calls it.
void unstackBaseRanks(AugmentationObjCommon* common);
