#include "runtime/sampling_distributions.h"
