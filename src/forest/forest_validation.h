// Checks of a saved forest handed to entryPred, made before any tree is
// restored: the arrays come from R and may have been edited or damaged,
// and the restore follows their indices without further checks.  The
// first problem found is reported ("\nVOSKAR: ...") and the call aborts, so
// a bad forest gives an R error instead of a read outside an array.
#pragma once

// Reads TK_ntree, TK_totalNodeCount, TK_tLeafCount, TK_seed_, the forest
// views (VK_treeID_ ... VK_ombrTNodeID_, VK_betaP_in, VK_betaPWidth), their
// lengths in VK_predArgLength, TK_observationSize, TK_bootstrapSize, TK_opt
// and the feature count of VK_augmObjCommon.
void verifyForestArrays();
