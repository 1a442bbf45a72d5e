#include "normaliser/lookahead.h"

#include <new>

#include "host/thread.h"

namespace {

// How far the lookups may run ahead of the conversions: enough to keep the
// second thread busy, few enough that a long list of names costs no memory.
constexpr size_t kAhead = 64;

}  // namespace

struct Lookahead {
  std::vector<const char*> operands;
  EditorConfigAnswer answers[kAhead];  // answers[n % kAhead] for n in [taken, ready)
  host::Handover* handover = nullptr;
  host::Thread thread;
  size_t ready = 0;  // answers up to here are done
  size_t taken = 0;  // and up to here handed over
  bool stopping = false;
};

namespace {

void look_ahead(void* argument) {
  Lookahead* ahead = static_cast<Lookahead*>(argument);
  for (size_t n = 0; n < ahead->operands.size(); ++n) {
    host::lock(ahead->handover);
    while (!ahead->stopping && n >= ahead->taken + kAhead)
      host::wait(ahead->handover);
    bool stopping = ahead->stopping;
    host::unlock(ahead->handover);
    if (stopping)
      return;
    EditorConfigAnswer answer = look_up_operand(ahead->operands[n]);
    host::lock(ahead->handover);
    ahead->answers[n % kAhead] = std::move(answer);
    ahead->ready = n + 1;
    host::wake_all(ahead->handover);
    host::unlock(ahead->handover);
  }
}

}  // namespace

Lookahead* start_lookahead(const std::vector<const char*>& operands) {
  Lookahead* ahead = new (std::nothrow) Lookahead;
  if (ahead == nullptr)
    return nullptr;
  ahead->operands = operands;
  ahead->handover = host::new_handover();
  if (ahead->handover == nullptr || !host::start_thread(&ahead->thread, look_ahead, ahead)) {
    host::delete_handover(ahead->handover);
    delete ahead;
    return nullptr;
  }
  return ahead;
}

EditorConfigAnswer take_lookahead_answer(Lookahead* ahead, size_t n) {
  host::lock(ahead->handover);
  while (ahead->ready <= n)
    host::wait(ahead->handover);
  EditorConfigAnswer answer = std::move(ahead->answers[n % kAhead]);
  ahead->taken = n + 1;
  host::wake_all(ahead->handover);
  host::unlock(ahead->handover);
  return answer;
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
