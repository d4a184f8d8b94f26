// Included by the vector kernels whose results must be bit for bit those
// of their plain loops (and of each other's variants): from here on in the
// including file, every product and every sum is rounded on its own, never
// fused into one multiply-add.
#pragma once

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif
