// The data layer and shared design of a forest call, stacked in order and taken down in
// reverse; growing, restoring, predicting and the real-time service share it.
#pragma once

bool hasTimeAndStatus();
// Lays out the data.  On a refusal everything stacked so far is taken down
// again and false returned.
bool stackForestDataLayer(unsigned int mode);
void unstackForestDataLayer(unsigned int mode);

// Binds the mode's design builders and makes VK_augmObjCommon.
void stackForestAugmentation(unsigned int mode);
