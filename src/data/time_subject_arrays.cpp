/*
 * Prepares survival responses for a run and adjusts TK_opt to what the data supports. The time and
 * subject step counts distinct subject identifiers and builds its own copy of the times of
 * interest, normally sorted and without duplicates; the event step sets TK_eventTypeCount and the
 * competing-risk bit according to the mode. The first step can clear OPT_PERF and OPT_VIMP, which
 * the event step then tests, so their order affects whether a call aborts. A subject count
 * mismatch is returned as false, while inconsistent event requests end the call through exit2R.
 */
#include "data/time_subject_arrays.h"

#include <cmath>

#include "data/incoming_arrays.h"
#include "frame/option_bits.h"
#include "frame/run_state.h"
#include "runtime/host.h"
#include "runtime/indexed_arrays.h"
#include "runtime/sorting.h"

double* TK_sortedTimeInterest = nullptr;
unsigned int TK_eventTypeCount = 0;

namespace {

// Kept apart from TK_sortedTimeInterestSize, which shrinks when duplicates are dropped, because
// the block must be freed with the length it was allocated with.
unsigned int g_sortedAllocated = 0;  // length of TK_sortedTimeInterest's block

bool survivalData() { return TK_timeIndex > 0 && TK_statusIndex > 0; }

// Number of distinct subject identifiers among the cases.  Without
// identifiers every case is its own subject.
unsigned int countSubjects() {
  const unsigned int n = TK_observationSize;
  if (n == 0) return 0;
  if (TK_subjIn == nullptr) return n;
  // Sorting a copy puts equal identifiers side by side and leaves TK_subjIn in case order.
  // Identifiers 7, 3, 7, 5 become 3, 5, 7, 7, and the count goes from 1 to 3.
  unsigned int* ids = uivector(1, n);
  for (unsigned int i = 1; i <= n; ++i) ids[i] = TK_subjIn[i];
  hpsortui(ids, n);
  unsigned int distinct = 1;
  for (unsigned int i = 2; i <= n; ++i)
    if (ids[i] != ids[i - 1]) ++distinct;
  free_uivector(ids, 1, n);
  return distinct;
}

void prepareTimesOfInterest() {
  const unsigned int size = TK_timeInterestSize;
  TK_sortedTimeInterestSize = 0;
  if (size == 0 || TK_timeInterest == nullptr) return;
  TK_sortedTimeInterest = dvector(1, size);
  g_sortedAllocated = size;
  for (unsigned int i = 1; i <= size; ++i) TK_sortedTimeInterest[i] = TK_timeInterest[i];
  if (TK_opt & OPT_TIME_ORDER) {
    TK_sortedTimeInterestSize = size;
    return;
  }
  qksort(TK_sortedTimeInterest, size);
  // Compacts the sorted times in place; distinct is the last slot kept and never passes i, so no
  // unread value is overwritten. Times 2, 5, 5, 9 become 2, 5, 9 with size 3 in a block of 4.
  unsigned int distinct = 1;
  for (unsigned int i = 2; i <= size; ++i)
    if (TK_sortedTimeInterest[i] > TK_sortedTimeInterest[distinct])
      TK_sortedTimeInterest[++distinct] = TK_sortedTimeInterest[i];
  TK_sortedTimeInterestSize = distinct;
  if (distinct < size) {
    printR("\nMELDRA:  *** WARNING *** ");
    printR("\nMELDRA:  Time points of interest are not unique.");
    printR("\nMELDRA:  Any ensemble matricies will be");
    printR("\nMELDRA:  resized as [N'] x [n], where N' is the");
    printR("\nMELDRA:  unique time points of interest and n is");
    printR("\nMELDRA:  number of observations in the data.");
  }
}

[[noreturn]] void abortWith(const char* const* lines, unsigned int count) {
  for (unsigned int i = 0; i < count; ++i) printR("%s", lines[i]);
  exit2R();
}

void checkTestEvents() {
  if (TK_frSize == 0 || TK_fresponseIn == nullptr) return;
  const unsigned int m = TK_fobservationSize;
  const double* status = TK_fresponseIn[TK_statusIndex];
  bool anyEvent = false;
  bool unknown = false;
  for (unsigned int j = 1; j <= m; ++j) {
    const double value = status[j];
    // A missing or zero status is a case without an event.
    if (std::isnan(value) || value == 0.0) continue;
    anyEvent = true;
    // With a single event type, any other status passes as an event without being compared with
    // TK_eventType.
    if (TK_eventTypeSize > 1) {
      bool known = false;
      for (unsigned int e = 1; e <= TK_eventTypeSize && !known; ++e)
        known = static_cast<double>(TK_eventType[e]) == value;
      if (!known) unknown = true;
    }
  }
  if (!anyEvent && (TK_opt & (OPT_PERF | OPT_VIMP))) {
    static const char* const lines[] = {
        "\nMELDRA:  *** ERROR *** ", "\nMELDRA:  Parameter verification failed.",
        "\nMELDRA:  Performance or vimp has been requested.",
        "\nMELDRA:  The test or pseudo-train data set does not contain any events.",
        "\nMELDRA:  Please Contact Technical Support."};
    abortWith(lines, 5);
  }
  if (unknown) {
    static const char* const lines[] = {"\nMELDRA: *** ERROR *** ",
                                        "\nMELDRA: Unknown event type encountered in PRED mode. ",
                                        "\nMELDRA: Please Contact Technical Support."};
    abortWith(lines, 3);
  }
}

}  // namespace

bool stackAndInitializeTimeAndSubjectArrays(unsigned int) {
  // Whatever an aborted call left behind is not freed here.
  TK_sortedTimeInterest = nullptr;
  g_sortedAllocated = 0;
  if (!survivalData()) return true;
  const bool qualitative = (TK_opt & OPT_QUALITATIVE) != 0;
  if (!qualitative && TK_startTimeIndex > 0) TK_opt &= ~(OPT_PERF | OPT_VIMP);
  if (!qualitative && TK_startTimeIndex > 0) {
    const unsigned int found = countSubjects();
    // Zero means no count came in, so the one found is adopted.
    if (TK_subjSize == 0) {
      TK_subjSize = found;
    } else if (found != TK_subjSize) {
      printR("\nMELDRA: *** ERROR *** ");
      printR("\nMELDRA: Subject count found in cases inconsistent with incoming subject size:  %10d vs %10d",
             static_cast<int>(found), static_cast<int>(TK_subjSize));
      return false;
    }
  }
  prepareTimesOfInterest();
  return true;
}

void unstackTimeAndSubjectArrays(unsigned int) {
  if (TK_sortedTimeInterest != nullptr) free_dvector(TK_sortedTimeInterest, 1, g_sortedAllocated);
  TK_sortedTimeInterest = nullptr;
  g_sortedAllocated = 0;
}

void stackCompetingArrays(unsigned int mode) {
  // Reset before the early return, so the count is 0 whenever the event step does not apply.
  TK_eventTypeCount = 0;
  if (!survivalData() || mode == RF_CDLS) return;
  if (TK_eventTypeSize == 0) {
    // Without event types the call goes on only when OPT_EVENT_CHECK is set and both OPT_PERF and
    // OPT_VIMP are clear; any other combination aborts.
    if ((TK_opt & (OPT_VIMP | OPT_EVENT_CHECK | OPT_PERF)) != OPT_EVENT_CHECK) {
      static const char* const lines[] = {
          "\nMELDRA:  *** ERROR *** ", "\nMELDRA:  Parameter verification failed.",
          "\nMELDRA:  Performance or vimp has been requested.",
          "\nMELDRA:  The train or pseudo-train data set does not contain any events.",
          "\nMELDRA:  Please Contact Technical Support."};
      abortWith(lines, 5);
    }
    TK_opt &= ~(OPT_FENS | OPT_OENS);
    if (mode == RF_GROW) TK_opt |= OPT_COMP_RISK;
    return;
  }
  TK_eventTypeCount = TK_eventTypeSize;
  if (mode == RF_GROW) {
    // Growth derives the bit from the data, so an incoming setting is discarded: one event type
    // leaves it clear, two or more set it.
    TK_opt &= ~OPT_COMP_RISK;
    if (TK_eventTypeSize > 1) TK_opt |= OPT_COMP_RISK;
    return;
  }
  if ((TK_opt & OPT_COMP_RISK) && TK_eventTypeSize == 1) {
    static const char* const lines[] = {
        "\nMELDRA:  *** ERROR *** ", "\nMELDRA:  CR analysis has been specified in !GROW mode.",
        "\nMELDRA:  However, the GROW data set does not contain multiple events.",
        "\nMELDRA:  Please Contact Technical Support."};
    abortWith(lines, 4);
  }
  if (mode == RF_PRED) checkTestEvents();
}

// The event preparation keeps nothing beyond the count.
void unstackCompetingArrays(unsigned int) { TK_eventTypeCount = 0; }
