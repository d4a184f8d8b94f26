// The run's function-pointer slots for nodes, terminals, the variance of
// the split search and the leaf estimates, bound by the forest drivers
// before any tree is touched.
#pragma once

void bindForestFunctionSlots(unsigned int mode);
