#pragma once
// Restores the forest once and serves predictions to TCP clients until a
// client shuts the service down or no socket is ready within the time-out.
bool vskMainRT(unsigned int mode, int seed);
