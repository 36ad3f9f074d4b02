#include "engine/core/sequence.h"

#include <exception>

#include "engine/core/log.h"
#include "engine/core/time.h"

namespace engine {

namespace {
constexpr double kTimeEpsilon = 1e-6;
}  // namespace

void Sequence::promise_type::unhandled_exception() {
  // Game code never throws into the frame loop; if it does anyway, end this sequence only.
  try {
    std::rethrow_exception(std::current_exception());
  } catch (const std::exception& e) {
    log::Error("sequence ended by exception: {}", e.what());
  } catch (...) {
    log::Error("sequence ended by unknown exception");
  }
}

bool WaitAwaiter::await_suspend(Sequence::CoroutineHandle h) {
  auto& p = h.promise();
  const Time* t = p.scheduler->GetTime();
  p.wait = kind;
  p.condition = std::move(condition);
  p.target = target;
  if (kind == WaitKind::RealSeconds) p.until = t->RealTime() + seconds;
  if (kind == WaitKind::GameSeconds) p.until = t->GameTime() + seconds;
  return true;
}

bool Sequence::ChildAwaiter::await_suspend(CoroutineHandle parent) {
  auto& p = parent.promise();
  Scheduler* s = p.scheduler;
  if (!child) return false;
  SequenceHandle self{p.slot, s->records_[p.slot].generation};
  p.wait = WaitKind::Sequence;
  // The child runs up to its first wait before it is tied to the parent: a child that ends in
  // that first run must not resume the parent from inside this await (the parent would then go
  // on twice, once from the child's end and once from here).
  started = s->Launch(child, s->records_[p.slot].owner, {});
  child = nullptr;
  p.target = started;
  // A child that finished without waiting lets the parent go straight on.
  if (!s->IsRunning(started)) {
    s->records_[p.slot].child = {};
    return false;
  }
  s->records_[started.index].parent = self;
  s->records_[p.slot].child = started;
  return true;
}

Scheduler::~Scheduler() {
  StopAll();
}

SequenceHandle Scheduler::Start(Sequence seq, ObjectId owner) {
  auto h = seq.Release();
  if (!h) return {};
  return Launch(h, owner, {});
}

SequenceHandle Scheduler::Launch(Sequence::CoroutineHandle h, ObjectId owner,
                                 SequenceHandle parent) {
  uint32_t slot;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    slot = static_cast<uint32_t>(records_.size());
    records_.push_back({});
  }
  Record& r = records_[slot];
  r.h = h;
  r.owner = owner;
  r.parent = parent;
  r.child = {};
  r.live = true;
  h.promise().scheduler = this;
  h.promise().slot = slot;
  order_.push_back(slot);
  SequenceHandle handle{slot, r.generation};
  Resume(slot);
  return handle;
}

void Scheduler::Resume(uint32_t slot) {
  auto h = records_[slot].h;
  ++depth_;
  h.resume();
  --depth_;
  Record& r = records_[slot];
  if (r.live && h.done()) {
    SequenceHandle parent = r.parent;
    Retire(slot);
    // A parent waiting on this child goes on in the same frame, as if the child's
    // last line had been its own.
    if (Record* p = Find(parent); p != nullptr && p->live) {
      uint32_t pslot = parent.index;
      p->child = {};
      p->h.promise().wait = WaitKind::NextFrame;
      Resume(pslot);
    }
  }
  if (depth_ == 0) Collect();
}

bool Scheduler::WaitOver(const Record& r) const {
  auto& p = r.h.promise();
  switch (p.wait) {
    case WaitKind::NextFrame: return true;
    // Frame deltas are sums of floating steps (ten 0.1 s frames make 0.9999...): a wait that
    // ends within a microsecond of now has ended.
    case WaitKind::RealSeconds: return time_->RealTime() >= p.until - kTimeEpsilon;
    case WaitKind::GameSeconds: return time_->GameTime() >= p.until - kTimeEpsilon;
    case WaitKind::Until: return !p.condition || p.condition();
    case WaitKind::While: return !p.condition || !p.condition();
    case WaitKind::Sequence: return !IsRunning(p.target);
  }
  return true;
}

void Scheduler::Tick() {
  // Sequences started during this tick already ran up to their first wait.
  const size_t n = order_.size();
  ++depth_;
  for (size_t i = 0; i < n; ++i) {
    uint32_t slot = order_[i];
    Record& r = records_[slot];
    if (!r.live || r.h.done()) continue;
    if (r.child.Valid() && IsRunning(r.child)) continue;  // resumed by its child
    if (!WaitOver(r)) continue;
    Resume(slot);
  }
  --depth_;
  Collect();
}

void Scheduler::Retire(uint32_t slot) {
  Record& r = records_[slot];
  if (!r.live) return;
  r.live = false;
  graveyard_.push_back(r.h);
  r.h = nullptr;
  r.parent = {};
  SequenceHandle child = r.child;
  r.child = {};
  if (++r.generation == 0) r.generation = 1;
  // The slot is reused only after Collect, so a tick never resumes a newcomer in an old slot.
  retired_slots_.push_back(slot);
  Stop(child);
}

void Scheduler::Stop(SequenceHandle h) {
  Record* r = Find(h);
  if (r == nullptr || !r->live) return;
  // A stopped child lets its waiting parent go on next frame rather than hang.
  if (Record* p = Find(r->parent); p != nullptr && p->live) {
    p->child = {};
    p->h.promise().wait = WaitKind::NextFrame;
  }
  Retire(h.index);
  if (depth_ == 0) Collect();
}

void Scheduler::StopAllOwnedBy(ObjectId owner) {
  for (uint32_t slot = 0; slot < records_.size(); ++slot) {
    Record& r = records_[slot];
    if (r.live && r.owner == owner) Stop({slot, r.generation});
  }
}

void Scheduler::StopAll() {
  for (uint32_t slot = 0; slot < records_.size(); ++slot) {
    Record& r = records_[slot];
    if (r.live) Stop({slot, r.generation});
  }
  Collect();
}

bool Scheduler::IsRunning(SequenceHandle h) const {
  const Record* r = Find(h);
  return r != nullptr && r->live;
}

size_t Scheduler::RunningCount() const {
  size_t n = 0;
  for (const Record& r : records_) n += r.live ? 1 : 0;
  return n;
}

void Scheduler::Collect() {
  if (depth_ != 0) return;
  // Destroying a frame runs its locals' destructors, which may stop more sequences.
  while (!graveyard_.empty()) {
    auto h = graveyard_.back();
    graveyard_.pop_back();
    ++depth_;
    h.destroy();
    --depth_;
  }
  // Drop ended entries from the run order, keeping it in start order.
  size_t w = 0;
  for (size_t i = 0; i < order_.size(); ++i) {
    if (records_[order_[i]].live) order_[w++] = order_[i];
  }
  order_.resize(w);
  free_.insert(free_.end(), retired_slots_.begin(), retired_slots_.end());
  retired_slots_.clear();
}

Scheduler::Record* Scheduler::Find(SequenceHandle h) {
  if (!h.Valid() || h.index >= records_.size()) return nullptr;
  Record& r = records_[h.index];
  return r.generation == h.generation ? &r : nullptr;
}

const Scheduler::Record* Scheduler::Find(SequenceHandle h) const {
  if (!h.Valid() || h.index >= records_.size()) return nullptr;
  const Record& r = records_[h.index];
  return r.generation == h.generation ? &r : nullptr;
}

}  // namespace engine
