// Plain-memory stand-ins for the output list's R objects, so the core's
// output machinery runs in the test binary.
#include "support/fake_host_objects.h"

#include <cstdlib>
#include <stdexcept>

// Built on first use and shared by the whole binary, so objects from one call stay listed until
// resetFakeRegistry runs.
FakeRegistry& fakeRegistry() {
  static FakeRegistry registry;
  return registry;
}

// The list comes back already counted as preserved, as the names vector does, so one hostRelease
// for each brings the count back to 0.
HostObject hostAllocList(std::size_t count) {
  auto* list = new FakeList();
  list->elements.resize(count);
  list->names.resize(count);
  fakeRegistry().lists.push_back(list);
  fakeRegistry().preserved++;
  return list;
}

HostObject hostAllocNames(std::size_t count) {
  auto* names = new FakeNames();
  names->names.resize(count);
  fakeRegistry().namesVectors.push_back(names);
  fakeRegistry().preserved++;
  return names;
}

void hostSetNames(HostObject list, HostObject names) {
  static_cast<FakeList*>(list)->namesObject = static_cast<FakeNames*>(names);
}

void hostPreserve(HostObject) { fakeRegistry().preserved++; }
void hostRelease(HostObject) { fakeRegistry().preserved--; }

// Type 1 fills ints and any other type fills reals, the unused vector being emptied. The -7 fill
// makes entries nobody wrote recognisable: type 1 with length 3 starts as -7, -7, -7. The returned
// pointer goes straight into the element's vector, so it holds until that slot is allocated again
// or the registry is reset.
void* hostAllocElement(char type, std::uint64_t length, HostObject listObject,
                       HostObject namesObject, std::size_t slot, const char* name) {
  auto* list = static_cast<FakeList*>(listObject);
  auto* names = static_cast<FakeNames*>(namesObject);
  if (slot >= list->elements.size()) throw std::out_of_range("fake list slot");
  FakeElement& element = list->elements[slot];
  element.type = type;
  element.ints.assign(type == 1 ? length : 0, -7);
  element.reals.assign(type == 1 ? 0 : length, -7.0);
  list->names[slot] = name;
  names->names[slot] = name;
  return type == 1 ? static_cast<void*>(element.ints.data())
                   : static_cast<void*>(element.reals.data());
}

// Names are deleted through their own list because a FakeList only points to them. Pointers handed
// out earlier dangle after this.
void resetFakeRegistry() {
  FakeRegistry& registry = fakeRegistry();
  for (FakeList* list : registry.lists) delete list;
  for (FakeNames* names : registry.namesVectors) delete names;
  registry.lists.clear();
  registry.namesVectors.clear();
  registry.preserved = 0;
}
