/*
 * Runs the scene frame by frame and keeps the list of behaviours. BeginFrame brings clocks, input
 * and events up to date, RunUpdate and RunFixedSteps call the behaviours, and EndFrame frees what
 * was destroyed. A destroyed behaviour's slot in behaviours_ becomes null instead of vanishing, so
 * the index loops hold while callbacks add and destroy things; EndFrame closes the gaps.
 * Behaviours join and leave the list through OnAttach and OnDetach.
 */
#include "engine/scene/world.h"

#include <algorithm>

#include "engine/ui/event_system.h"

namespace engine {

World::World(ClockSource* clock)
    : clock_(clock), time_(clock), scheduler_(&time_), events_(std::make_unique<EventSystem>()) {
  root_ = std::make_unique<Node>(this, "Canvas");
  root_->size = kCanvasSize;
}

World::~World() {
  // Sequences may hold pointers into the tree: end them first.
  scheduler_.StopAll();
  // Freed here because behaviours_ is declared after root_ and would be gone first, while
  // detaching behaviours still look through it. This path calls OnDetach but not OnDestroy.
  root_.reset();
}

void World::Destroy(Node* node) {
  if (node == nullptr || node->destroyed_ || node == root_.get()) return;
  node->MarkDestroyed();
  has_destroyed_ = true;
}

void World::Destroy(Component* component) {
  if (component == nullptr || !component->IsAlive()) return;
  DestroyComponentNow(component);
  has_destroyed_ = true;
}

void World::DestroyComponentNow(Component* c) {
  if (!c->IsAlive()) return;
  if (auto* b = dynamic_cast<Behaviour*>(c)) {
    // OnDestroy comes first, while the id is still valid; a sequence started inside it is stopped
    // by the next line. The id is released last because StopAllOwnedBy needs it.
    b->OnDestroy();
    scheduler_.StopAllOwnedBy(b->Id());
    Unregister(b);
  }
  c->ReleaseId();
}

float World::CanvasScale() const {
  float sx = static_cast<float>(screen_.width_px) / kCanvasSize.x;
  float sy = static_cast<float>(screen_.height_px) / kCanvasSize.y;
  // The smaller ratio fits the whole canvas: a 1080x2400 screen gives min(1, 1.25) = 1 and leaves
  // 240 pixels free above and below.
  return std::min(sx, sy);
}

Vec2 World::PixelsToCanvas(Vec2 px) const {
  float s = CanvasScale();
  // The origin moves from the top left to the centre and y flips. At 540x960 the scale is 0.5, so
  // pixel {0, 0} becomes {-540, 960}.
  return {(px.x - static_cast<float>(screen_.width_px) / 2) / s,
          (static_cast<float>(screen_.height_px) / 2 - px.y) / s};
}

Vec2 World::CanvasToPixels(Vec2 c) const {
  float s = CanvasScale();
  return {static_cast<float>(screen_.width_px) / 2 + c.x * s,
          static_cast<float>(screen_.height_px) / 2 - c.y * s};
}

namespace {
void HitWalk(const Node* n, Vec2 p, std::string_view tag, const Node*& best) {
  if (!n->ActiveSelf() || n->IsDestroyed()) return;
  // Nodes are visited in drawing order, parents before children, so the last match is the topmost.
  // Children are tried even when the point lies outside their parent.
  if (n->Tag() == tag && n->ContainsCanvasPoint(p)) best = n;
  for (size_t i = 0; i < n->ChildCount(); ++i) HitWalk(n->Child(i), p, tag, best);
}
}  // namespace

Node* World::HitTest(Vec2 pixels, std::string_view tag) const {
  const Node* best = nullptr;
  HitWalk(root_.get(), PixelsToCanvas(pixels), tag, best);
  return const_cast<Node*>(best);
}

void World::BeginFrame() {
  time_.BeginFrame();
  input_.BeginFrame();
  events_->Process(*this);
}

void World::RunUpdate() {
  // Behaviours added during the pass wait for the next frame; index loop since the list grows.
  const size_t n = behaviours_.size();
  for (size_t i = 0; i < n; ++i) {
    Behaviour* b = behaviours_[i];
    if (b == nullptr || !b->IsActiveAndEnabled()) continue;
    if (!b->started_) {
      b->started_ = true;
      b->Start();
      // Start may have destroyed or disabled b; a destroyed one keeps its memory until EndFrame.
      if (behaviours_[i] == nullptr || !b->IsActiveAndEnabled()) continue;
    }
    b->Update();
  }
}

void World::RunFixedSteps() {
  fixed_accumulator_ += time_.GameDelta();
  // Guard against a spiral: a long frame runs at most ten steps.
  int budget = 10;
  // The tolerance lets a step run when rounding leaves the sum just short. With steps of 0.02, a
  // delta of 0.05 runs two and carries 0.01 over.
  while (fixed_accumulator_ + 1e-9 >= Time::kFixedStep && budget-- > 0) {
    fixed_accumulator_ -= Time::kFixedStep;
    const size_t n = behaviours_.size();
    for (size_t i = 0; i < n; ++i) {
      Behaviour* b = behaviours_[i];
      if (b != nullptr && b->started_ && b->IsActiveAndEnabled()) b->FixedUpdate();
    }
  }
  // The budget falls below zero only when an eleventh step was due; the time left is then dropped,
  // not carried over.
  if (budget < 0) fixed_accumulator_ = 0;
}

void World::EndFrame() {
  if (!has_destroyed_) return;
  has_destroyed_ = false;
  root_->SweepDestroyed();
  std::erase(behaviours_, nullptr);
}

void World::NotifyPause(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  const size_t n = behaviours_.size();
  for (size_t i = 0; i < n; ++i) {
    // Only liveness is checked, so inactive, disabled and not yet started behaviours are told too.
    if (Behaviour* b = behaviours_[i]; b != nullptr && b->IsAlive()) b->OnApplicationPause(paused);
  }
}

void World::Register(Behaviour* b) {
  behaviours_.push_back(b);
}

void World::Unregister(Behaviour* b) {
  for (auto& p : behaviours_) {
    if (p == b) {
      p = nullptr;
      has_destroyed_ = true;
    }
  }
}

// ---- Behaviour ---------------------------------------------------------------------------

Behaviour::~Behaviour() {
  if (World* w = GetWorld()) w->Unregister(this);
}

void Behaviour::OnAttach() {
  // Registered before Awake, so a behaviour destroyed inside its own Awake has a slot to clear.
  GetWorld()->Register(this);
  Awake();
}

void Behaviour::OnDetach() {
  if (World* w = GetWorld()) {
    // A destroyed behaviour has had its sequences stopped already and has no id left.
    if (IsAlive()) w->scheduler_.StopAllOwnedBy(Id());
    w->Unregister(this);
  }
}

SequenceHandle Behaviour::StartSequence(Sequence seq) {
  if (!IsAlive()) return {};
  return GetWorld()->GetScheduler().Start(std::move(seq), Id());
}

void Behaviour::StopSequence(SequenceHandle h) {
  GetWorld()->GetScheduler().Stop(h);
}

void Behaviour::StopAllSequences() {
  GetWorld()->GetScheduler().StopAllOwnedBy(Id());
}

bool Behaviour::IsSequenceRunning(SequenceHandle h) const {
  return GetWorld()->GetScheduler().IsRunning(h);
}

const Time& Behaviour::GetTime() const {
  return GetWorld()->GetTime();
}

}  // namespace engine
