#pragma once
// Sequences: resumable work that spans frames, written as C++20 coroutines.
//
//   Sequence Blink(Image* img) {
//     for (;;) { img->SetAlpha(0); co_await WaitSeconds(0.5); img->SetAlpha(1); co_await
//     NextFrame(); }
//   }
//   SequenceHandle h = behaviour->StartSequence(Blink(img));
//
// Starting a sequence runs its body at once up to its first wait. Each frame the scheduler
// resumes every sequence whose wait is over, once. `co_await Child()` runs another sequence as a
// child: it starts at once, the parent waits for it, and stopping the parent stops the child.
// Stopping is always safe, from inside the sequence too: frames are only destroyed when no
// sequence is executing.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "engine/core/coroutine.h"
#include "engine/core/object.h"

namespace engine {

class Scheduler;
class Time;

struct SequenceHandle {
  uint32_t index = 0;
  uint32_t generation = 0;
  constexpr bool operator==(const SequenceHandle&) const = default;
  constexpr bool Valid() const { return generation != 0; }
};

enum class WaitKind : uint8_t { NextFrame, RealSeconds, GameSeconds, Until, While, Sequence };

class [[nodiscard]] Sequence {
 public:
  struct promise_type {
    Scheduler* scheduler = nullptr;
    uint32_t slot = 0;
    WaitKind wait = WaitKind::NextFrame;
    double until = 0;
    std::function<bool()> condition;
    SequenceHandle target;

    Sequence get_return_object() {
      return Sequence(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception();
  };
  using CoroutineHandle = std::coroutine_handle<promise_type>;

  Sequence() = default;
  Sequence(Sequence&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Sequence& operator=(Sequence&& o) noexcept {
    if (this != &o) {
      if (h_) h_.destroy();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  ~Sequence() {
    if (h_) h_.destroy();
  }
  explicit operator bool() const { return static_cast<bool>(h_); }
  CoroutineHandle Release() { return std::exchange(h_, nullptr); }

  // Awaiting a sequence runs it as a child of the awaiting one.
  struct ChildAwaiter {
    CoroutineHandle child;
    SequenceHandle started;
    bool await_ready() noexcept { return false; }
    bool await_suspend(CoroutineHandle parent);
    void await_resume() noexcept {}
  };
  ChildAwaiter operator co_await() && { return ChildAwaiter{Release(), {}}; }

 private:
  explicit Sequence(CoroutineHandle h) : h_(h) {}
  CoroutineHandle h_;
};

// ---- Waits -------------------------------------------------------------------------------

struct WaitAwaiter {
  WaitKind kind;
  double seconds = 0;
  std::function<bool()> condition;
  SequenceHandle target;

  bool await_ready() const noexcept { return false; }
  bool await_suspend(Sequence::CoroutineHandle h);
  void await_resume() const noexcept {}
};

inline WaitAwaiter NextFrame() {
  return {WaitKind::NextFrame};
}
// Real time: runs on while the time scale is 0.
inline WaitAwaiter WaitSeconds(double s) {
  return {WaitKind::RealSeconds, s};
}
// Game time: follows the time scale.
inline WaitAwaiter WaitGameSeconds(double s) {
  return {WaitKind::GameSeconds, s};
}
// Checked once per frame, from the next frame on.
inline WaitAwaiter WaitUntil(std::function<bool()> c) {
  return {WaitKind::Until, 0, std::move(c)};
}
inline WaitAwaiter WaitWhile(std::function<bool()> c) {
  return {WaitKind::While, 0, std::move(c)};
}
// Waits for a sequence started elsewhere to finish or be stopped (does not own it).
inline WaitAwaiter WaitFor(SequenceHandle h) {
  return {WaitKind::Sequence, 0, {}, h};
}

// ---- Scheduler ---------------------------------------------------------------------------

class Scheduler {
 public:
  explicit Scheduler(const Time* time) : time_(time) {}
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Runs `seq` at once up to its first wait. `owner` ties it to an object's life.
  SequenceHandle Start(Sequence seq, ObjectId owner = {});
  // Stops the sequence and every child it is waiting on. Unknown or finished: no effect.
  void Stop(SequenceHandle h);
  void StopAllOwnedBy(ObjectId owner);
  void StopAll();
  bool IsRunning(SequenceHandle h) const;
  size_t RunningCount() const;

  // Resumes, once, every sequence whose wait is over.
  void Tick();

  const Time* GetTime() const { return time_; }

 private:
  friend struct WaitAwaiter;
  friend struct Sequence::ChildAwaiter;

  struct Record {
    Sequence::CoroutineHandle h;
    uint32_t generation = 1;
    ObjectId owner;
    SequenceHandle parent;  // set while a parent waits on this one as its child
    SequenceHandle child;   // the child this one waits on
    bool live = false;      // started and neither finished nor stopped
  };

  SequenceHandle Launch(Sequence::CoroutineHandle h, ObjectId owner, SequenceHandle parent);
  void Resume(uint32_t slot);
  bool WaitOver(const Record& r) const;
  void Retire(uint32_t slot);  // ends a record; its frame is destroyed by Collect
  void Collect();
  Record* Find(SequenceHandle h);
  const Record* Find(SequenceHandle h) const;

  const Time* time_;
  std::vector<Record> records_;
  std::vector<uint32_t> free_;
  std::vector<uint32_t> retired_slots_;
  std::vector<uint32_t> order_;  // start order: the order sequences are resumed in
  std::vector<Sequence::CoroutineHandle> graveyard_;
  int depth_ = 0;  // > 0 while some sequence body is executing
};

}  // namespace engine
