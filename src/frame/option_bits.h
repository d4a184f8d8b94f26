// The three option words and every bit the library tests.  A mask of
// several bits means "any of them".
#pragma once

#include <cstdint>

// TK_opt
constexpr std::uint32_t OPT_FENS = 0x1;           // full ensemble
constexpr std::uint32_t OPT_OENS = 0x2;           // out-of-bag ensemble
constexpr std::uint32_t OPT_PERF = 0x4;           // error per block of trees
constexpr std::uint32_t OPT_LEAF = 0x10;          // leaf counts
constexpr std::uint32_t OPT_TREE = 0x20;          // forest topology output
constexpr std::uint32_t OPT_SEED = 0x40;          // chain-A seeds output
constexpr std::uint32_t OPT_TIME_ORDER = 0x10000; // times of interest as given
constexpr std::uint32_t OPT_EVENT_CHECK = 0x20000;
constexpr std::uint32_t OPT_RISK = 0x40000;       // per-tree risk series
constexpr std::uint32_t OPT_BOOT_RANDOM = 0x80000;
constexpr std::uint32_t OPT_BOOT_GIVEN = 0x100000;
constexpr std::uint32_t OPT_BOOT_ANY = OPT_BOOT_RANDOM | OPT_BOOT_GIVEN;
constexpr std::uint32_t OPT_COMP_RISK = 0x200000;
constexpr std::uint32_t OPT_VIMP = 0x2000000;
constexpr std::uint32_t OPT_QUALITATIVE = 0x4000000;

// TK_optHigh
constexpr std::uint32_t OPTH_MEMB = 0x40;          // nodeMembership, bootstrapCount
constexpr std::uint32_t OPTH_SWOR = 0x1000;        // bootstrap without replacement
constexpr std::uint32_t OPTH_TERM_MEMB = 0x40000;  // terminal membership arrays

// VK_optLocal
constexpr std::uint32_t OPTL_THREADS = 0x1;
constexpr std::uint32_t OPTL_SPLIT_BOTH = 0x4;
constexpr std::uint32_t OPTL_SPLIT_EACH = 0x8;
constexpr std::uint32_t OPTL_SPLIT_CHOICE = 0x10;
constexpr std::uint32_t OPTL_ROOT_CART = 0x20;
constexpr std::uint32_t OPTL_LEAF_MEAN = 0x40;
constexpr std::uint32_t OPTL_CART_ANY = 0x7c;
constexpr std::uint32_t OPTL_1SE_FALLBACK = 0x80;
constexpr std::uint32_t OPTL_OOB_GAIN = 0x100;
constexpr std::uint32_t OPTL_CENTER = 0x200;
constexpr std::uint32_t OPTL_RESTRICT = 0x400;
constexpr std::uint32_t OPTL_BASIS = OPTL_CENTER | OPTL_RESTRICT;
constexpr std::uint32_t OPTL_REALTIME = 0x8000;
constexpr std::uint32_t OPTL_PROGRESS = 0x10000;  // long tree loops print their progress

// Run modes; each is also a bit.
constexpr unsigned int RF_GROW = 1;
constexpr unsigned int RF_PRED = 2;
constexpr unsigned int RF_REST = 4;
constexpr unsigned int RF_CDLS = 8;
constexpr unsigned int RF_REAL = 16;
