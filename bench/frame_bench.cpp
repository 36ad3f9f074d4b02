// Cost of one idle frame of the headless loop, and how many heap allocations a steady-state
// frame makes (it should make none).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "engine/engine.h"
#include "engine/headless/headless_backend.h"
#include "engine/render/resources.h"
#include "engine/ui/animator.h"
#include "engine/ui/image.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

// Counting replacement of the global allocator. GCC cannot see that new and delete below are a
// matched malloc/free pair and warns; they are.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace {

using namespace engine;

class Ticker : public Behaviour {
 public:
  void Update() override { ++ticks; }
  long ticks = 0;
};

Sequence Waiter() {
  for (;;) co_await WaitSeconds(0.5);
}

// 1,000 nodes: 40 groups of 25, each with an image; every fifth with a behaviour, a few animators.
std::unique_ptr<Engine> MakeEngine(bool draw) {
  EngineConfig cfg;
  cfg.backend.draw = draw;
  cfg.audio = false;
  cfg.assets = Resources::FindRoot("");
  auto e = std::make_unique<Engine>(std::make_unique<HeadlessBackend>(), cfg);
  if (!e->Open()) return nullptr;
  Node* root = e->GetWorld().Root();
  int made = 0;
  for (int g = 0; g < 40; ++g) {
    Node* group = root->AddChild("group");
    ++made;
    for (int i = 0; i < 24 && made < 1000; ++i, ++made) {
      Node* n = group->AddChild("cell");
      n->position = {static_cast<float>(i * 40 - 480), static_cast<float>(g * 45 - 900)};
      n->size = {36, 36};
      n->AddComponent<Image>()->color = Color{0.2f, 0.5f, 0.9f, 1};
      if (i % 5 == 0) {
        auto* t = n->AddComponent<Ticker>();
        t->StartSequence(Waiter());
      }
      if (i == 0) {
        auto* a = n->AddComponent<Animator>();
        Clip c;
        c.loop = true;
        c.Add(TweenProperty::Scale, {{0, 1}, {0.5f, 1.2f}, {1, 1}});
        a->AddState("STATE", 1, std::move(c));
        a->SetInteger("STATE", 1);
      }
    }
  }
  for (int i = 0; i < 10; ++i) e->RunFrame();  // warm caches
  return e;
}

void BM_IdleFrame(benchmark::State& state) {
  auto e = MakeEngine(state.range(0) != 0);
  if (!e) {
    state.SkipWithError("engine did not open");
    return;
  }
  for (auto _ : state) e->RunFrame();
  state.SetLabel(state.range(0) != 0 ? "with software drawing" : "logic only");
}
BENCHMARK(BM_IdleFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SteadyStateAllocations(benchmark::State& state) {
  auto e = MakeEngine(state.range(0) != 0);
  if (!e) {
    state.SkipWithError("engine did not open");
    return;
  }
  long frames = 0;
  long before = g_allocations.load();
  for (auto _ : state) {
    e->RunFrame();
    ++frames;
  }
  long allocs = g_allocations.load() - before;
  state.counters["allocs_per_frame"] =
      benchmark::Counter(static_cast<double>(allocs) / static_cast<double>(frames));
}
BENCHMARK(BM_SteadyStateAllocations)->Arg(0)->Arg(1)->Iterations(600);

}  // namespace

BENCHMARK_MAIN();
