#pragma once
// Tweened clips. An Animator plays, per integer parameter ("STATE", "POPUP"...), the clip that
// belongs to the parameter's current value. A SkeletonPlayer plays named animations on
// numbered tracks over a rig of child nodes ("bones"), looping or once.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/math.h"
#include "engine/scene/world.h"
#include "engine/ui/image.h"

namespace engine {

enum class TweenProperty : uint8_t {
  PositionX,
  PositionY,
  Scale,
  ScaleX,
  ScaleY,
  Rotation,
  Alpha,
  ColorAlpha,
  Picture,
  Active,
  FillAmount,
};

struct Keyframe {
  float time = 0;
  float value = 0;
  Ease ease = Ease::Linear;  // of the segment that ends at this key
};

struct Track {
  std::string target;  // path below the animated node; empty for the node itself
  TweenProperty property = TweenProperty::Scale;
  std::vector<Keyframe> keys;  // sorted by time
};

struct Clip {
  std::string name;
  float length = 0;
  bool loop = false;
  std::vector<Track> tracks;
  std::vector<PictureId> pictures;  // Picture keys index into this list

  // Convenience builders, so clips read like the motion they describe.
  Clip& Add(TweenProperty p, std::vector<Keyframe> keys, std::string target = {});
};

// Value of a track at time t (clamped to its keys).
float SampleTrack(const Track& track, float t);

// Plays clips on a node and resolves their targets once per start.
class ClipPlayback {
 public:
  void Start(const Clip* clip, Node* root, bool loop);
  // Advances and applies; returns true the frame a non-looping clip reaches its end.
  bool Advance(float dt);
  void ApplyAt(float t);
  const Clip* GetClip() const { return clip_; }
  float Elapsed() const { return time_; }
  bool Finished() const { return finished_; }

 private:
  const Clip* clip_ = nullptr;
  std::vector<Handle<Node>> targets_;
  float time_ = 0;
  bool loop_ = false;
  bool finished_ = false;
};

class Animator : public Behaviour {
 public:
  // Pop-ups and menus animate on real time, so they still move while the game is paused.
  bool use_real_time = true;
  // Hiding and showing the node plays its current clips again from the start.
  bool restart_on_show = true;

  void AddState(std::string param, int value, Clip clip);
  // Starts the value's clip when the value changes (a value without a clip holds the pose).
  void SetInteger(std::string_view param, int value);
  int GetInteger(std::string_view param) const;
  // Length of the clip that plays for this value; 0 if none.
  float ClipLength(std::string_view param, int value) const;
  bool IsPlaying(std::string_view param) const;

  void Update() override;

 private:
  struct Layer {
    std::map<int, Clip> clips;
    int value = 0;
    bool has_value = false;
    ClipPlayback playback;
  };
  std::map<std::string, Layer, std::less<>> layers_;
  uint64_t last_frame_ = 0;
};

class SkeletonPlayer : public Behaviour {
 public:
  bool use_real_time = false;
  float time_scale = 1;

  void AddAnimation(Clip clip);  // by clip.name
  bool HasAnimation(std::string_view name) const;
  // Replaces what the track plays now; false if there is no such animation.
  bool SetAnimation(int track, std::string_view name, bool loop);
  // Plays after what the track plays now ends (after `delay` more seconds).
  bool QueueAnimation(int track, std::string_view name, bool loop, float delay = 0);
  void ClearTrack(int track);
  void ClearTracks();
  // Name of what the track plays, empty when idle.
  std::string_view CurrentAnimation(int track) const;
  // Called when a non-looping animation ends (track, name).
  std::function<void(int, std::string_view)> on_complete;

  void Update() override;

 private:
  struct Queued {
    const Clip* clip;
    bool loop;
    float delay;
  };
  struct TrackState {
    ClipPlayback playback;
    bool active = false;
    std::vector<Queued> queue;
    float wait = 0;
  };
  TrackState& TrackAt(int track);
  std::map<std::string, Clip, std::less<>> animations_;
  std::map<int, TrackState> tracks_;
};

}  // namespace engine
