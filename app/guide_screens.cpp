/*
 * Builds the board's guidance: the hint button and its playback panel, the tutorial box, the
 * pointing hand and the pop-up that sells hints. Each builder creates nodes and clips, then stores
 * the results in PlayManager or PurchaseHint, which drive them later through the animators' STATE
 * numbers and by activating nodes. Those numbers are therefore a contract with the code that sets
 * them. The play manager must already have its hint button and grid container, and BuildGuides
 * arranges the hint buttons last, when the parts are connected.
 */
#include "app/guide_screens.h"

#include <cmath>
#include <string>

#include "app/ui_kit.h"
#include "board/play_manager.h"
#include "engine/ui/button.h"
#include "engine/ui/image.h"
#include "session/purchase_hint.h"

namespace app {

using namespace engine;
using namespace app::ui;

namespace {

const Color kInk = Color::Hex("#4a2370");

// The hint's distortion: stripes that roll down the board, a flicker, and now and then a
// sideways tear, all on real time so it never depends on the game's speed.
class GlitchEffect : public Behaviour {
 public:
  // Without a play manager or its board frame, Update does nothing; the two images are optional
  // and are checked one by one.
  board::PlayManager* pm = nullptr;
  Image* stripes = nullptr;
  Image* tint = nullptr;

  void Update() override {
    if (pm == nullptr || pm->boardFrame == nullptr) return;
    Node* n = GetNode();
    Node* frame = pm->boardFrame;
    // Size and position are copied from the board frame on every update, so the effect stays on
    // the board when the frame moves or changes size.
    n->size = frame->RectSize();
    n->SetCanvasPosition(frame->CanvasPosition());
    double t = GetTime().RealTime();
    auto ft = static_cast<float>(t);
    if (stripes != nullptr) {
      Node* s = stripes->GetNode();
      float h = n->size.y;
      s->size = {n->size.x, h * 1.2f};
      // The stripes are 1.2 times the board's height and shift between -0.1 and +0.1 of it, so
      // they cover the board throughout. For h = 1000 they are 1200 tall, move from -100 to 100 at
      // 60 units a second and wrap about every 3.3 s.
      s->position = {0, std::fmod(ft * 60.0f, h * 0.2f) - h * 0.1f};
      // A short sideways tear about every 1.7 s.
      float phase = std::fmod(ft, 1.7f);
      // The tear lasts the first 0.08 s of each 1.7 s. The sine passes through about 7.2 radians
      // in that time, a little over one swing of up to 14 units to each side.
      s->position.x = phase < 0.08f ? 14 * std::sin(ft * 90) : 0;
    }
    // Alpha moves around 0.10 and stays between 0.05 and 0.15. The two sine speeds differ, so the
    // flicker doesn't look like a regular pulse.
    if (tint != nullptr) tint->color.a = 0.10f + 0.05f * std::sin(ft * 7.3f) * std::sin(ft * 2.1f);
  }
};

Clip AlphaClip(float from, float to, float length) {
  Clip c;
  c.Add(TweenProperty::Alpha, {{0, from}, {length, to}});
  c.length = length;
  return c;
}

void BuildHintButton(const Art& art, board::PlayManager* pm) {
  Node* button = pm->hintButton->GetNode();
  button->SetAsLastSibling();
  // Clears earlier listeners so that one tap starts the hint once.
  pm->hintButton->RemoveAllListeners();
  pm->hintButton->AddListener([pm] { pm->OnHintPlay(); });
  Node* count = Picture(button, "CountBadge", art.P("UI/HINT_BADGE"), {76, 76}, {58, 58});
  Text* t = Label(count, "Count", "5", 40, {70, 60}, {0, 2});
  t->outline = 3;
  t->outline_color = Color::Hex("#7f0000");
  // Shares its place with the count badge, so only one of the two should be visible; the count is
  // the one shown at first.
  Node* buy = Picture(button, "BuyBadge", art.P("UI/HINT_BADGE_BUY"), {76, 76}, {58, 58});
  buy->SetActive(false);
  // The badges overlap the button, so they must let touches through to it.
  for (Node* n : {count, buy}) n->GetComponent<Image>()->raycast_target = false;
  pm->hintAvailableIcon = count;
  pm->hintAvaliableCount = t;
  pm->hintPurchaseIcon = buy;
  auto* pulse = button->AddComponent<Animator>();
  // Single keys at scale 1 and rotation 0 bring the button back upright and to full size if the
  // beat is stopped halfway.
  Clip rest;
  rest.Add(TweenProperty::Scale, {{0, 1}});
  rest.Add(TweenProperty::Rotation, {{0, 0}});
  // Two swells, to 1.16 at 0.25 s and 1.1 at 0.7 s, then a rest from 0.9 s until the loop restarts
  // at 1.6 s.
  Clip beat;
  beat.loop = true;
  beat.Add(TweenProperty::Scale, {{0, 1},
                                  {0.25f, 1.16f, Ease::OutQuad},
                                  {0.5f, 1, Ease::InQuad},
                                  {0.7f, 1.1f, Ease::OutQuad},
                                  {0.9f, 1, Ease::InQuad},
                                  {1.6f, 1}});
  beat.Add(TweenProperty::Rotation, {{0, 0}, {0.15f, -8}, {0.35f, 8}, {0.5f, 0}, {1.6f, 0}});
  pulse->AddState("STATE", 0, rest);
  pulse->AddState("STATE", 1, beat);
  pulse->SetInteger("STATE", 0);
  pm->hintIconAnimator = pulse;
}

void BuildHintPanel(const Art& art, Node* root, board::PlayManager* pm) {
  Node* panel = root->AddChild("HintPanel");
  panel->Fill();
  Node* bar = Picture(panel, "Bar", art.P("UI/HINT_PANEL_BAR"), {900, 160});
  // Anchored to the top centre, so the bar keeps its distance from the top edge on screens of
  // different heights. The close button is anchored to the bottom in the same way.
  bar->anchor_min = bar->anchor_max = {0.5f, 1};
  bar->position = {0, -500};
  Label(bar, "Text", "Watch how to clear this level!", 46, {640, 120}, {90, 4});
  Button* close = MakeButton(
      panel, "Close", art.P("UI/BUTTON_GREEN"), {520, 150}, {0, 0}, "Got it, let me play!",
      [pm] { pm->DismissHint(); }, 48);
  // MakeButton places the button before its anchors are changed, so the position is set again
  // afterwards, measured from the bottom edge.
  close->GetNode()->anchor_min = close->GetNode()->anchor_max = {0.5f, 0};
  close->GetNode()->position = {0, 330};  // clear of a bottom banner
  panel->SetActive(false);
  pm->HintPanel = panel;

  // The distortion sits over the board, under the hand.
  Node* glitch = pm->gridContainer->Parent()->AddChild("AnalogGlitch");
  auto* fx = glitch->AddComponent<GlitchEffect>();
  fx->pm = pm;
  Node* tint = glitch->AddChild("Tint");
  tint->Fill();
  fx->tint = tint->AddComponent<Image>();
  // This alpha is only a starting value, as GlitchEffect replaces it on each update.
  fx->tint->color = Color{0.45f, 0.2f, 0.9f, 0.12f};
  fx->tint->raycast_target = false;
  // Neither filled nor sized here, because GlitchEffect sets its size and position from the board
  // frame.
  Node* stripes = glitch->AddChild("Stripes");
  fx->stripes = stripes->AddComponent<Image>();
  fx->stripes->picture = art.P("UI/SCANLINES");
  fx->stripes->fit = Image::Fit::Stretch;
  fx->stripes->raycast_target = false;
  // Cuts off the stripes where they reach past the board: they are taller than the frame and slide
  // sideways during a tear.
  auto* mask = glitch->AddComponent<RectMask>();
  (void)mask;
  glitch->SetActive(false);
  pm->analogGlitch = glitch;
}

void BuildHand(const Art& art, Node* root, board::PlayManager* pm) {
  Node* hand = Picture(root, "Hand", art.P("UI/HAND"), {200, 240});
  // The picture's fingertip is the point the hand touches.
  hand->pivot = {40.0f / 200, 1 - 20.0f / 240};
  hand->GetComponent<Image>()->raycast_target = false;
  auto* a = hand->AddComponent<Animator>();
  Clip down;
  // The press length is read from the play manager now; changing handAnimationClip later doesn't
  // alter this clip.
  down.Add(TweenProperty::Scale, {{0, 1.15f}, {pm->handAnimationClip, 0.9f, Ease::OutQuad}});
  Clip up;
  // Starts at 0.9, where the press ends, so lifting carries on from it without a jump.
  up.Add(TweenProperty::Scale, {{0, 0.9f}, {0.25f, 1.1f, Ease::OutBack}});
  a->AddState("STATE", 0, down);
  a->AddState("STATE", 1, up);
  hand->SetActive(false);
  pm->handIcon = hand;
  pm->handAnimator = a;
}

void BuildTutorialBox(const Art& art, Node* root, board::PlayManager* pm) {
  Node* dim = Picture(root, "TutorialDim", art.P("UI/DIM"));
  dim->Fill();
  auto* dim_img = dim->GetComponent<Image>();
  dim_img->fit = Image::Fit::Stretch;
  dim_img->color = Color{1, 1, 1, 0.75f};
  dim_img->raycast_target = false;  // the chosen block under it must still take the touch
  auto* dim_anim = dim->AddComponent<Animator>();
  // For the dimmer, state 0 fades in and state 1 fades out, unlike the message box below, where
  // state 1 opens.
  dim_anim->AddState("STATE", 0, AlphaClip(0, 1, 0.25f));
  dim_anim->AddState("STATE", 1, AlphaClip(1, 0, 0.25f));
  dim->SetActive(false);
  pm->onBoardingMessageBoxAnimator = dim_anim;

  Node* box = Picture(root, "TutorialMessageBox", art.P("UI/MESSAGE_BOX"), {940, 355});
  box->anchor_min = box->anchor_max = {0.5f, 0};
  box->position = {0, 470};
  Text* msg = Label(box, "Message", "", 50, {820, 190}, {0, 50}, kInk);
  msg->wrap = true;
  msg->shrink_to_fit = true;
  // Made with no text and no action: the label is added separately so that the play manager can
  // hold it, and the button is handed over as tutorialButton.
  Button* b = MakeButton(box, "Button", art.P("UI/BUTTON_GREEN"), {330, 116}, {250, -150}, "", {});
  Text* label = Label(b->GetNode(), "Label", "Okay!", 50, {300, 100}, {0, 6});
  label->outline = 4;
  label->outline_color = Color::Hex("#00000055");
  auto* anim = box->AddComponent<Animator>();
  const float clip = pm->tutorialAnimationClip;
  Clip open;
  // The fade is done at 60% of the clip while the box is still growing. With a clip of 0.5 s, it
  // is opaque at 0.3 s and full size at 0.5 s.
  open.Add(TweenProperty::Alpha, {{0, 0}, {clip * 0.6f, 1}});
  open.Add(TweenProperty::Scale, {{0, 0.6f}, {clip, 1, Ease::OutBack}});
  // Beside the hand the box only fades and grows in place: the tutorial moves it clear of the
  // hand, above the board or below it, so no clip may set its position.
  Clip beside;
  beside.Add(TweenProperty::Alpha, {{0, 0}, {clip * 0.4f, 1}});
  beside.Add(TweenProperty::Scale, {{0, 0.85f}, {clip, 1, Ease::OutBack}});
  Clip close;
  close.Add(TweenProperty::Alpha, {{0, 1}, {clip, 0}});
  close.Add(TweenProperty::Scale, {{0, 1}, {clip, 0.8f, Ease::InBack}});
  Clip away;
  away.Add(TweenProperty::Alpha, {{0, 1}, {clip, 0}});
  away.Add(TweenProperty::Scale, {{0, 1}, {clip, 0.92f, Ease::InQuad}});
  // Odd states show the box and even ones hide it: 1 and 2 are the normal pair, 3 and 4 the
  // gentler pair used beside the hand. State 0 isn't defined here.
  anim->AddState("STATE", 1, open);
  anim->AddState("STATE", 3, beside);
  anim->AddState("STATE", 2, close);
  anim->AddState("STATE", 4, away);
  box->SetActive(false);
  pm->tutorialMessageBoxAnimator = anim;
  pm->tutorialMessage = msg;
  pm->buttonText = label;
  pm->tutorialButton = b;
}

session::PurchaseHint* BuildPurchaseHint(const Art& art, Node* parent) {
  Node* holder = parent->AddChild("PurchaseHintController");
  auto* ph = holder->AddComponent<session::PurchaseHint>();
  Popup p = MakePopup(art, parent, "PurchaseHint", {900, 1040}, true, [ph] { ph->Dismiss(); });
  p.title->text = "More hints";
  ph->background = p.root;
  ph->animator = p.animator;
  ph->closeLength = p.closeLength;
  Node* rays = Picture(p.panel, "Rays", art.P("UI/REWARD_RAYS"), {520, 520}, {0, 210});
  auto* spin = rays->AddComponent<Animator>();
  Clip turn;
  turn.loop = true;
  // A full turn of -360 degrees ends at the angle it began with, so the rotation joins up when the
  // clip loops.
  turn.Add(TweenProperty::Rotation, {{0, 0}, {8, -360}});
  turn.Add(TweenProperty::Alpha, {{0, 0}, {0.4f, 1}, {8, 1}});
  spin->AddState("STATE", 0, turn);
  spin->SetInteger("STATE", 0);
  Node* bulb = Picture(p.panel, "Bulb", art.P("UI/BULB"), {300, 300}, {0, 210});
  // The lambda is called on the spot and only its finished clip is passed to AddState.
  bulb->AddComponent<Animator>()->AddState("STATE", 0, [] {
    Clip c;
    c.Add(TweenProperty::Scale, {{0, 0.2f}, {0.35f, 1, Ease::OutBack}});
    return c;
  }());
  bulb->GetComponent<Animator>()->SetInteger("STATE", 0);
  Node* count_node = p.panel->AddChild("Count");
  count_node->position = {150, 110};
  count_node->size = {200, 110};
  Text* count = count_node->AddComponent<Text>();
  count->font_size = 84;
  count->font = "bold";
  count->color = Color::Hex("#ffd54f");
  count->outline = 6;
  count->outline_color = kInk;
  count_node->AddComponent<Animator>()->AddState("STATE", 0, [] {
    Clip c;
    c.Add(TweenProperty::Scale, {{0, 2.2f}, {0.3f, 1, Ease::OutBack}});
    return c;
  }());
  count_node->GetComponent<Animator>()->SetInteger("STATE", 0);
  ph->_1 = rays;
  ph->_2 = bulb;
  ph->_3 = count_node;
  ph->countText = count;
  ph->messageText = Label(p.panel, "Message", "", 50, {760, 90}, {0, -30}, kInk);
  Node* wallet = Picture(p.panel, "Wallet", art.P("UI/COINS_ROW"), {380, 100}, {0, -140});
  Picture(wallet, "Coin", art.P("UI/COIN"), {84, 84}, {-120, 0});
  ph->coinText = Label(wallet, "Coins", "0", 52, {220, 80}, {40, 2}, Color::Hex("#ffd54f"));
  Button* buy = MakeButton(p.panel, "Buy", art.P("UI/BUTTON_ORANGE"), {460, 160}, {0, -330}, "",
                           [ph] { ph->OnHintPurchase(); });
  Picture(buy->GetNode(), "Coin", art.P("UI/COIN"), {90, 90}, {-120, 6});
  // The price and the coin count are starting texts; the pop-up's component gets both labels so
  // that it can replace them.
  ph->priceText = Label(buy->GetNode(), "Price", "225", 64, {220, 100}, {40, 6});
  return ph;
}

}  // namespace

session::PurchaseHint* BuildGuides(World& world, BoardScreen& board, Node* popups) {
  Art art{world.GetServices().resources};
  board::PlayManager* pm = board.playManager;
  BuildHintButton(art, pm);
  BuildHintPanel(art, board.root, pm);
  BuildTutorialBox(art, board.root, pm);
  // Built after the tutorial box under the same root, so the hand comes later among the siblings
  // and is drawn above the dimmer and the box.
  BuildHand(art, board.root, pm);
  session::PurchaseHint* ph = BuildPurchaseHint(art, popups);
  pm->purchaseHint = ph;
  // Must stay last: by now the badges, the animator and the purchase pop-up have been handed to
  // the play manager.
  pm->ArrangeHintButtons();
  return ph;
}

}  // namespace app
