#pragma once
// The world: the scene tree, its behaviours and sequences, the clocks and the services a
// behaviour may reach (resources, audio, store, HTTP...). One frame is run by Engine (see
// engine/app/engine.h); the phases here are its steps.

#include <string_view>
#include <vector>

#include "engine/core/object.h"
#include "engine/core/sequence.h"
#include "engine/core/time.h"
#include "engine/scene/input.h"
#include "engine/scene/node.h"

namespace engine {

class Behaviour;
class Resources;
class AudioSystem;
class KeyValueStore;
class HttpClient;
class Settings;
class MainThreadDispatcher;
class EventSystem;

// What the platform tells the game about the screen.
struct ScreenInfo {
  int width_px = 540;
  int height_px = 960;
  float dpi = 160;
  // Safe area in window pixels (left, bottom, width, height), y from the bottom.
  Rect safe_area{0, 0, 540, 960};
};

// Makes the pictures of something about to be shown ahead of need, off the main thread, so its
// first frame does not wait for them (the drawing side implements it).
class PicturePreparer {
 public:
  virtual ~PicturePreparer() = default;
  // The pictures under `node`, shown or not, at the sizes they would be drawn at now.
  virtual void Prepare(const Node* node) = 0;
  // Whether what Prepare(node) asked for is made (or could not be).
  virtual bool Prepared(const Node* node) const = 0;
};

struct Services {
  Resources* resources = nullptr;
  AudioSystem* audio = nullptr;
  KeyValueStore* store = nullptr;
  HttpClient* http = nullptr;
  Settings* settings = nullptr;
  MainThreadDispatcher* dispatcher = nullptr;
  PicturePreparer* pictures = nullptr;  // none when nothing is drawn
};

class World {
 public:
  static constexpr Vec2 kCanvasSize{1080, 1920};
  static constexpr float kCanvasUnitsPerWorldUnit = 100;

  explicit World(ClockSource* clock);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  Node* Root() const { return root_.get(); }
  Time& GetTime() { return time_; }
  const Time& GetTime() const { return time_; }
  Scheduler& GetScheduler() { return scheduler_; }
  ObjectRegistry& Registry() { return registry_; }
  Input& GetInput() { return input_; }
  const Input& GetInput() const { return input_; }
  EventSystem& Events() { return *events_; }
  Services& GetServices() { return services_; }
  ScreenInfo& Screen() { return screen_; }
  const ScreenInfo& Screen() const { return screen_; }

  // Marks a node (with its subtree) or a component destroyed now; memory goes at frame end.
  void Destroy(Node* node);
  void Destroy(Component* component);

  // Window pixels <-> canvas units (letterboxed fit of the 1080x1920 canvas).
  float CanvasScale() const;  // pixels per canvas unit
  Vec2 PixelsToCanvas(Vec2 px) const;
  Vec2 CanvasToPixels(Vec2 canvas) const;

  // Topmost active node carrying `tag` under a window-pixel point (drawing order decides).
  Node* HitTest(Vec2 pixels, std::string_view tag) const;

  // ---- Frame phases, in the order Engine runs them
  void BeginFrame();     // clocks and input
  void RunUpdate();      // Start (first time) and Update of every live behaviour
  void RunFixedSteps();  // FixedUpdate as many 0.02 s steps as game time has passed
  void RunSequences() { scheduler_.Tick(); }
  void EndFrame();  // frees what was destroyed
  void NotifyPause(bool paused);
  bool Paused() const { return paused_; }

  size_t BehaviourCount() const { return behaviours_.size(); }

 private:
  friend class Node;
  friend class Behaviour;
  void Register(Behaviour* b);
  void Unregister(Behaviour* b);
  void DestroyComponentNow(Component* c);

  ClockSource* clock_;
  Time time_;
  ObjectRegistry registry_;
  Scheduler scheduler_;
  Input input_;
  std::unique_ptr<EventSystem> events_;
  Services services_;
  ScreenInfo screen_;
  std::unique_ptr<Node> root_;
  std::vector<Behaviour*> behaviours_;  // null where one was destroyed; compacted at frame end
  bool has_destroyed_ = false;
  double fixed_accumulator_ = 0;
  bool paused_ = false;
};

// A component with a life: Awake when added, Start before its first Update, then Update,
// FixedUpdate and pause notifications while it is active and enabled.
class Behaviour : public Component {
 public:
  ~Behaviour() override;

  virtual void Awake() {}
  virtual void Start() {}
  virtual void Update() {}
  virtual void FixedUpdate() {}
  virtual void OnApplicationPause(bool /*paused*/) {}
  virtual void OnDestroy() {}

  // Sequences end with their owner: destroying the behaviour stops them.
  SequenceHandle StartSequence(Sequence seq);
  void StopSequence(SequenceHandle h);
  void StopAllSequences();
  bool IsSequenceRunning(SequenceHandle h) const;

  const Time& GetTime() const;

 protected:
  void OnAttach() override;
  void OnDetach() override;

 private:
  friend class World;
  bool started_ = false;
};

}  // namespace engine
