/*
 * Assembles the settings, rating, gift and transition screens by creating nodes, attaching
 * progress components and filling in their pointers. The pop-up components sit on holder nodes of
 * their own, apart from the visuals that MakePopup returns, and button listeners capture the raw
 * component pointer and call into it. ScreenManager and PlayManager are then given pointers and
 * callbacks through which they reach these parts. The board and session screens must exist first,
 * because their managers, the home page's gear and the board's settings button are wired here.
 */
#include "app/extra_screens.h"

#include "app/ui_kit.h"
#include "board/play_manager.h"
#include "engine/core/settings.h"
#include "engine/ui/particles.h"
#include "engine/ui/text_field.h"
#include "progress/audio_manager.h"
#include "progress/screen_manager.h"
#include "progress/small_popups.h"
#include "services/sound_effects.h"

namespace app {

using namespace engine;
using namespace app::ui;

namespace {

const Color kInk = Color::Hex("#4a2370");

// Returns an emitter on a node that is left inactive, so nothing shows until the caller's
// component activates that node. The capacity of 40 leaves room for the whole burst of 36.
ParticleEmitter* Burst(const Art& art, Node* parent, const char* picture) {
  Node* n = parent->AddChild("Burst");
  auto* pe = n->AddComponent<ParticleEmitter>();
  pe->use_real_time = true;
  pe->settings.capacity = 40;
  pe->settings.burst = 36;
  pe->settings.duration = 0.1f;
  pe->settings.speed_min = 300;
  pe->settings.speed_max = 800;
  pe->settings.gravity = {0, -500};
  pe->settings.size_start = 70;
  pe->settings.size_end = 20;
  pe->settings.picture = art.P(picture);
  n->SetActive(false);
  return pe;
}

// One row of the settings page: icon, label, and an on/off pair of switches.
std::array<Node*, 2> SwitchRow(const Art& art, Node* panel, const char* icon, const char* label,
                               float y, std::function<void()> toggle) {
  Picture(panel, std::string(label) + "Icon", art.P(std::string("Screens/") + icon), {100, 100},
          {-300, y});
  Label(panel, std::string(label) + "Label", label, 56, {360, 90}, {-60, y}, kInk)->align =
      TextAlign::Left;
  // Index 0 is the Off button and index 1 the On button, the order the Settings arrays receive.
  // Both stand at the same spot, {260, y}, so only one of the two should be active at a time.
  std::array<Node*, 2> pair{};
  const char* pics[2] = {"Screens/TOGGLE_OFF", "Screens/TOGGLE_ON"};
  for (size_t i = 0; i < 2; ++i) {
    // Both buttons get the same toggle, so the handler can't tell from the call which one was
    // tapped and has to rely on its own state.
    Button* b = MakeButton(panel, std::string(label) + (i ? "On" : "Off"), art.P(pics[i]),
                           {200, 100}, {260, y}, "", toggle);
    pair[i] = b->GetNode();
  }
  return pair;
}

}  // namespace

// The Popups node, the screen manager, the home page and the play manager are used without a null
// check, so they must be in place before this call.
ExtraScreens BuildExtraScreens(World& world, SessionScreens& session, BoardScreen& board) {
  Art art{world.GetServices().resources};
  ExtraScreens x;
  Node* pops = world.Root()->Find("Popups");
  progress::ScreenManager* sm = session.screenManager;

  Node* audio_node = world.Root()->AddChild("AudioManager");
  x.audio = audio_node->AddComponent<progress::AudioManager>();
  x.audio->LoadTable();
  board.playManager->playSound = [](std::string_view key) { services::PlaySoundByName(key); };
  // The player is looked up on each call, not captured here, so music requested while there is no
  // player is skipped without an error.
  sm->startMusic = [] {
    if (services::SoundEffects* sounds = services::Sounds()) {
      sounds->Play(services::AudioKey::BACKGROUND, true);
    }
  };

  // Settings page of the home screen.
  Node* holder = pops->AddChild("SettingsController");
  auto* st = holder->AddComponent<progress::Settings>();
  x.settings = st;
  sm->settings = st;
  // Without a settings service both addresses keep the component's defaults; with one, a missing
  // key gives an empty string.
  if (engine::Settings* cfg = world.GetServices().settings) {
    st->storeUrl = cfg->GetString("store_url", "");
    st->privacyUrl = cfg->GetString("privacy_url", "");
  }
  // The listener holds st as a raw pointer, so the component must live as long as the pop-up's
  // buttons. The same holds for rate and gift below.
  Popup page = MakePopup(art, pops, "SettingsPage", {900, 1040}, true, [st] { st->Dismiss(); });
  page.title->text = "Settings";
  st->page = page.root;
  st->animator = page.animator;
  st->closeLength = page.closeLength;
  st->soundButtons =
      SwitchRow(art, page.panel, "ICON_SOUND", "Sound", 250, [st] { st->OnOffSound(true); });
  st->musicButtons =
      SwitchRow(art, page.panel, "ICON_MUSIC", "Music", 110, [st] { st->OnOffMusic(true); });
  st->vibrationButtons = SwitchRow(art, page.panel, "ICON_VIBRATION", "Vibration", -30,
                                   [st] { st->OnOffVibration(true); });
  Node* rate_holder = pops->AddChild("RateUsController");
  auto* rate = rate_holder->AddComponent<progress::RateUs>();
  x.rateUs = rate;
  st->rateUs = rate;
  MakeButton(
      page.panel, "Rate", art.P("UI/BUTTON_ORANGE"), {380, 140}, {-200, -240}, "Rate us",
      [st] { st->OpenRating(); }, 54);
  MakeButton(
      page.panel, "Privacy", art.P("UI/BUTTON_BLUE"), {380, 140}, {200, -240}, "Privacy",
      [st] { st->ManageData(); }, 54);

  // The home page's gear opens it.
  if (Node* gear = session.homePage->Find("Safe/TopBar/Settings")) {
    if (auto* b = gear->GetComponent<Button>()) {
      b->RemoveAllListeners();
      b->AddListener([st] { st->OpenSettings(); });
    }
  }

  // Settings panel on the board: music, sound, restart, exit.
  Popup panel = MakePopup(art, pops, "BoardSettings", {760, 860}, true,
                          [st] { st->DismissSettingsOnGameBoard(); });
  panel.title->text = "Paused";
  st->boardPanel = panel.root;
  st->activeSprite = art.P("Screens/TOGGLE_ON");
  st->inActiveSprite = art.P("Screens/TOGGLE_OFF");
  // The icons use one picture for both states, so only the switch pictures, TOGGLE_ON and
  // TOGGLE_OFF, show whether music or sound is on.
  st->musicActiveSprite = st->musicInActiveSprite = art.P("Screens/ICON_MUSIC");
  st->soundActiveSprite = st->soundInActiveSprite = art.P("Screens/ICON_SOUND");
  st->musicIcon = Picture(panel.panel, "MusicIcon", st->musicActiveSprite, {100, 100}, {-220, 200})
                      ->GetComponent<Image>();
  // The Image on the button's node is kept, not the Button, because the on/off state is shown by
  // changing its picture.
  st->musicSwitch = MakeButton(panel.panel, "Music", st->activeSprite, {200, 100}, {160, 200}, "",
                               [st] { st->OnMusic(true); })
                        ->GetNode()
                        ->GetComponent<Image>();
  st->soundIcon = Picture(panel.panel, "SoundIcon", st->soundActiveSprite, {100, 100}, {-220, 60})
                      ->GetComponent<Image>();
  st->soundSwitch = MakeButton(panel.panel, "Sound", st->activeSprite, {200, 100}, {160, 60}, "",
                               [st] { st->OnSound(true); })
                        ->GetNode()
                        ->GetComponent<Image>();
  MakeButton(
      panel.panel, "Restart", art.P("UI/BUTTON_GREEN"), {420, 140}, {0, -110}, "Restart",
      [st] { st->OnRestart(); }, 58);
  MakeButton(
      panel.panel, "Exit", art.P("UI/BUTTON_ORANGE"), {420, 140}, {0, -270}, "Exit level",
      [st] { st->OnExits(); }, 56);
  // The open/close pair of the board panel follows the pop-up's own animation.
  board::PlayManager* pm = board.playManager;
  if (pm->settingsButton != nullptr) {
    pm->settingsButton->RemoveAllListeners();
    // The Popup is captured by value: it is a local of this function and would be gone by the time
    // the button is tapped.
    pm->settingsButton->AddListener([st, panel] {
      st->OpenSettingsOnGameBoard();
      if (panel.animator != nullptr) {
        // POPUP goes through 1 and ends at 0, so the value changes even when it was already 0 from
        // an earlier opening.
        panel.animator->SetInteger("POPUP", 1);
        panel.animator->SetInteger("POPUP", 0);
      }
    });
  }

  // Rating pop-up: the message, the stars, the comment box and Submit.
  Popup rp = MakePopup(art, pops, "RateUs", {900, 1100}, true, [rate] { rate->Dismiss(); });
  rp.title->text = "Rate us";
  rate->background = rp.root;
  rate->animator = rp.animator;
  rate->closeLength = rp.closeLength;
  rate->messages[0] = Label(rp.panel, "Message", "", 54, {760, 120}, {0, 290}, kInk);
  rate->starEmpty = art.P("Screens/RATE_STAR_EMPTY");
  rate->starFull = art.P("Screens/RATE_STAR_FULL");
  // Groups the text box and Submit under one node, so both can be shown or hidden together while
  // the stars, which sit on the panel itself, stay.
  Node* comment = rp.panel->AddChild("Comment");
  comment->Fill();
  rate->commentPart = comment;
  // Places five stars 140 apart and centred: i = 0 gives x = -280, i = 2 gives 0 and i = 4 gives
  // 280. The listener passes i + 1, so ratings run from 1 to 5 while starRows is indexed from 0.
  for (int i = 0; i < 5; ++i) {
    Button* b = MakeButton(rp.panel, "Star " + std::to_string(i), rate->starEmpty, {130, 130},
                           {-280.0f + 140.0f * static_cast<float>(i), 130}, "",
                           [rate, i] { rate->OnClickStars(i + 1); });
    b->transition = Button::Transition::Scale;
    rate->starRows[0][static_cast<size_t>(i)] = b->GetNode()->GetComponent<Image>();
  }
  Node* box = Picture(comment, "CommentBox", art.P("Screens/COMMENT_BOX"), {720, 240}, {0, -110});
  box->GetComponent<Image>()->fit = Image::Fit::Stretch;
  box->GetComponent<Image>()->raycast_target = true;  // a tap on the box takes the keyboard
  Text* typed = Label(box, "Text", "", 42, {650, 190}, {0, -4}, kInk, "regular");
  typed->align = TextAlign::Left;
  typed->valign = TextVAlign::Top;
  auto* field = box->AddComponent<TextField>();
  field->label = typed;
  field->placeholder = "Tell us more (optional)";
  field->text_color = kInk;
  field->placeholder_color = kInk.WithAlpha(0.45f);
  // The limit comes from RateUs itself, so the field and the component can't drift apart.
  field->max_length = progress::RateUs::kCommentLength;
  // Each change copies the text into the component, so the comment is already up to date when
  // Submit calls RateUsButton.
  field->on_change = [rate](const std::string& text) { rate->comment = text; };
  rate->commentField = field;
  MakeButton(
      comment, "Submit", art.P("UI/BUTTON_GREEN"), {420, 150}, {0, -370}, "Submit",
      [rate] { rate->RateUsButton(); }, 60);

  // Milestone gift.
  Node* gift_holder = pops->AddChild("FreeGiftController");
  auto* gift = gift_holder->AddComponent<progress::FreeGift>();
  x.freeGift = gift;
  sm->freeGift = gift;
  // Made without a dismiss callback, unlike the other pop-ups here; the Collect button is the one
  // way out wired in this function.
  Popup gp = MakePopup(art, pops, "FreeGift", {900, 960}, false);
  gp.title->text = "A gift for you!";
  gp.animator->SetInteger("POPUP", 0);
  gift->background = gp.root;
  Picture(gp.panel, "Box", art.P("Screens/GIFT_OPEN"), {360, 360}, {0, 170});
  // Starts with no picture: the gift component holds both the heart and the coin picture and can
  // set the one that fits the gift.
  gift->imageIcon =
      Picture(gp.panel, "Icon", kNoPicture, {140, 130}, {-110, -60})->GetComponent<Image>();
  gift->countText = Label(gp.panel, "Count", "", 70, {360, 110}, {90, -60}, kInk);
  gift->life = art.P("UI/INFINITE_HEART");
  gift->coin = art.P("UI/COIN");
  MakeButton(
      gp.panel, "Collect", art.P("UI/BUTTON_GREEN"), {440, 150}, {0, -270}, "Collect",
      [gift] { gift->CollectGift(); }, 62);
  // The bursts hang on the pop-up's root and not its panel, so they are not moved or scaled along
  // with the panel.
  gift->coinParticle = Burst(art, gp.root, "UI/COIN");
  gift->lifeParticle = Burst(art, gp.root, "UI/HEART_SMALL");

  // Transition overlay: clouds sweep in, the level loads behind them, they sweep out.
  Node* overlay = world.Root()->AddChild("Transition");
  overlay->Fill();
  // The player sits on the rig and its clips address the child by the name "Clouds", so renaming
  // that node would leave the clips without a target.
  Node* rig = overlay->AddChild("Rig");
  rig->Fill();
  Node* clouds = Picture(rig, "Clouds", art.P("Screens/TRANSITION_CLOUDS"));
  clouds->GetComponent<Image>()->fit = Image::Fit::Cover;
  auto* player = rig->AddComponent<SkeletonPlayer>();
  // Real time keeps the clouds moving whatever the game's speed is.
  player->use_real_time = true;
  // The clouds fade from 0 to 1 in 0.35 s while shrinking from 1.6 times their size to 1, the pose
  // in which the other two clips begin.
  Clip in;
  in.name = "SceneTransitionStart";
  in.Add(TweenProperty::Alpha, {{0, 0}, {0.35f, 1}}, "Clouds");
  in.Add(TweenProperty::Scale, {{0, 1.6f}, {0.35f, 1, Ease::OutQuad}}, "Clouds");
  // Rocks the clouds from 0 to 6 degrees and back over 4 s. It starts and ends at 0, so the loop
  // has no visible jump however long loading takes.
  Clip hold;
  hold.name = "TransitionProgress";
  hold.loop = true;
  hold.Add(TweenProperty::Rotation, {{0, 0}, {2, 6, Ease::InOutQuad}, {4, 0, Ease::InOutQuad}},
           "Clouds");
  // Reverses the entrance, starting from full alpha and scale 1, and takes 0.4 s.
  Clip out;
  out.name = "SceneTransitionEnd";
  out.Add(TweenProperty::Alpha, {{0, 1}, {0.4f, 0}}, "Clouds");
  out.Add(TweenProperty::Scale, {{0, 1}, {0.4f, 1.6f, Ease::InQuad}}, "Clouds");
  player->AddAnimation(in);
  player->AddAnimation(hold);
  player->AddAnimation(out);
  auto* tr = overlay->AddComponent<progress::SceneTransition>();
  tr->transition = player;
  tr->overlay = overlay;
  // Hidden only once everything is wired; left active, the clouds would cover the screen from the
  // start.
  overlay->SetActive(false);
  x.transition = tr;
  sm->sceneTransition = tr;
  return x;
}

}  // namespace app
