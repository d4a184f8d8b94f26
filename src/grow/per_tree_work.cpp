#include "grow/per_tree_work.h"

#ifdef _OPENMP
#include <omp.h>
#endif

void (*acquireTreeObserver)(unsigned int tree, int thread) = nullptr;

// Stand-in until the tree work exists: a tree draws nothing and grows
// nothing, but is still visited once, on the thread the schedule gives it.
void acquireTree(unsigned int, unsigned int tree) {
#ifdef _OPENMP
  const int thread = omp_get_thread_num();
#else
  const int thread = 0;
#endif
  if (acquireTreeObserver != nullptr) acquireTreeObserver(tree, thread);
}
