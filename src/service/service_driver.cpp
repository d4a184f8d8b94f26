#include "service/service_driver.h"

// Placeholder until the real-time service lands: the call ends with NULL.
bool vskMainRT(unsigned int, int) { return false; }
