#pragma once
// FacebookLogin: initialises the social network SDK and tells it the app was activated. The
// game uses no login through it; while the SDK shows its own screens the game stands still.

#include <string>
#include <vector>

#include "engine/scene/world.h"

namespace online {

class FacebookLogin : public engine::Behaviour {
 public:
  ~FacebookLogin() override;
  void Awake() override;
  void Start() override;
  void OnDestroy() override;

  const std::vector<std::string>& ReadPermissions() const { return perms_; }

 private:
  void InitCallback();
  void OnHideGame(bool isGameShown);

  std::vector<std::string> perms_;
  bool owns_delegates_ = false;
};

}  // namespace online
