#include "grow/forest_driver.h"

// Placeholder until the forest driver lands: the call ends with NULL.
bool vskMain(unsigned int, int) { return false; }
