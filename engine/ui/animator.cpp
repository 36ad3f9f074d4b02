/*
 * Samples keyframed tracks and writes the values to nodes, with two players on top. ClipPlayback
 * holds one clip, its time and its resolved targets; Start applies the first pose, and Advance
 * moves time and applies the next. Animator keeps one playback per named parameter and starts a
 * clip when the value changes. SkeletonPlayer keeps one playback per numbered track, plus a queue
 * that it serves while the track is idle. Playbacks point at clips stored in the players' maps,
 * whose elements keep their addresses as others are added.
 */
#include "engine/ui/animator.h"

#include <algorithm>

namespace engine {

Clip& Clip::Add(TweenProperty p, std::vector<Keyframe> keys, std::string target) {
  tracks.push_back({std::move(target), p, std::move(keys)});
  // The length only grows: keys ending at 0.5 added to a clip of length 2 leave it at 2.
  for (const Keyframe& k : tracks.back().keys) length = std::max(length, k.time);
  return *this;
}

float SampleTrack(const Track& track, float t) {
  const auto& k = track.keys;
  if (k.empty()) return 0;
  if (t <= k.front().time) return k.front().value;
  if (t >= k.back().time) return k.back().value;
  // Finds the first segment that ends at or after t. With linear keys 0 at time 0 and 10 at time
  // 2, t = 0.5 gives u = 0.25 and the value 2.5. Two inner keys at the same time make a jump: the
  // earlier one holds at that exact time, the later one starts the next segment.
  for (size_t i = 1; i < k.size(); ++i) {
    if (t <= k[i].time) {
      const Keyframe& a = k[i - 1];
      const Keyframe& b = k[i];
      if (track.property == TweenProperty::Picture || track.property == TweenProperty::Active) {
        return t < b.time ? a.value : b.value;  // stepped, never blended
      }
      float span = b.time - a.time;
      float u = span > 0 ? (t - a.time) / span : 1;
      return Lerp(a.value, b.value, ApplyEase(b.ease, u));
    }
  }
  return k.back().value;
}

namespace {
void ApplyProperty(Node* n, const Clip& clip, TweenProperty p, float v) {
  switch (p) {
    case TweenProperty::PositionX: n->position.x = v; break;
    case TweenProperty::PositionY: n->position.y = v; break;
    case TweenProperty::Scale: n->scale = {v, v}; break;
    case TweenProperty::ScaleX: n->scale.x = v; break;
    case TweenProperty::ScaleY: n->scale.y = v; break;
    case TweenProperty::Rotation: n->rotation = v; break;
    case TweenProperty::Alpha: n->alpha = v; break;
    case TweenProperty::ColorAlpha:
      if (auto* g = n->GetComponent<Graphic>()) g->color.a = v;
      break;
    case TweenProperty::Picture:
      if (auto* img = n->GetComponent<Image>()) {
        // Negative values are raised to 0 and fractions cut off, so 1.9 selects picture 1. An
        // index past the list leaves the current picture in place.
        auto i = static_cast<size_t>(std::max(0.0f, v));
        if (i < clip.pictures.size()) img->picture = clip.pictures[i];
      }
      break;
    case TweenProperty::Active: n->SetActive(v >= 0.5f); break;
    case TweenProperty::FillAmount:
      if (auto* img = n->GetComponent<Image>()) img->fill_amount = v;
      break;
  }
}
}  // namespace

// Keeps the pointer, not a copy, so the clip must outlive the playback. A null clip stops it. The
// loop argument decides here, not the clip's own flag.
void ClipPlayback::Start(const Clip* clip, Node* root, bool loop) {
  clip_ = clip;
  loop_ = loop;
  time_ = 0;
  finished_ = false;
  targets_.clear();
  if (clip_ == nullptr) return;
  for (const Track& t : clip_->tracks) {
    // One entry per track, in the same order, because ApplyAt pairs them by index. Tracks must
    // therefore not be added to a clip while it plays.
    targets_.emplace_back(t.target.empty() ? root : root->Find(t.target));
  }
  ApplyAt(0);
}

void ClipPlayback::ApplyAt(float t) {
  if (clip_ == nullptr) return;
  for (size_t i = 0; i < clip_->tracks.size(); ++i) {
    // A target that was not found or no longer exists is skipped, and the other tracks still play.
    // Where two tracks set the same property of one node, the later one wins.
    if (Node* n = targets_[i].Get()) {
      const Track& tr = clip_->tracks[i];
      ApplyProperty(n, *clip_, tr.property, SampleTrack(tr, t));
    }
  }
}

bool ClipPlayback::Advance(float dt) {
  if (clip_ == nullptr || finished_) return false;
  time_ += dt;
  float len = clip_->length;
  // Time past the end carries over, so the loop keeps its pace: length 1, time 0.9 and a step of
  // 0.3 continue at 0.2. A looping clip of length 0 would never leave the subtraction, so it ends
  // below like a one-shot.
  if (loop_ && len > 0) {
    while (time_ >= len) time_ -= len;
    ApplyAt(time_);
    return false;
  }
  if (time_ >= len) {
    // Lands exactly on the end, so a long frame still shows the last keys.
    time_ = len;
    ApplyAt(len);
    finished_ = true;
    return true;
  }
  ApplyAt(time_);
  return false;
}

// ---- Animator ----------------------------------------------------------------------------

void Animator::AddState(std::string param, int value, Clip clip) {
  layers_[std::move(param)].clips[value] = std::move(clip);
}

void Animator::SetInteger(std::string_view param, int value) {
  auto it = layers_.find(param);
  if (it == layers_.end()) it = layers_.emplace(std::string(param), Layer{}).first;
  Layer& l = it->second;
  // Setting the same value again does not restart its clip. has_value lets a first set to 0
  // through, although value already starts at 0. Add states before setting their value, since a
  // later repeat of that value returns here.
  if (l.has_value && l.value == value) return;
  l.value = value;
  l.has_value = true;
  auto c = l.clips.find(value);
  if (c != l.clips.end()) l.playback.Start(&c->second, GetNode(), c->second.loop);
}

int Animator::GetInteger(std::string_view param) const {
  auto it = layers_.find(param);
  return it == layers_.end() ? 0 : it->second.value;
}

float Animator::ClipLength(std::string_view param, int value) const {
  auto it = layers_.find(param);
  if (it == layers_.end()) return 0;
  auto c = it->second.clips.find(value);
  return c == it->second.clips.end() ? 0 : c->second.length;
}

bool Animator::IsPlaying(std::string_view param) const {
  auto it = layers_.find(param);
  return it != layers_.end() && it->second.playback.GetClip() != nullptr &&
         !it->second.playback.Finished();
}

void Animator::Update() {
  const Time& t = GetTime();
  auto dt = static_cast<float>(use_real_time ? t.RealDelta() : t.GameDelta());
  // A frame without an update means the node was hidden: start its clips over.
  bool reshown = restart_on_show && last_frame_ != 0 && t.FrameCount() > last_frame_ + 1;
  last_frame_ = t.FrameCount();
  for (auto& [name, layer] : layers_) {
    if (reshown && layer.playback.GetClip() != nullptr) {
      const Clip* c = layer.playback.GetClip();
      layer.playback.Start(c, GetNode(), c->loop);
      // Start has already applied time 0, so this frame's delta is not added on top.
      continue;
    }
    layer.playback.Advance(dt);
  }
}

// ---- SkeletonPlayer ----------------------------------------------------------------------

void SkeletonPlayer::AddAnimation(Clip clip) {
  // Copied first, because the clip that holds the name is moved from in the same statement.
  std::string name = clip.name;
  animations_[std::move(name)] = std::move(clip);
}

bool SkeletonPlayer::HasAnimation(std::string_view name) const {
  return animations_.find(name) != animations_.end();
}

SkeletonPlayer::TrackState& SkeletonPlayer::TrackAt(int track) {
  return tracks_[track];
}

bool SkeletonPlayer::SetAnimation(int track, std::string_view name, bool loop) {
  auto it = animations_.find(name);
  // An unknown name leaves the track and its queue untouched.
  if (it == animations_.end()) return false;
  TrackState& ts = TrackAt(track);
  ts.queue.clear();
  ts.wait = 0;
  ts.active = true;
  ts.playback.Start(&it->second, GetNode(), loop);
  return true;
}

bool SkeletonPlayer::QueueAnimation(int track, std::string_view name, bool loop, float delay) {
  auto it = animations_.find(name);
  if (it == animations_.end()) return false;
  TrackState& ts = TrackAt(track);
  // A fresh track starts through its queue. The delay goes straight into wait, so the entry
  // carries 0, and even without a delay the clip begins in the next Update rather than here.
  if (!ts.active) {
    ts.active = true;
    ts.wait = delay;
    ts.queue.push_back({&it->second, loop, 0});
    ts.playback = {};
    return true;
  }
  ts.queue.push_back({&it->second, loop, delay});
  return true;
}

void SkeletonPlayer::ClearTrack(int track) {
  tracks_.erase(track);
}
void SkeletonPlayer::ClearTracks() {
  tracks_.clear();
}

// Also empty while a track waits out a delay. The view points into the stored clip's name.
std::string_view SkeletonPlayer::CurrentAnimation(int track) const {
  auto it = tracks_.find(track);
  if (it == tracks_.end() || !it->second.active) return {};
  const Clip* c = it->second.playback.GetClip();
  if (c == nullptr || it->second.playback.Finished()) return {};
  return c->name;
}

void SkeletonPlayer::Update() {
  const Time& t = GetTime();
  auto dt = static_cast<float>((use_real_time ? t.RealDelta() : t.GameDelta()) * time_scale);
  // Lower tracks first: a higher track's pose wins where both move the same bone.
  for (auto& [index, ts] : tracks_) {
    if (!ts.active) continue;
    bool idle = ts.playback.GetClip() == nullptr || ts.playback.Finished();
    // Delays run on scaled time: a wait of 0.5 with steps of 0.2 starts the clip on the third
    // update. A looping clip of positive length never becomes idle, so whatever is queued behind
    // it stays there.
    if (idle && !ts.queue.empty()) {
      ts.wait -= dt;
      if (ts.wait <= 0) {
        Queued q = ts.queue.front();
        ts.queue.erase(ts.queue.begin());
        ts.playback.Start(q.clip, GetNode(), q.loop);
        ts.wait = ts.queue.empty() ? 0 : ts.queue.front().delay;
      }
      continue;
    }
    // idle was computed before this step, so the next queued clip starts in a later Update, after
    // on_complete has run.
    if (ts.playback.Advance(dt) && on_complete) {
      on_complete(index, ts.playback.GetClip()->name);
    }
  }
}

}  // namespace engine
