// The lasso path record: one fitted path with its lambdas, coefficients on
// the caller's scale, fitted values and cross-validation results.  Every
// part of the library that fits a lasso receives its result in this form.
#pragma once

struct CDLInfo {
  unsigned int covariateCount;  // p of the caller's matrix (not the masked count)
  unsigned int lambdaCount;     // L
  unsigned int* convgCount;     // 1..L: outer iterations per lambda
  double* lambda;               // 1..L, standardised scale
  double** beta;                // 1..L of 1..p+1: intercept, then covariates 1..p
  double** yHat;                // 1..L of 1..yHatSize, or none
  unsigned int yHatSize;
  unsigned char nonZeroFlag;    // selected coefficients not all (near) zero
  unsigned int lambdaMinIndx;   // selected lambda
  unsigned int lambda1SEIndxMin;  // largest index within one standard error
  int lambda1SEIndxMax;           // smallest index within one standard error
  double* lambdaMeanErr;          // 1..L, or none
  double* lambdaCVSD;             // 1..L, or none
};

// Coefficient vectors, lambdas and iteration counts are allocated with
// unset contents; everything else starts as none or zero.
CDLInfo* makeCDLInfo(unsigned int p, unsigned int L);
void freeCDLInfo(CDLInfo* info);

// True when an entry 2..p+1 of coefficient vector `index` exceeds the
// zero tolerance in absolute value.
bool hasNonZeroCoefficient(const CDLInfo* info, unsigned int index);
