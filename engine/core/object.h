#pragma once
// Generation-checked object ids. Anything that may be destroyed while others still refer to
// it (nodes, components) registers here; a Handle to it reads as empty from the moment it is
// destroyed, even though its memory lives on until the end of the frame.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

struct ObjectId {
  uint32_t index = 0;
  uint32_t generation = 0;  // 0 never names a live object
  constexpr bool operator==(const ObjectId&) const = default;
  constexpr bool Valid() const { return generation != 0; }
};

class Object;

class ObjectRegistry {
 public:
  ObjectId Register(Object* object);
  void Unregister(ObjectId id);
  Object* Resolve(ObjectId id) const {
    if (id.index >= slots_.size()) return nullptr;
    const Slot& s = slots_[id.index];
    return s.generation == id.generation ? s.object : nullptr;
  }
  size_t LiveCount() const { return live_; }

 private:
  struct Slot {
    Object* object = nullptr;
    uint32_t generation = 1;
  };
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_;
  size_t live_ = 0;
};

class Object {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() { ReleaseId(); }

  ObjectId Id() const { return id_; }
  ObjectRegistry* Registry() const { return registry_; }
  bool IsAlive() const { return id_.Valid(); }

 protected:
  void AssignId(ObjectRegistry* registry) {
    registry_ = registry;
    id_ = registry->Register(this);
  }
  // After this the object is "destroyed" for every handle, though still in memory.
  void ReleaseId() {
    if (registry_ != nullptr && id_.Valid()) registry_->Unregister(id_);
    id_ = {};
  }

 private:
  ObjectRegistry* registry_ = nullptr;
  ObjectId id_;
};

template <class T>
class Handle {
 public:
  Handle() = default;
  Handle(const T* object) {  // NOLINT(google-explicit-constructor): handles stand in for pointers
    if (object != nullptr && object->IsAlive()) {
      registry_ = object->Registry();
      id_ = object->Id();
    }
  }

  T* Get() const {
    if (registry_ == nullptr) return nullptr;
    return static_cast<T*>(registry_->Resolve(id_));
  }
  T* operator->() const { return Get(); }
  T& operator*() const { return *Get(); }
  explicit operator bool() const { return Get() != nullptr; }
  // A handle passes for the pointer it stands for: empty once the object is destroyed.
  operator T*() const { return Get(); }  // NOLINT(google-explicit-constructor)
  bool operator==(std::nullptr_t) const { return Get() == nullptr; }
  bool operator==(const Handle& o) const { return id_ == o.id_ && registry_ == o.registry_; }
  ObjectId Id() const { return id_; }
  void Reset() { *this = Handle(); }

 private:
  ObjectRegistry* registry_ = nullptr;
  ObjectId id_;
};

}  // namespace engine
