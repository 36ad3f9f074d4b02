#pragma once
// The scene tree. Nodes are owned by their parent; components by their node. Sibling order is
// drawing order: later siblings draw on top. Coordinates are canvas units with y growing
// upwards; a node's rectangle follows anchors, pivot, position and size like a UI layout.

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/core/math.h"
#include "engine/core/object.h"

namespace engine {

class World;
class Node;

class Component : public Object {
 public:
  ~Component() override = default;
  Node* GetNode() const { return node_; }
  World* GetWorld() const;
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  // Enabled and on an active node whose ancestors are all active.
  bool IsActiveAndEnabled() const;

 protected:
  friend class Node;
  friend class World;
  virtual void OnAttach() {}
  virtual void OnDetach() {}

 private:
  Node* node_ = nullptr;
  bool enabled_ = true;
};

class Node final : public Object {
 public:
  Node(World* world, std::string name);
  ~Node() override;

  World* GetWorld() const { return world_; }
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  const std::string& Tag() const { return tag_; }
  void SetTag(std::string tag) { tag_ = std::move(tag); }

  // ---- Hierarchy
  Node* Parent() const { return parent_; }
  Node* AddChild(std::string name);
  size_t ChildCount() const { return children_.size(); }
  Node* Child(size_t i) const { return children_[i].get(); }
  // "a/b/c" below this node, skipping destroyed nodes.
  Node* Find(std::string_view path) const;
  // Moves this node under `parent` (last sibling). With keep_world the on-screen place stays.
  void SetParent(Node* parent, bool keep_world = false);
  int SiblingIndex() const;
  void SetSiblingIndex(int index);
  void SetAsFirstSibling() { SetSiblingIndex(0); }
  void SetAsLastSibling() { SetSiblingIndex(1 << 30); }
  bool IsDestroyed() const { return destroyed_; }

  // ---- Activity
  bool ActiveSelf() const { return active_; }
  bool ActiveInHierarchy() const;
  void SetActive(bool active) { active_ = active; }

  // ---- Components
  template <class T, class... Args>
  T* AddComponent(Args&&... args) {
    static_assert(std::is_base_of_v<Component, T>);
    auto c = std::make_unique<T>(std::forward<Args>(args)...);
    T* raw = c.get();
    Attach(std::move(c));
    return raw;
  }
  template <class T>
  T* GetComponent() const {
    for (const auto& c : components_) {
      if (!c->IsAlive()) continue;
      if (auto* t = dynamic_cast<T*>(c.get())) return t;
    }
    return nullptr;
  }
  template <class T>
  T* GetComponentInParent() const {
    for (const Node* n = this; n != nullptr; n = n->parent_) {
      if (T* t = n->GetComponent<T>()) return t;
    }
    return nullptr;
  }
  size_t ComponentCount() const { return components_.size(); }
  Component* ComponentAt(size_t i) const { return components_[i].get(); }

  // ---- Layout (canvas units)
  Vec2 anchor_min{0.5f, 0.5f};
  Vec2 anchor_max{0.5f, 0.5f};
  Vec2 pivot{0.5f, 0.5f};
  Vec2 position;        // of the pivot, from the anchors' reference point
  Vec2 size{100, 100};  // added to the anchors' span; the whole size when anchors meet
  Vec2 scale{1, 1};
  float rotation = 0;  // degrees, counter-clockwise
  float alpha = 1;     // multiplies into everything drawn in this subtree

  // Stretch to fill the parent.
  void Fill() {
    anchor_min = {0, 0};
    anchor_max = {1, 1};
    size = {0, 0};
    position = {0, 0};
  }
  // Size of this node's rectangle given its parent's.
  Vec2 RectSize() const;
  // This node's rectangle in its own space (origin at the pivot).
  Rect LocalRect() const;
  // Own space -> parent space.
  Affine LocalTransform() const;
  // Own space -> canvas space (canvas centre is the origin).
  Affine CanvasTransform() const;
  Vec2 CanvasPosition() const { return CanvasTransform().Apply({0, 0}); }
  // Places the pivot at a canvas point, whatever the parents' transforms.
  void SetCanvasPosition(Vec2 p);
  // Whether a canvas point falls inside this node's (possibly rotated) rectangle.
  bool ContainsCanvasPoint(Vec2 p) const;

 private:
  friend class World;
  void Attach(std::unique_ptr<Component> c);
  void MarkDestroyed();
  void SweepDestroyed();

  World* world_;
  std::string name_;
  std::string tag_;
  Node* parent_ = nullptr;
  std::vector<std::unique_ptr<Node>> children_;
  std::vector<std::unique_ptr<Component>> components_;
  bool active_ = true;
  bool destroyed_ = false;
};

}  // namespace engine
