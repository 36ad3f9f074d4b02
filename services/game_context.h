#pragma once
// The game context: the one owner of everything that lives for a whole run.
//
//   Registrations  the run-long behaviours (screen manager, sync, ad scheduler, ...) and the
//                  services they implement, found by type. `X::Instance()` reads from here.
//   State blocks   the run-long data of the shared services (store, clocks, catalogue cache,
//                  opener, ...), each a plain struct owned here and made on first use.
//   Reset          puts all of it back as at process start: a test builds and tears down a
//                  whole game as often as it likes in one process.
//
// A registration belongs to its object: it ends in the object's destructor, so it can never
// outlive the object, whether the node was destroyed through the scene or deleted with its
// world.

#include <memory>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace services {

class GameContext {
 public:
  GameContext() = default;
  GameContext(const GameContext&) = delete;
  GameContext& operator=(const GameContext&) = delete;

  // The registered object of type T (a class or an interface it implements), or null.
  template <class T>
  T* Find() const {
    auto it = registered_.find(std::type_index(typeid(T)));
    return it == registered_.end() ? nullptr : static_cast<T*>(it->second);
  }

  // The context's own block of type T, made with its defaults on first use.
  template <class T>
  T& State() {
    auto& slot = states_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_unique<Holder<T>>();
    return static_cast<Holder<T>*>(slot.get())->value;
  }

  // Every registration and every state block dropped.
  void Reset() {
    registered_.clear();
    states_.clear();
  }

 private:
  template <class T>
  friend class Registration;

  struct AnyHolder {
    virtual ~AnyHolder() = default;
  };
  template <class T>
  struct Holder : AnyHolder {
    T value{};
  };

  std::unordered_map<std::type_index, void*> registered_;
  std::unordered_map<std::type_index, std::unique_ptr<AnyHolder>> states_;
};

// The process's one context.
GameContext& Context();

// Tests: everything back as at process start.
inline void ResetContext() {
  Context().Reset();
}

// Shorthands for the common reads.
template <class T>
T* Find() {
  return Context().Find<T>();
}
template <class T>
T& State() {
  return Context().State<T>();
}

// One object's registration under type T; a member of the object, so it ends with it.
template <class T>
class Registration {
 public:
  Registration() = default;
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { Release(); }

  // Registers `self` when nothing else is (the first one of a kind stays, as behaviours that
  // wake up second are copies), or always with `replace`.
  void Claim(T* self, bool replace = false) {
    auto& slot = Context().registered_[std::type_index(typeid(T))];
    if (slot != nullptr && slot != self && !replace) return;
    slot = self;
    self_ = self;
  }
  // Ends the registration if it is still this object's.
  void Release() {
    if (self_ == nullptr) return;
    auto& reg = Context().registered_;
    auto it = reg.find(std::type_index(typeid(T)));
    if (it != reg.end() && it->second == self_) reg.erase(it);
    self_ = nullptr;
  }
  bool Held() const { return self_ != nullptr && Find<T>() == self_; }

 private:
  T* self_ = nullptr;
};

}  // namespace services
