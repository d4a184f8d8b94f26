#include "runtime/stream_seeding.h"
