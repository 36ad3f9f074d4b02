/*
 * Flies small picture items along an arc to a target node and reports their landing through
 * callbacks. Collect starts InitiateObject, which takes items from a pool one after another, shows
 * each at the start point and launches a separate CollectionAnimation for it. That flight moves
 * the item with Arc, then hides it, which is what puts it back in the pool. flying_ goes up when
 * an item appears and down when it lands.
 */
#include "board/animation_curve.h"

#include <algorithm>

#include "engine/ui/animator.h"

namespace board {

using namespace engine;

void AnimationCurve::Awake() {
  registration_.Claim(this);
}

AnimationCurve::~AnimationCurve() {
  registration_.Release();
}

void AnimationCurve::OnDestroy() {
  registration_.Release();
}

// A hidden item counts as free, so the caller must activate the returned node before asking again
// or it may get the same one. The pool grows only when no item is free. Returns null when a new
// item is needed but the template or container is missing.
Node* AnimationCurve::TakeItem() {
  for (auto& h : collEcteObject) {
    if (Node* n = h.Get(); n != nullptr && !n->ActiveSelf()) return n;
  }
  if (!itemTemplate || itemContainer == nullptr) return nullptr;
  Node* n = itemTemplate(itemContainer);
  collEcteObject.emplace_back(n);
  return n;
}

// The cap applies to the callbacks too: a Count of 20 flies 15 items, so on_collect runs at most
// 15 times. With a Count of zero nothing flies and no callback runs.
void AnimationCurve::Collect(int Count, PictureId sprite, Vec2 from, Node* dest,
                             BoolCallback on_start, bool is_last, BoolCallback on_complete,
                             std::function<void()> on_collect) {
  StartSequence(InitiateObject(std::min(Count, kMaxItems), sprite, from, dest, std::move(on_start),
                               is_last, std::move(on_complete), std::move(on_collect)));
}

Sequence AnimationCurve::InitiateObject(int count, PictureId sprite, Vec2 from, Handle<Node> dest,
                                        BoolCallback on_start, bool is_last,
                                        BoolCallback on_complete,
                                        std::function<void()> on_collect) {
  for (int i = 0; i < count; ++i) {
    Node* item = TakeItem();
    if (item == nullptr) co_return;
    item->SetActive(true);
    item->SetAsLastSibling();
    Node* child = item->ChildCount() > 0 ? item->Child(0) : item;
    if (auto* img = child->GetComponent<Image>()) img->picture = sprite;
    item->SetCanvasPosition(from);
    auto* anim = child->GetComponent<Animator>();
    if (anim != nullptr) anim->SetInteger("STATE", 3);
    ++flying_;
    // Each item rests here before leaving, and the next appears a frame after it has left. Three
    // items therefore start at about 0.5, 1.0 and 1.5 seconds, and with flights of 0.6 seconds
    // neighbours overlap briefly.
    co_await WaitSeconds(0.5);
    // Only the last item of the last block ends the match; every item counts on arrival.
    bool last_item = is_last && i == count - 1;
    StartSequence(CollectionAnimation(item, item->CanvasPosition(), dest, on_start, last_item,
                                      last_item ? on_complete : BoolCallback{}, on_collect));
    co_await NextFrame();
  }
}

Sequence AnimationCurve::CollectionAnimation(Handle<Node> item, Vec2 from, Handle<Node> dest,
                                             BoolCallback on_start, bool is_last,
                                             BoolCallback on_complete,
                                             std::function<void()> on_collect) {
  // The target point is read once, so a target that moves during the flight is not followed. If
  // the target is gone, the item rises and falls in place.
  Vec2 end = dest ? dest->CanvasPosition() : from;
  if (on_start) on_start(true);
  if (Node* n = item.Get(); n != nullptr && n->ChildCount() > 0) {
    if (auto* anim = n->Child(0)->GetComponent<Animator>()) anim->SetInteger("STATE", 4);
  }
  co_await Arc(item, from, end, kFlightSeconds, 3 * World::kCanvasUnitsPerWorldUnit, curve);
  if (!item) co_return;
  if (Node* n = item.Get()) {
    // A custom height profile need not end at zero, so the item is put exactly on the target
    // before it is hidden.
    n->SetCanvasPosition(end);
    n->SetActive(false);
  }
  --flying_;
  if (on_collect) on_collect();
  NodeFactory& fx = is_last ? lastParticles : smallParticles;
  if (fx && particleParent != nullptr) {
    Node* p = fx(particleParent);
    p->SetCanvasPosition(end);
    p->SetActive(true);
    particleList.emplace_back(p);
  }
  if (is_last) {
    // The completion callback comes after on_collect and a short pause, so the last item is
    // already counted when it runs.
    co_await WaitSeconds(0.1);
    if (on_complete) on_complete(true);
  }
}

Sequence AnimationCurve::Arc(Handle<Node> item, Vec2 from, Vec2 end, double seconds, float lift,
                             std::function<float(float)> profile) {
  // Straight from start to end on game time, lifted by the height profile on the way.
  double t = 0;
  while (t < seconds) {
    co_await NextFrame();
    t += GetTime().GameDelta();
    // The clamp makes the last step land on p = 1 even when a frame overshoots: 0.62 of 0.6
    // seconds still gives 1. Halfway, p = 0.5, the default profile gives 4 * 0.5 * 0.5 = 1, the
    // full lift.
    float p = static_cast<float>(std::clamp(t / seconds, 0.0, 1.0));
    Node* n = item.Get();
    if (n == nullptr) co_return;
    Vec2 pos = Lerp(from, end, p);
    pos.y += lift * std::clamp(profile(p), 0.0f, 1.0f);
    n->SetCanvasPosition(pos);
  }
}

Sequence AnimationCurve::AnimateBetweenPoint(Node* obj, Vec2 start, Node* dest, BoolCallback done) {
  // Either node may be destroyed during the hop, so handles replace the raw pointers before the
  // first wait. If the moving node is gone, done is not called.
  Handle<Node> h = obj;
  Handle<Node> target = dest;
  Vec2 end = target ? target->CanvasPosition() : start;
  co_await Arc(h, start, end, kHopSeconds, World::kCanvasUnitsPerWorldUnit, handCurve);
  if (!h) co_return;
  co_await NextFrame();
  if (done) done(true);
}

void AnimationCurve::DestroyedPreviousObject() {
  for (auto& h : particleList) {
    if (Node* n = h.Get()) GetWorld()->Destroy(n);
  }
  particleList.clear();
}

void AnimationCurve::StopAnimation() {
  // Sequences stop first so that no flight goes on moving an item. Their pending callbacks do not
  // run and they can no longer lower flying_, so it is reset by hand; hiding the items frees them
  // for the pool.
  StopAllSequences();
  for (auto& h : collEcteObject) {
    if (Node* n = h.Get()) n->SetActive(false);
  }
  flying_ = 0;
}

}  // namespace board
