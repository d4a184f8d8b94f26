/*
 * Plain structs that stand for R's list and names objects, with a registry that keeps the
 * allocated ones for deletion and counts preserves less releases.
 */
#pragma once

#include <string>
#include <vector>

#include "frame/host_objects.h"

struct FakeElement {
  char type = 0;
  std::vector<int> ints;
  std::vector<double> reals;
};

struct FakeNames {
  std::vector<std::string> names;
};

struct FakeList {
  std::vector<FakeElement> elements;
  std::vector<std::string> names;
  FakeNames* namesObject = nullptr;
};

struct FakeRegistry {
  std::vector<FakeList*> lists;
  std::vector<FakeNames*> namesVectors;
  int preserved = 0;
};

FakeRegistry& fakeRegistry();
// Frees every fake object made so far.
void resetFakeRegistry();
