#pragma once
// The test advertisements our simulated ad SDKs put on screen, drawn by the game itself on top
// of everything: a full-screen ad (dark backdrop that swallows touches, "Test advertisement",
// the network, the kind, a countdown, then a close button; "Skip" during a rewarded ad's
// countdown; "Learn more") and banners at their standard places and sizes.
//
// Sections: banner board (any thread), the canvas behaviour (main thread).

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/math.h"
#include "engine/core/sequence.h"
#include "engine/scene/world.h"
#include "engine/ui/button.h"
#include "engine/ui/image.h"

namespace ads::sdk {

// ---- Banner board --------------------------------------------------------------------------

enum class BannerSize { Standard, MediumRectangle };  // 320 x 50 dp, 300 x 250 dp
enum class BannerPlace { Top, Bottom, Center };

// 1 dp is 3 canvas units on the 1080 x 1920 canvas.
inline constexpr float kCanvasUnitsPerDp = 3;
engine::Vec2 BannerCanvasSize(BannerSize size);

// What the SDKs want on screen as banners. SDK threads write it; the canvas draws it each frame.
class BannerBoard {
 public:
  using Key = uint64_t;
  struct Entry {
    std::string network;  // drawn on the banner
    std::string unit_id;
    BannerSize size = BannerSize::Standard;
    BannerPlace place = BannerPlace::Bottom;
    bool filled = false;           // an ad has loaded into it
    bool visible = true;           // not hidden by the app
    std::function<void()> on_tap;  // main thread
  };

  static Key Add(Entry entry);
  static void SetFilled(Key key, bool filled);
  static void SetVisible(Key key, bool visible);
  static void Remove(Key key);
  static void Clear();
  static std::vector<std::pair<Key, Entry>> Snapshot();
  // The tap handler of a banner still on the board (empty once it is gone).
  static std::function<void()> TapHandler(Key key);
};

// ---- Canvas --------------------------------------------------------------------------------

struct FullScreenAd {
  std::string network;  // "AdMob" / "IronSource"
  bool rewarded = false;
  double countdown_seconds = 5;
  std::function<void()> on_countdown_end;  // once; a rewarded ad has earned its reward
  std::function<void()> on_click;          // "Learn more"
  std::function<void()> on_close;          // once, by the close button or "Skip"
};

class TestAdCanvas : public engine::Behaviour {
 public:
  static constexpr const char* kNodeName = "TestAdCanvas";

  // The canvas of a world, built under its root the first time.
  static TestAdCanvas* For(engine::World* world);
  // The canvas if one was built, else null.
  static TestAdCanvas* Find(const engine::World* world);

  ~TestAdCanvas() override;
  void Awake() override;
  void Update() override;

  // Puts a full-screen ad up; false (and nothing happens) while one is showing already.
  bool ShowFullScreen(FullScreenAd ad);

  // ---- Read-only views and the ad's buttons (tests, tools)
  bool IsFullScreenShowing() const { return full_screen_ != nullptr; }
  bool IsCountingDown() const { return counting_down_; }
  // Null when the button is not on screen now.
  engine::Button* CloseButton() const;
  engine::Button* SkipButton() const;
  engine::Button* LearnMoreButton() const;
  // Every text of the full-screen ad, top to bottom.
  std::vector<std::string> FullScreenTexts() const;
  // Banner nodes drawn now (named after their unit id).
  std::vector<const engine::Node*> VisibleBannerNodes() const;

 private:
  struct BannerNode {
    BannerBoard::Key key = 0;
    engine::Node* node = nullptr;
  };

  engine::Sequence Countdown();
  void EndCountdown();
  void CloseFullScreen();
  void SyncBanners();
  engine::Node* BuildBanner(BannerBoard::Key key, const BannerBoard::Entry& entry);
  engine::PictureId Art(const char* name) const;
  static engine::Button* ShownButton(engine::Node* node);

  engine::World* world_ = nullptr;
  engine::Node* banners_ = nullptr;
  std::vector<BannerNode> banner_nodes_;
  engine::Node* full_screen_ = nullptr;
  FullScreenAd ad_;
  bool counting_down_ = false;
  engine::SequenceHandle countdown_;
  engine::Text* countdown_text_ = nullptr;
  engine::Image* countdown_bar_ = nullptr;
  engine::Node* close_ = nullptr;
  engine::Node* skip_ = nullptr;
  engine::Node* learn_more_ = nullptr;
};

}  // namespace ads::sdk
