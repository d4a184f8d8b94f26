#pragma once
// Values within this distance of zero count as zero throughout the lasso
// engine: coefficients, changes of a coordinate, norms of columns.
constexpr double kLassoZero = 1e-9;
