#include "runtime/random_streams.h"
