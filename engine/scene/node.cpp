/*
 * Keeps the scene tree and works out where nodes lie on the canvas. A node owns its children and
 * components, and moving it hands its unique_ptr from one parent's list to another's. Destruction
 * has two steps: MarkDestroyed takes a subtree out of use at once, and SweepDestroyed frees the
 * memory later. Layout is computed on demand and not cached: RectSize feeds LocalRect, the
 * parent's LocalRect feeds LocalTransform, and CanvasTransform chains those up to the root.
 */
#include "engine/scene/node.h"

#include <algorithm>

#include "engine/scene/world.h"

namespace engine {

World* Component::GetWorld() const {
  return node_ != nullptr ? node_->GetWorld() : nullptr;
}

bool Component::IsActiveAndEnabled() const {
  return enabled_ && IsAlive() && node_ != nullptr && node_->ActiveInHierarchy();
}

Node::Node(World* world, std::string name) : world_(world), name_(std::move(name)) {
  AssignId(&world->Registry());
}

Node::~Node() {
  // Children first, so nothing below outlives its parent's components.
  children_.clear();
  // OnDetach runs for the whole list before the first component is freed, so a component can still
  // reach its neighbours there.
  for (auto& c : components_) c->OnDetach();
  components_.clear();
}

Node* Node::AddChild(std::string name) {
  auto child = std::make_unique<Node>(world_, std::move(name));
  child->parent_ = this;
  Node* raw = child.get();
  children_.push_back(std::move(child));
  return raw;
}

Node* Node::Find(std::string_view path) const {
  const Node* cur = this;
  while (!path.empty() && cur != nullptr) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    const Node* next = nullptr;
    for (const auto& c : cur->children_) {
      // The first live match at each level is final; a later sibling of the same name is not
      // tried. An empty path gives this node itself.
      if (!c->destroyed_ && c->name_ == part) {
        next = c.get();
        break;
      }
    }
    cur = next;
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
  }
  return const_cast<Node*>(cur);
}

void Node::SetParent(Node* parent, bool keep_world) {
  if (parent == nullptr || parent == parent_ || parent_ == nullptr) return;
  for (const Node* p = parent; p != nullptr; p = p->parent_) {
    if (p == this) return;  // would make a cycle
  }
  // Read before the move, since afterwards the parent chain gives a different answer.
  Vec2 canvas = keep_world ? CanvasPosition() : Vec2{};
  auto& siblings = parent_->children_;
  auto it = std::find_if(siblings.begin(), siblings.end(),
                         [this](const auto& c) { return c.get() == this; });
  std::unique_ptr<Node> self = std::move(*it);
  siblings.erase(it);
  parent_ = parent;
  parent->children_.push_back(std::move(self));
  if (keep_world) SetCanvasPosition(canvas);
}

int Node::SiblingIndex() const {
  if (parent_ == nullptr) return 0;
  const auto& s = parent_->children_;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i].get() == this) return static_cast<int>(i);
  }
  return 0;
}

void Node::SetSiblingIndex(int index) {
  if (parent_ == nullptr) return;
  auto& s = parent_->children_;
  int from = SiblingIndex();
  // With four siblings, moving index 1 to 1 << 30 clamps to 3; the erase leaves three, and
  // inserting at 3 puts the node last.
  int to = std::clamp(index, 0, static_cast<int>(s.size()) - 1);
  if (from == to) return;
  std::unique_ptr<Node> self = std::move(s[static_cast<size_t>(from)]);
  s.erase(s.begin() + from);
  s.insert(s.begin() + to, std::move(self));
}

bool Node::ActiveInHierarchy() const {
  for (const Node* n = this; n != nullptr; n = n->parent_) {
    if (!n->active_ || n->destroyed_) return false;
  }
  return true;
}

void Node::Attach(std::unique_ptr<Component> c) {
  Component* raw = c.get();
  // Node and id are set before OnAttach, because Behaviour::OnAttach reaches the world through the
  // node and runs Awake, which may start sequences under that id.
  raw->node_ = this;
  raw->AssignId(&world_->Registry());
  components_.push_back(std::move(c));
  raw->OnAttach();
}

void Node::MarkDestroyed() {
  if (destroyed_) return;
  // Set before the recursion, so a repeated call for this node returns at once.
  destroyed_ = true;
  for (auto& c : children_) c->MarkDestroyed();
  for (auto& c : components_) world_->DestroyComponentNow(c.get());
  ReleaseId();
}

void Node::SweepDestroyed() {
  std::erase_if(children_, [](const auto& c) { return c->destroyed_; });
  std::erase_if(components_, [](const auto& c) {
    if (c->IsAlive()) return false;
    c->OnDetach();
    return true;
  });
  for (auto& c : children_) c->SweepDestroyed();
}

Vec2 Node::RectSize() const {
  if (parent_ == nullptr) return size;
  Vec2 ps = parent_->RectSize();
  // In a parent 1080 wide, anchors 0 and 1 with size.x = -40 give 1040; with both anchors at 0.5
  // the span is 0 and size.x counts alone.
  return Mul(anchor_max - anchor_min, ps) + size;
}

Rect Node::LocalRect() const {
  Vec2 s = RectSize();
  return {-s.x * pivot.x, -s.y * pivot.y, s.x, s.y};
}

Affine Node::LocalTransform() const {
  if (parent_ == nullptr) return Affine::Trs(position, rotation, scale);
  Rect pr = parent_->LocalRect();
  Vec2 psize{pr.w, pr.h};
  Vec2 amin = Vec2{pr.x, pr.y} + Mul(anchor_min, psize);
  Vec2 amax = Vec2{pr.x, pr.y} + Mul(anchor_max, psize);
  // The pivot picks the point between the two anchors. In a 1080x1920 parent with a centred pivot,
  // both anchors at {0, 1} give {-540, 960}, the top left corner.
  Vec2 ref = amin + Mul(amax - amin, pivot);
  return Affine::Trs(ref + position, rotation, scale);
}

Affine Node::CanvasTransform() const {
  Affine m = LocalTransform();
  for (const Node* p = parent_; p != nullptr; p = p->parent_) m = p->LocalTransform() * m;
  return m;
}

void Node::SetCanvasPosition(Vec2 p) {
  if (parent_ == nullptr) {
    position = p;
    return;
  }
  // Solve for `position` so that the pivot lands on p in canvas space.
  Vec2 in_parent = parent_->CanvasTransform().Inverse().Apply(p);
  // The origin of a node's own space is its pivot, so this is where the pivot lies in the parent
  // now. Adding only the difference leaves anchors, rotation and scale alone.
  Vec2 current = LocalTransform().Apply({0, 0});
  position += in_parent - current;
}

bool Node::ContainsCanvasPoint(Vec2 p) const {
  Vec2 local = CanvasTransform().Inverse().Apply(p);
  return LocalRect().Contains(local);
}

}  // namespace engine
