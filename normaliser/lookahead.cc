#include "normaliser/lookahead.h"

#include <new>

#include "host/thread.h"

namespace {

// How many lookups may run ahead of the conversions: enough to keep the
// second thread busy, few enough that a run that stops early has not read
// the .editorconfig files of many operands it never reaches.
constexpr size_t kAhead = 64;

}  // namespace

struct Lookahead {
  std::vector<Job>* jobs = nullptr;
  host::Handover* handover = nullptr;
  host::Thread thread;
  size_t ready = 0;   // the rules of the jobs before this one are final
  size_t looked = 0;  // lookups made
  size_t taken = 0;   // and waited for
  bool stopping = false;
};

namespace {

void look_ahead(void* argument) {
  Lookahead* ahead = static_cast<Lookahead*>(argument);
  std::vector<Job>& jobs = *ahead->jobs;
  for (size_t n = 0; n < jobs.size(); ++n) {
    if (!jobs[n].follow_editorconfig)
      continue;
    host::lock(ahead->handover);
    while (!ahead->stopping && ahead->looked >= ahead->taken + kAhead)
      host::wait(ahead->handover);
    bool stopping = ahead->stopping;
    host::unlock(ahead->handover);
    if (stopping)
      return;
    look_up_rules(&jobs[n]);
    host::lock(ahead->handover);
    ++ahead->looked;
    ahead->ready = n + 1;
    host::wake_all(ahead->handover);
    host::unlock(ahead->handover);
  }
}

}  // namespace

Lookahead* start_lookahead(std::vector<Job>* jobs) {
  Lookahead* ahead = new (std::nothrow) Lookahead;
  if (ahead == nullptr)
    return nullptr;
  ahead->jobs = jobs;
  ahead->handover = host::new_handover();
  if (ahead->handover == nullptr || !host::start_thread(&ahead->thread, look_ahead, ahead)) {
    host::delete_handover(ahead->handover);
    delete ahead;
    return nullptr;
  }
  return ahead;
}

void wait_for_rules(Lookahead* ahead, size_t n) {
  host::lock(ahead->handover);
  while (ahead->ready <= n)
    host::wait(ahead->handover);
  ++ahead->taken;
  host::wake_all(ahead->handover);
  host::unlock(ahead->handover);
}

void stop_lookahead(Lookahead* ahead) {
  if (ahead == nullptr)
    return;
  host::lock(ahead->handover);
  ahead->stopping = true;
  host::wake_all(ahead->handover);
  host::unlock(ahead->handover);
  host::join_thread(&ahead->thread);
  host::delete_handover(ahead->handover);
  delete ahead;
}
