// The R objects the output list is made of, seen from the core as opaque
// handles.  Implemented with R's API in r_host_objects.cpp; the C++ test
// binary links a plain-memory stand-in instead.
#pragma once

#include <cstddef>
#include <cstdint>

using HostObject = void*;

constexpr char SEXP_TYPE_INTEGER = 1;
constexpr char SEXP_TYPE_REAL = 2;

HostObject hostAllocList(std::size_t count);
HostObject hostAllocNames(std::size_t count);
void hostSetNames(HostObject list, HostObject names);
void hostPreserve(HostObject object);
void hostRelease(HostObject object);
// Allocates an integer (type 1) or real (type 2) vector, stores it at
// `slot` of the list with `name` at the same slot of the names vector, and
// returns the address of its first element.
void* hostAllocElement(char type, std::uint64_t length, HostObject list, HostObject names,
                       std::size_t slot, const char* name);
