/*
 * Slots are recycled through a free list, and bumping a slot's generation on release makes ids
 * handed out earlier stop resolving.
 */
#include "engine/core/object.h"

namespace engine {

ObjectId ObjectRegistry::Register(Object* object) {
  uint32_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    index = static_cast<uint32_t>(slots_.size());
    slots_.push_back({});
  }
  slots_[index].object = object;
  ++live_;
  return {index, slots_[index].generation};
}

void ObjectRegistry::Unregister(ObjectId id) {
  if (id.index >= slots_.size()) return;
  Slot& s = slots_[id.index];
  // A stale id, as from a second Unregister, must not free the slot again or evict its new
  // occupant.
  if (s.generation != id.generation) return;
  s.object = nullptr;
  // Skip 0 on wrap-around: generation 0 means "no object".
  if (++s.generation == 0) s.generation = 1;
  free_.push_back(id.index);
  --live_;
}

}  // namespace engine
