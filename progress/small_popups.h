#pragma once
// The small pop-ups around the screens: settings (home page and board panel), rating, the
// milestone gift; and the transition overlay that runs before a level loads.

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "engine/scene/world.h"
#include "engine/ui/animator.h"
#include "engine/ui/image.h"
#include "engine/ui/particles.h"
#include "engine/ui/text_field.h"
#include "services/game_context.h"

namespace services {
class CallRestAPI;
}  // namespace services

namespace progress {

class RateUs;

class Settings : public engine::Behaviour {
 public:
  static Settings* Instance() { return services::Find<Settings>(); }
  // Home page.
  engine::Node* page = nullptr;
  engine::Animator* animator = nullptr;
  float closeLength = 0.25f;
  std::array<engine::Node*, 2> soundButtons{nullptr, nullptr};  // off, on
  std::array<engine::Node*, 2> musicButtons{nullptr, nullptr};
  std::array<engine::Node*, 2> vibrationButtons{nullptr, nullptr};
  // Game board panel.
  engine::Node* boardPanel = nullptr;
  engine::Image* musicSwitch = nullptr;
  engine::Image* soundSwitch = nullptr;
  engine::PictureId activeSprite = engine::kNoPicture, inActiveSprite = engine::kNoPicture;
  engine::Image* musicIcon = nullptr;
  engine::Image* soundIcon = nullptr;
  engine::PictureId musicActiveSprite = engine::kNoPicture,
                    musicInActiveSprite = engine::kNoPicture;
  engine::PictureId soundActiveSprite = engine::kNoPicture,
                    soundInActiveSprite = engine::kNoPicture;
  std::string storeUrl;
  std::string privacyUrl;
  progress::RateUs* rateUs = nullptr;  // opened by the page's "Rate us"

  void Awake() override;
  ~Settings() override;

  void OpenSettings();
  void OnOffSound(bool isManual);
  void OnOffMusic(bool isManual);
  void OnOffVibration(bool isManual);
  void Dismiss();
  void RateUs();
  void ManageData();
  // "Rate us" on the page: the rating takes the page's place (one pop-up on screen) and gives
  // it back when it closes.
  void OpenRating();
  void OpenSettingsOnGameBoard();
  void DismissSettingsOnGameBoard();
  void OnMusic(bool isManual);
  void OnSound(bool isManual);
  void OnExits();
  void OnRestart();

 private:
  engine::Sequence CloseSequence();
  void BackFromRating();

 private:
  services::Registration<Settings> registration_;
  bool ratingOver_ = false;  // the page is hidden under the rating, not closed
};

class RateUs : public engine::Behaviour {
 public:
  // What fits the comment box at a readable size.
  static constexpr size_t kCommentLength = 150;

  engine::Node* background = nullptr;
  engine::Animator* animator = nullptr;
  float closeLength = 0.25f;
  std::array<engine::Text*, 2> messages{nullptr, nullptr};
  std::array<std::array<engine::Image*, 5>, 2> starRows{};
  engine::PictureId starEmpty = engine::kNoPicture, starFull = engine::kNoPicture;
  engine::Node* commentPart = nullptr;
  engine::TextField* commentField = nullptr;  // edits `comment`
  std::string comment;
  int selected = 0;
  // Run once when the pop-up has closed (by any of its ways), then forgotten.
  std::function<void()> onDismissed;

  void OpenRateUsPanel();
  void OnClickStars(int value);
  void RateUsButton();
  void Dismiss();
  void DismissComments();
  void SubmitsUserRating(int star, const std::string& comments);

 private:
  engine::Sequence CloseSequence();
  void Closed();
};

class FreeGift : public engine::Behaviour {
 public:
  int coinValue = 50;
  int lifeValue = 30;
  bool IsLife = false;
  engine::Text* countText = nullptr;
  engine::Image* imageIcon = nullptr;
  engine::PictureId life = engine::kNoPicture, coin = engine::kNoPicture;
  engine::ParticleEmitter* coinParticle = nullptr;
  engine::ParticleEmitter* lifeParticle = nullptr;
  engine::Node* background = nullptr;

  void OpenGift(bool isLife);
  void CollectGift();
  void Dismiss();
  bool IsOpen() const { return background != nullptr && background->ActiveSelf(); }

 private:
  engine::Sequence Collect();
};

// The overlay played before a level loads: three animations that call back at their ends.
class SceneTransition : public engine::Behaviour {
 public:
  engine::SkeletonPlayer* transition = nullptr;
  engine::Node* overlay = nullptr;
  int levelNumber = 1;

  void EaseInStart(int levelNumber);
  void EaseInEnd();
  void OnTranisitionProgressAtZero();
  void EaseOutStart();
  void EaseOutEnd();

 private:
  engine::Sequence LoadSequence();
};

}  // namespace progress
