/*
 * Finds the UI node under the pointer and turns presses into clicks or scroll drags. Process reads
 * the frame's input in the order press, move, release, so a press and release within one frame
 * still click. A press marks a button and remembers a scroll view as drag candidate; passing the
 * drag threshold drops the button and hands the pointer to the scroll view. The targets are kept
 * as handles between frames and looked up again before use.
 */
#include "engine/ui/button.h"

#include "engine/scene/world.h"
#include "engine/ui/image.h"
#include "engine/ui/layout.h"

namespace engine {

void Button::Click() {
  if (!interactable || !IsActiveAndEnabled()) return;
  // A listener may rebuild the list (a pop-up re-wiring itself): run a copy.
  auto listeners = listeners_;
  for (auto& f : listeners) f();
}

namespace {
// Visits a node before its children and siblings in order, and each hit replaces the last, so the
// final one is topmost. An inactive node hides its whole subtree, while a node without a hit still
// has its children tested.
void UiWalk(const Node* n, Vec2 canvas, const Node*& best) {
  if (!n->ActiveSelf() || n->IsDestroyed()) return;
  for (size_t i = 0; i < n->ComponentCount(); ++i) {
    auto* g = dynamic_cast<const Graphic*>(n->ComponentAt(i));
    if (g != nullptr && g->raycast_target && g->IsAlive() && g->Enabled() &&
        n->ContainsCanvasPoint(canvas)) {
      best = n;
      break;
    }
  }
  for (size_t i = 0; i < n->ChildCount(); ++i) UiWalk(n->Child(i), canvas, best);
}

void SetPressedLook(Button* b, bool pressed, Vec2& base_scale) {
  Node* n = b->GetNode();
  if (b->transition == Button::Transition::Scale) {
    // The scale at press time is saved and put back on release. Tint keeps no copy: it multiplies,
    // then divides, so red 0.5 with tint 0.8 becomes 0.4 and then 0.5 again. Alpha stays as it is.
    if (pressed) {
      base_scale = n->scale;
      n->scale = n->scale * b->pressed_scale;
    } else {
      n->scale = base_scale;
    }
  } else if (b->transition == Button::Transition::Tint) {
    if (auto* g = n->GetComponent<Graphic>()) {
      Color tint = b->pressed_tint;
      g->color =
          pressed
              ? Color{g->color.r * tint.r, g->color.g * tint.g, g->color.b * tint.b, g->color.a}
              : Color{g->color.r / tint.r, g->color.g / tint.g, g->color.b / tint.b, g->color.a};
    }
  }
}
}  // namespace

Node* EventSystem::RaycastUi(World& world, Vec2 pixels) const {
  const Node* best = nullptr;
  UiWalk(world.Root(), world.PixelsToCanvas(pixels), best);
  return const_cast<Node*>(best);
}

void EventSystem::Process(World& world) {
  const Input& in = world.GetInput();
  over_ui_ = false;

  auto release_button = [this] {
    // Only a button still marked pressed gets its look restored, so calling this twice does not
    // undo a tint twice.
    if (Button* b = pressed_.Get(); b != nullptr && b->pressed_) {
      b->pressed_ = false;
      SetPressedLook(b, false, b->base_scale_);
    }
    pressed_.Reset();
  };

  if (in.PointerDown()) {
    release_button();
    dragging_.Reset();
    dragged_ = false;
    Node* hit = RaycastUi(world, in.PressPixels());
    Button* button = hit != nullptr ? hit->GetComponentInParent<Button>() : nullptr;
    ScrollView* scroll = hit != nullptr ? hit->GetComponentInParent<ScrollView>() : nullptr;
    if (button != nullptr && button->interactable && button->IsActiveAndEnabled()) {
      pressed_ = button;
      button->pressed_ = true;
      SetPressedLook(button, true, button->base_scale_);
    }
    drag_candidate_ = scroll;
    // Set only in the frame of the press. A button that is not interactable still counts, but a
    // plain graphic outside buttons and scroll views does not.
    over_ui_ = hit != nullptr && (button != nullptr || scroll != nullptr);
  }

  if (in.PointerHeld() || in.PointerUp()) {
    if (!dragging_ && drag_candidate_ &&
        Distance(in.PointerPixels(), in.PressPixels()) > kDragThresholdPx) {
      dragging_ = drag_candidate_;
      dragged_ = true;
      release_button();  // a drag is not a click
      // Starts from the press point, so the travel that crossed the threshold also moves the
      // content.
      dragging_->BeginDrag(world.PixelsToCanvas(in.PressPixels()));
    }
    if (ScrollView* s = dragging_.Get()) s->Drag(world.PixelsToCanvas(in.PointerPixels()));
  }

  if (in.PointerUp()) {
    if (ScrollView* s = dragging_.Get()) s->EndDrag();
    if (Button* b = pressed_.Get(); b != nullptr && !dragged_) {
      Node* hit = RaycastUi(world, in.PointerPixels());
      Button* under = hit != nullptr ? hit->GetComponentInParent<Button>() : nullptr;
      // The normal look returns before the listeners run. The click needs the release over the
      // same button, so sliding off cancels it.
      release_button();
      if (under == b) b->Click();
    }
    release_button();
    dragging_.Reset();
    drag_candidate_.Reset();
  }
}

}  // namespace engine
