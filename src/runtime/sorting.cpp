#include "runtime/sorting.h"
