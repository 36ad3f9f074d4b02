/*
 * Builds the daily reward calendar and the prize wheel as node trees, then hands their controllers
 * the pieces they drive. Each of the two builders puts a controller on a holder node, makes the
 * pop-up beside it, fills the panel, and stores pointers to texts, images, buttons and animators
 * in the controller's fields; the button handlers call back into that controller. No reward is
 * chosen here: pictures and amounts start blank, and the parts that depend on state start hidden.
 * Both controllers also get the same picture table and two factories that make a collect burst
 * when called.
 */
#include "app/reward_screens.h"

#include <cmath>
#include <string>

#include "app/ui_kit.h"
#include "engine/ui/particles.h"
#include "progress/daily_reward.h"
#include "progress/spinner_reward.h"

namespace app {

using namespace engine;
using namespace app::ui;

namespace {

const Color kInk = Color::Hex("#4a2370");

// Pictures of the rewards, by the names the server gives its gifts.
std::map<std::string, PictureId> RewardPictures(const Art& art) {
  // The keys must match the gift names exactly; a new kind of gift needs an entry here before
  // either controller can find its picture.
  return {{"COIN", art.P("Rewards/COIN")}, {"LIFE", art.P("Rewards/LIFE")}};
}

// A burst of reward pictures flying up and falling back; SpawnBurst places and plays it.
Node* RewardBurst(const Art& art, Node* parent, const char* picture) {
  Node* n = parent->AddChild("RewardBurst");
  n->size = {10, 10};
  auto* pe = n->AddComponent<ParticleEmitter>();
  pe->use_real_time = true;
  // The 26 pieces of one burst fit inside the capacity of 32.
  pe->settings.capacity = 32;
  pe->settings.burst = 26;
  pe->settings.duration = 0.1f;
  pe->settings.life_min = 0.8f;
  pe->settings.life_max = 1.3f;
  // With gravity at -1400, a piece shot straight up at 900 peaks after about 0.64 s and 289 units.
  // The shortest life is 0.8 s, so even that one is already falling when it fades.
  pe->settings.speed_min = 380;
  pe->settings.speed_max = 900;
  pe->settings.angle = 90;
  pe->settings.spread = 150;
  pe->settings.gravity = {0, -1400};
  pe->settings.size_start = 78;
  pe->settings.size_end = 40;
  pe->settings.spin_max = 240;
  pe->settings.spawn_radius = 30;
  pe->settings.color_end = Color::White().WithAlpha(0.2f);
  pe->settings.picture = art.P(picture);
  n->SetActive(false);
  return n;
}

// Returns the same text it was given, so a Label call can be wrapped and stored in one expression.
Text* Outlined(Text* t, float width) {
  t->outline = width;
  t->outline_color = kInk;
  return t;
}

// The scale runs 1, peak, 1, and since the first and last keys are equal the loop has no jump.
// Pulse(0.9f, 1.08f) reaches 1.08 at 0.45 s and is back at 1 at 0.9 s. The target names a child to
// scale instead of the animator's own node.
Clip Pulse(float length, float peak, const std::string& target = {}) {
  Clip c;
  c.loop = true;
  c.Add(TweenProperty::Scale,
        {{0, 1}, {length / 2, peak, Ease::InOutQuad}, {length, 1, Ease::InOutQuad}}, target);
  c.length = length;
  return c;
}

// ---- Daily reward --------------------------------------------------------------------------

// One day: the tile, today's frame and claim button, the reward pictures and labels, and the
// dimming of a day already taken (drawn last, over everything).
progress::DailyRewardCell* BuildDayCell(const Art& art, Node* parent, int day, Vec2 pos) {
  // Day 7 gets the wide tile, and every size and offset below follows from this one flag.
  const bool wide = day == 7;
  const Vec2 size = wide ? Vec2{800, 280} : Vec2{250, 300};
  Node* n = parent->AddChild("Day " + std::to_string(day));
  n->size = size;
  n->position = pos;
  auto* bg = n->AddComponent<Image>();
  bg->picture = art.P(wide ? "Rewards/DAY_CELL_WIDE" : "Rewards/DAY_CELL");
  bg->raycast_target = false;
  auto* cell = n->AddComponent<progress::DailyRewardCell>();

  // The frame and the button share this container, so the controller can show or hide everything
  // that marks a claimable day with one switch.
  Node* claim = n->AddChild("Claim");
  claim->Fill();
  Node* frame =
      Picture(claim, "Today", art.P(wide ? "Rewards/DAY_TODAY_WIDE" : "Rewards/DAY_TODAY"),
              size + Vec2{40, 40}, {0, 0});
  frame->GetComponent<Image>()->fit = Image::Fit::Stretch;
  // The pulse scales this wrapper, not the button, so it doesn't fight with the button's own press
  // effect. Its centre lies 4 units above the tile's bottom edge (y = -146 on a 300-high tile), so
  // the 86-high button hangs half outside the tile.
  Node* pulse = claim->AddChild("Pulse");
  pulse->size = {220, 86};
  pulse->position = {0, -size.y / 2 + 4};
  pulse->AddComponent<Animator>()->AddState("STATE", 0, Pulse(0.9f, 1.08f));
  pulse->GetComponent<Animator>()->SetInteger("STATE", 0);
  cell->claimButton = MakeButton(
      pulse, "ClaimButton", art.P("UI/BUTTON_GREEN"), {220, 86}, {0, 0}, "Claim",
      [cell] { cell->ClaimButton(); }, 46);
  cell->claimContainer = claim;

  Outlined(Label(n, "DayLabel", "Day " + std::to_string(day), 40, {size.x - 60, 52},
                 {0, size.y / 2 - 40}),
           4);
  // The wide tile shows two rewards side by side: a picture and coin amount at x = 40, a second
  // picture and the lives at x = 250. extraProp is set in this branch alone, so code that handles
  // any day can't count on it.
  if (wide) {
    Picture(n, "Chest", art.P("Rewards/GIFT_CHEST"), {250, 220}, {-250, -6});
    cell->prop = Picture(n, "Prop", kNoPicture, {120, 120}, {40, 6})->GetComponent<Image>();
    cell->coin = Outlined(Label(n, "Coin", "", 52, {200, 64}, {40, -78}, Color::Hex("#ffd54f")), 5);
    cell->extraProp =
        Picture(n, "ExtraProp", kNoPicture, {120, 120}, {250, 6})->GetComponent<Image>();
    cell->infiniteLifeCount =
        Outlined(Label(n, "Lives", "", 52, {200, 64}, {250, -78}, Color::Hex("#ff8fa3")), 5);
  } else {
    // Coin and lives labels share one spot on a narrow tile, so just one of them may hold text at
    // a time.
    cell->prop = Picture(n, "Prop", kNoPicture, {124, 124}, {0, 16})->GetComponent<Image>();
    cell->coin = Outlined(Label(n, "Coin", "", 50, {210, 62}, {0, -74}, Color::Hex("#ffd54f")), 5);
    cell->infiniteLifeCount =
        Outlined(Label(n, "Lives", "", 50, {210, 62}, {0, -74}, Color::Hex("#ff8fa3")), 5);
  }
  Node* taken =
      Picture(n, "Claimed", art.P(wide ? "Rewards/DAY_CLAIMED_WIDE" : "Rewards/DAY_CLAIMED"));
  taken->GetComponent<Image>()->fit = Image::Fit::Stretch;
  cell->inActive = taken;
  // With both overlays off, a cell looks like a day still to come; the controller turns on the one
  // that applies.
  claim->SetActive(false);
  taken->SetActive(false);
  return cell;
}

progress::DailyRewardManager* BuildDailyReward(const Art& art, Node* popups) {
  // The controller sits on its own node next to the pop-up, not inside it, so hiding the pop-up's
  // root doesn't switch the controller off.
  Node* holder = popups->AddChild("DailyRewardController");
  auto* dr = holder->AddComponent<progress::DailyRewardManager>();
  Popup p = MakePopup(art, popups, "DailyReward", {960, 1420}, false);
  p.title->text = "Daily Reward";
  dr->backGround = p.root;
  dr->animator = p.animator;
  dr->closeLength = p.closeLength;
  Label(p.panel, "Subtitle", "Come back every day for a bigger prize!", 40, {840, 64}, {0, 570},
        kInk, "regular")
      ->wrap = false;
  // Days 1 to 6 fill a grid of three columns and two rows. Day 5 gives col 1 and row 1, so it
  // lands at (0, -20). Cells are pushed in day order, which makes the index in dailyRewardCell the
  // day minus one; day 7 follows at index 6.
  for (int day = 1; day <= 6; ++day) {
    const int col = (day - 1) % 3;
    const int row = (day - 1) / 3;
    const Vec2 pos{-280.0f + 280.0f * static_cast<float>(col),
                   340.0f - 360.0f * static_cast<float>(row)};
    dr->dailyRewardCell.push_back(BuildDayCell(art, p.panel, day, pos));
  }
  dr->dailyRewardCell.push_back(BuildDayCell(art, p.panel, 7, {0, -400}));
  dr->propSprite = RewardPictures(art);
  // Art is captured by value because the controller calls this long after the builder's local Art
  // is gone.
  dr->coinCollectPrefab = [art](Node* parent) { return RewardBurst(art, parent, "Rewards/COIN"); };
  dr->lifeCollectPrefab = [art](Node* parent) { return RewardBurst(art, parent, "Rewards/LIFE"); };
  return dr;
}

// ---- Prize wheel ---------------------------------------------------------------------------

progress::SpinnerReward* BuildSpinner(const Art& art, Node* popups) {
  Node* holder = popups->AddChild("SpinnerController");
  // The controller must exist before the pop-up is made, since the close handler captures its
  // pointer.
  auto* sr = holder->AddComponent<progress::SpinnerReward>();
  Popup p = MakePopup(art, popups, "PrizeWheel", {960, 1460}, true, [sr] { sr->Dismiss(); });
  p.title->text = "Lucky Wheel";
  sr->backGround = p.root;
  sr->animator = p.animator;
  sr->closeLength = p.closeLength;
  sr->closeSpinner = p.close;

  // The wheel, its frame and hub (900-unit art drawn at 760), the pointer at the top.
  constexpr float kWheel = 760;
  constexpr float kScale = kWheel / 900;
  // Rays, wheel, frame, highlight and pointer are siblings under this node, added from back to
  // front. Only the wheel node is handed over for spinning, so the others keep still while it
  // turns.
  Node* root = p.panel->AddChild("WheelRoot");
  root->size = {kWheel, kWheel};
  root->position = {0, 80};
  Node* rays = Picture(root, "Rays", art.P("UI/REWARD_RAYS"), {1000, 1000});
  auto* turn = rays->AddComponent<Animator>();
  Clip slow;
  slow.loop = true;
  // A full turn in 24 s, 15 degrees per second; 0 and -360 look the same, so the loop has no
  // visible seam.
  slow.Add(TweenProperty::Rotation, {{0, 0}, {24, -360}});
  turn->AddState("STATE", 0, slow);
  turn->SetInteger("STATE", 0);
  Node* wheel = Picture(root, "Spinner", art.P("Rewards/WHEEL"), {kWheel, kWheel});
  wheel->GetComponent<Image>()->fit = Image::Fit::Stretch;
  sr->wheel = wheel;
  sr->startAngle = 0;
  // Segment i sits i * 45 degrees clockwise from the top, upright when it is under the pointer.
  for (int i = 0; i < 8; ++i) {
    // Segment 2 gives a = 90 degrees, so it sits at (218, 0), to the right of the hub, turned by
    // -90. Turning the wheel by +90 brings it to the top and upright. The index in SelectedPart
    // equals the segment number, so the push order must stay.
    const float a = static_cast<float>(i) * 45.0f * kPi / 180.0f;
    Node* seg = wheel->AddChild("Segment " + std::to_string(i));
    seg->size = {150, 200};
    seg->position = {std::sin(a) * 218.0f, std::cos(a) * 218.0f};
    seg->rotation = -45.0f * static_cast<float>(i);
    auto* cell = seg->AddComponent<progress::SpinnerCellData>();
    cell->image = Picture(seg, "Image", kNoPicture, {112, 112}, {0, 34})->GetComponent<Image>();
    cell->quantityText = Outlined(Label(seg, "Quantity", "", 60, {150, 70}, {0, -50}), 6);
    sr->SelectedPart.push_back(cell);
  }
  Node* frame = Picture(root, "Frame", art.P("Rewards/WHEEL_FRAME"), {kWheel, kWheel});
  frame->GetComponent<Image>()->fit = Image::Fit::Stretch;
  // The highlight's point sits at (200, 400) of its 400 x 410 art, with a radius of 390 there.
  const float hs = 380 * kScale / 390;
  // hs is about 0.823, which turns the art's 390 radius into about 321 units, the wheel art's 380
  // at the drawn scale. The art's centre is at height 205, so moving the picture up by 195 * hs,
  // about 160, puts the wedge's point on the hub.
  Node* glow = Picture(root, "Highlight", art.P("Rewards/WHEEL_HIGHLIGHT"), {400 * hs, 410 * hs},
                       {0, (400 - 205) * hs});
  glow->GetComponent<Image>()->fit = Image::Fit::Stretch;
  auto* blink = glow->AddComponent<Animator>();
  Clip shine;
  shine.loop = true;
  shine.Add(TweenProperty::Alpha,
            {{0, 1}, {0.35f, 0.55f, Ease::InOutQuad}, {0.7f, 1, Ease::InOutQuad}});
  blink->AddState("STATE", 0, shine);
  blink->SetInteger("STATE", 0);
  glow->SetActive(false);
  sr->highlighter = glow;
  Picture(root, "Pointer", art.P("Rewards/WHEEL_POINTER"), {110, 192}, {0, 408});

  // Controls: STOP for the free stop; in a cooldown the ad offer or the countdown.
  sr->stopButton = MakeButton(
      p.panel, "Stop", art.P("UI/BUTTON_GREEN"), {440, 156}, {0, -480}, "STOP",
      [sr] { sr->StopSpin(); }, 74);
  // The stop button and the offer below take up the same area, so both start hidden and the
  // controller shows one.
  sr->stopButton->GetNode()->SetActive(false);
  Node* offer = p.panel->AddChild("StopViaAd");
  offer->size = {700, 280};
  offer->position = {0, -470};
  sr->stopViaAdButtonContainer = offer;
  sr->stopViaAdButton = MakeButton(
      offer, "StopViaAdButton", art.P("UI/BUTTON_BLUE"), {470, 156}, {0, -40},
      "Watch an ad to stop", [sr] { sr->StopSpinViaAds(); }, 44);
  sr->stopViaAdButton->transition = Button::Transition::Tint;  // the pulse owns its scale
  auto* attention = offer->AddComponent<Animator>();
  // The animator sits on the offer and finds the button by name, so this string must stay equal to
  // the name given to MakeButton. It is disabled until the controller turns it on.
  attention->AddState("STATE", 0, Pulse(0.8f, 1.08f, "StopViaAdButton"));
  attention->SetInteger("STATE", 0);
  attention->SetEnabled(false);
  sr->adAnimator = attention;
  // The caption is a child of the timer, so they show and hide together. The timer's left edge and
  // the caption's right edge both fall on x = 0, and the opposite alignments make them read as one
  // line.
  Text* timer = Outlined(Label(offer, "Timer", "", 50, {240, 66}, {120, 90}), 5);
  timer->align = TextAlign::Left;
  Label(timer->GetNode(), "Caption", "Free stop in ", 44, {300, 66}, {-270, 0}, kInk, "regular")
      ->align = TextAlign::Right;
  sr->spinTimmerText = timer;
  Button* waiting =
      MakeButton(offer, "TimerButton", art.P("UI/BUTTON_ORANGE"), {470, 156}, {0, -40}, "", {});
  // This button is only a sign showing the countdown: it has no handler, takes no presses and
  // keeps its look while disabled. It lies exactly over the ad button, so the two must not show
  // together.
  waiting->interactable = false;
  waiting->transition = Button::Transition::None;
  Outlined(Label(waiting->GetNode(), "Caption", "Next free stop", 34, {400, 46}, {0, 34}), 3);
  sr->spinTimmerInSideButtonText =
      Outlined(Label(waiting->GetNode(), "Time", "", 60, {400, 72}, {0, -14}), 5);
  sr->spinTimmerButton = waiting;
  offer->SetActive(false);

  sr->sprites = RewardPictures(art);
  sr->coinCollectPrefab = [art](Node* parent) { return RewardBurst(art, parent, "Rewards/COIN"); };
  sr->lifeCollectPrefab = [art](Node* parent) { return RewardBurst(art, parent, "Rewards/LIFE"); };
  return sr;
}

}  // namespace

// The wheel is added after the daily reward, so it draws on top if both are open. The returned
// pointers don't own anything; the components live on nodes under popups.
RewardScreens BuildRewardScreens(World& world, Node* popups) {
  Art art{world.GetServices().resources};
  RewardScreens r{};
  r.dailyReward = BuildDailyReward(art, popups);
  r.spinner = BuildSpinner(art, popups);
  return r;
}

}  // namespace app
