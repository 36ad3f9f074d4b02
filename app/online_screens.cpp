/*
 * Builds the privacy question, the update notice, the reward screens and the overlay shown while
 * an ad opens, and connects them to the components that run them. Consent and update each have a
 * controller on a node of its own, and the buttons of the pop-up call back into it. The "Popups"
 * node must already exist under the root, as it is looked up and not made here. The update
 * controller and the ads component share one base URL.
 */
#include "app/online_screens.h"

#include "ads/ads_utility.h"
#include "app/reward_screens.h"
#include "app/ui_kit.h"
#include "progress/app_update.h"
#include "progress/user_consent.h"

namespace app {

using namespace engine;
using namespace app::ui;

namespace {

const Color kInk = Color::Hex("#4a2370");

progress::UserConsent* BuildConsent(const Art& art, Node* pops, SessionScreens& session) {
  // The controller sits on its own node and not inside the pop-up, so hiding the pop-up's root
  // leaves the controller active.
  Node* holder = pops->AddChild("UserConsentController");
  auto* uc = holder->AddComponent<progress::UserConsent>();
  Popup p = MakePopup(art, pops, "UserConsent", {900, 1000}, false);
  p.title->text = "Your privacy";
  uc->content = p.root;
  uc->animator = p.animator;
  uc->closeLength = p.closeLength;
  uc->levelScroll = session.levelPlayManager;
  Picture(p.panel, "Icon", art.P("Screens/ICON_PRIVACY"), {200, 200}, {0, 250});
  Text* t = Label(p.panel, "Text",
                  "Vexmoor is free because of ads. May our ad partners use data about this device "
                  "to show you ads that suit you? You get ads either way.",
                  46, {760, 330}, {0, -10}, kInk, "regular");
  t->wrap = true;
  MakeButton(
      p.panel, "Agree", art.P("UI/BUTTON_GREEN"), {360, 150}, {-190, -330}, "AGREE",
      [uc] { uc->OnAgreeUserConsent(); }, 56);
  MakeButton(
      p.panel, "Disagree", art.P("UI/BUTTON_ORANGE"), {360, 150}, {190, -330}, "DISAGREE",
      [uc] { uc->OnDisagreeUserConsent(); }, 52);
  return uc;
}

progress::AppUpdate* BuildAppUpdate(const Art& art, Node* pops, const std::string& baseUrl) {
  Node* holder = pops->AddChild("AppUpdateController");
  auto* au = holder->AddComponent<progress::AppUpdate>();
  au->baseUrl = baseUrl;
  Popup p = MakePopup(art, pops, "AppUpdate", {900, 900}, false);
  au->backGround = p.root;
  au->titleText = p.title;
  Picture(p.panel, "Fruit", art.P("Shell/fruit"), {260, 260}, {0, 170});
  // The message starts empty; AppUpdate holds this label and the title and has to supply the
  // words.
  au->messageText = Label(p.panel, "Message", "", 50, {760, 200}, {0, -60}, kInk, "regular");
  au->messageText->wrap = true;
  au->skipButton = MakeButton(
                       p.panel, "Skip", art.P("UI/BUTTON_ORANGE"), {330, 150}, {-185, -300},
                       "Later", [au] { au->OnSkip(); }, 58)
                       ->GetNode();
  au->installButton = MakeButton(
                          p.panel, "Install", art.P("UI/BUTTON_GREEN"), {330, 150}, {185, -300},
                          "Update", [au] { au->OnInstall(); }, 58)
                          ->GetNode();
  return au;
}

// The overlay while an advertisement opens: it dims the game and swallows touches.
Node* BuildAdLoader(const Art& art, Node* parent) {
  Node* root = parent->AddChild("AdLoader");
  root->Fill();
  auto* dim = root->AddComponent<Image>();
  dim->color = Color{0.05f, 0.02f, 0.12f, 0.7f};
  Node* spinner = Picture(root, "Spinner", art.P("Shell/sparkle"), {180, 180}, {0, 60});
  auto* turn = spinner->AddComponent<Animator>();
  Clip c;
  c.loop = true;
  // A full turn in 1.2 seconds. As -360 looks the same as 0, the loop starts over without a
  // visible jump.
  c.Add(TweenProperty::Rotation, {{0, 0}, {1.2f, -360}});
  turn->AddState("STATE", 0, c);
  turn->SetInteger("STATE", 0);
  Text* t = Label(root, "Text", "Loading ad...", 56, {700, 90}, {0, -100});
  t->outline = 5;
  t->outline_color = kInk;
  // Hidden from the start; AdsUtility gets this root as its loader.
  root->SetActive(false);
  return root;
}

}  // namespace

OnlineScreens BuildOnlineScreens(World& world, SessionScreens& session,
                                 const std::string& baseUrl) {
  Art art{world.GetServices().resources};
  Node* pops = world.Root()->Find("Popups");
  OnlineScreens o;
  o.consent = BuildConsent(art, pops, session);
  o.appUpdate = BuildAppUpdate(art, pops, baseUrl);
  o.rewards = BuildRewardScreens(world, pops);
  auto* ads_node = world.Root()->AddChild("AdsUtility");
  o.ads = ads_node->AddComponent<ads::AdsUtility>();
  o.ads->baseUrl = baseUrl;
  o.ads->loader = BuildAdLoader(art, world.Root());
  return o;
}

}  // namespace app
