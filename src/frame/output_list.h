// The named output list of a call: announced once, then handed out one
// element after another for the computing code to fill in place, each with
// a description from which multi-dimensional 1-based views are laid and
// later taken down.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/host_objects.h"

// Extent of a view dimension: fixed, or looked up per factor target.
constexpr int AUX_DIM_FIXED = 1;
constexpr int AUX_DIM_FACTOR_LEVELS = -1;
constexpr int AUX_DIM_FACTOR_LEVELS_PLUS_ONE = -2;

struct AuxDescriptor {
  int kind;
  std::uint64_t value;
};

// The tables that kinds -1 and -2 read, made by the forest driver once the
// data are laid out.
struct AuxDimConsts {
  unsigned int* rFactorSize;
  unsigned int* rFactorMap;
  unsigned int* rTargetFactor;
  unsigned int* tLeafCount;
  unsigned int* holdBLK;
};

struct SNPAuxiliaryInfo {
  char type;          // 1 integer, 2 real
  char* identity;     // private copy of the name
  unsigned int slot;  // position in the list
  void* snpVector;    // element 0 of the data
  void* auxiliaryArrayPtr;  // address of the caller's view variable, or none
  void* view;               // the view laid, kept so it is freed even if the caller's variable moved on
  unsigned int dimSize;     // 1..4
  AuxDescriptor* dim;       // 1..dimSize
};

extern HostObject TK_sexpVector[2];
extern unsigned int TK_stackCount;
extern unsigned int TK_nativeIndex;
extern SNPAuxiliaryInfo** TK_snpAuxiliaryInfoList;
extern AuxDimConsts* TK_auxDimConsts;

// Names tables by slot.
extern const char* const VK_sexpStringOutgoing[44];
extern const char* const VK_sexpStringOutgoingCDL[11];

// Name slots of the forest driver's table.
enum OutgoingSlot : unsigned int {
  RF_CPU_TIME = 0, RF_MEMB_ID = 1, RF_BOOT_CT = 2, RF_ALL_ENSB_CLS = 3, RF_OOB_ENSB_CLS = 4,
  RF_ALL_ENSB_RGR = 5, RF_OOB_ENSB_RGR = 6, RF_PERF_CLAS = 9, RF_PERF_RGR = 10,
  RF_LEAF_CT = 11, RF_SEED = 12, RF_NODE_STAT = 13, RF_TREE_ID = 14, RF_NODE_ID = 15,
  RF_NODE_SZ = 16, RF_BRNODE_ID = 17, RF_BETA_Z = 18, RF_BETA_P = 19, RF_Y_BAR = 20,
  RF_Y_STAR = 21, RF_BSF_ORDER = 22, RF_RMBR_CT = 23, RF_OMBR_CT = 24, RF_RMBR_ID = 25,
  RF_OMBR_ID = 26, RF_AMBR_OFFSET = 27, RF_PRNODE_ID = 28, RF_EMPR_RISK = 32,
  RF_OOB_EMPR_RISK = 33, RF_EMPR_RISK_CART = 34, RF_OOB_EMPR_RISK_CART = 35, RF_OPT_LO_GROW = 40
};

// Name slots of the standalone lasso's table.
enum OutgoingSlotCDL : unsigned int {
  CDL_CPU_TIME = 0, CDL_BETA = 1, CDL_LAMBDA_COUNT = 2, CDL_LAMBDA = 3, CDL_CONVG_COUNT = 4,
  CDL_Y_HAT = 5, CDL_LAMBDA_MIN_INDX = 6, CDL_LAMBDA_1SE_MIN = 7, CDL_LAMBDA_1SE_MAX = 8,
  CDL_LAMBDA_MEAN_ERR = 9, CDL_LAMBDA_CVSD = 10
};

void setNativeGlobalEnv(unsigned int* nativeIndex, unsigned int* stackCount);
void initProtect(unsigned int count);
void stackAuxiliaryInfoList(SNPAuxiliaryInfo*** list, unsigned int count);

// Allocates the next element (type 1 integer filled with 0, type 2 real
// filled with `fill`), names it from namesTable[nameSlot], records its
// description and lays its view into *viewVariable when one is given:
// d = 1: T*; d = 2: T**; d = 3: T***; d = 4: T****, dimension 1 slowest.
// `descriptors` holds d entries, descriptors[0] for dimension 1.
void* stackAndProtect(AuxDimConsts* dimTables, unsigned int* counter, char type,
                      unsigned int nameSlot, std::uint64_t length, double fill,
                      const char* const* namesTable, void* viewVariable, unsigned int d,
                      const AuxDescriptor* descriptors);

// Extent of `dimension` (1-based) for index `index` of the dimension before.
std::uint64_t getAuxDim(const AuxDescriptor* descriptors, std::uint64_t index,
                        unsigned int dimension, const AuxDimConsts* dimTables);

void unstackAuxiliaryInfoAndList(AuxDimConsts* dimTables, SNPAuxiliaryInfo** list,
                                 unsigned int count);

AuxDimConsts* makeAuxDimConsts(unsigned int* rFactorSize, unsigned int* rFactorMap,
                               unsigned int* rTargetFactor, unsigned int* tLeafCount,
                               unsigned int* holdBLK);
void freeAuxDimConsts(AuxDimConsts* dimTables);

// The list made by initProtect, or none.
HostObject outputList();
// Releases the list and its names from the preserved set (list first).
void releaseOutputList();
