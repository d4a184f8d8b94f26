// Large blocks (the working copies of a design, a path's fitted values)
// are written right after they are allocated, and on a virtual machine the
// first touch of every 4 KB page can cost microseconds: filling a fresh
// 16 MB block takes tens of milliseconds there, against a fraction of a
// millisecond for the same writes to pages already mapped.  Advising the
// kernel that such a block may be backed by 2 MB pages turns those
// thousands of faults into a handful.  The advice changes no value and is
// ignored where the kernel does not support it.
#pragma once

#include <cstddef>

// Blocks below this size are left alone: they are usually carved from
// pages the allocator has already touched.
constexpr std::size_t kLargeBlockBytes = std::size_t{4} << 20;

// Advises 2 MB pages for the whole 2 MB pages inside [block, block + bytes)
// when bytes reaches kLargeBlockBytes.  Call it before the block is first
// written; afterwards it is harmless but does little.
void adviseLargePages(void* block, std::size_t bytes);
