/*
 * Builds what surrounds a level on the board: the score bar, moves effects, footer and mayor, the
 * pop-ups for starting, winning, losing, quitting and lives, and the home page. The builders
 * create nodes, store pointers to them in a controller's fields and point button handlers back at
 * that controller, so later changes of text, picture or visibility go through those fields.
 * BuildSessionScreens runs the builders and then connects the controllers to one another. The
 * board screen must already be built, with its root and play manager set, because the board parts
 * are added to that root and wired to that manager.
 */
#include "app/session_screens.h"

#include "app/guide_screens.h"
#include "app/home_screen.h"
#include "app/ui_kit.h"
#include "board/chef_collection.h"
#include "board/play_manager.h"
#include "engine/audio/audio.h"
#include "engine/ui/particles.h"
#include "progress/home.h"
#include "progress/screen_manager.h"
#include "services/preference_manager.h"
#include "session/completed_all.h"
#include "session/level_completed.h"
#include "session/level_lose.h"
#include "session/level_play_manager.h"
#include "session/level_start.h"
#include "session/life_manager.h"

namespace app {

using namespace engine;
using namespace app::ui;

namespace {

const Color kInk = Color::Hex("#4a2370");

// Setting the length by hand keeps the clip's duration independent of the keys, so the last key
// should sit at that time if a loop is to close cleanly.
Clip ScaleClip(float length, std::vector<Keyframe> keys, bool loop = false) {
  Clip c;
  c.loop = loop;
  c.Add(TweenProperty::Scale, std::move(keys));
  c.length = length;
  return c;
}

ParticleEmitter* Confetti(const Art& art, Node* parent, Vec2 pos, int kind) {
  Node* n = parent->AddChild("Confetti " + std::to_string(kind));
  n->position = pos;
  auto* pe = n->AddComponent<ParticleEmitter>();
  pe->use_real_time = true;
  // Capacity leaves room for the 30 pieces of one burst. The fastest, shot straight up at 1000
  // against gravity of -1000, peaks after 1 s at 500 units, before the shortest life of 1.2 s
  // ends, so the confetti is seen to fall.
  pe->settings.capacity = 40;
  pe->settings.burst = 30;
  pe->settings.duration = 0.1f;
  pe->settings.life_min = 1.2f;
  pe->settings.life_max = 2.2f;
  pe->settings.speed_min = 500;
  pe->settings.speed_max = 1000;
  pe->settings.angle = 90;
  pe->settings.spread = 110;
  pe->settings.gravity = {0, -1000};
  pe->settings.size_start = 44;
  pe->settings.size_end = 30;
  pe->settings.color_end = Color::White().WithAlpha(0.3f);
  pe->settings.picture = art.P("UI/CONFETTI_" + std::to_string(kind));
  n->SetActive(false);
  return pe;
}

// ---- Board HUD: score bar, moves pulse, footer, mayor, points pop-ups ----------------------

void BuildHud(const Art& art, World& world, BoardScreen& b) {
  board::PlayManager* pm = b.playManager;
  Node* root = b.root;
  Node* bar = root->AddChild("ScoreBar");
  // Hung from the middle of the top edge, so the bar keeps its distance from the top on any screen
  // height.
  bar->anchor_min = bar->anchor_max = {0.5f, 1};
  bar->position = {-60, -360};
  bar->size = {760, 64};
  auto* back = bar->AddComponent<Image>();
  back->picture = art.P("UI/SCORE_BAR_BACK");
  back->raycast_target = false;
  Node* fill = Picture(bar, "Fill", art.P("UI/SCORE_BAR_FILL"));
  auto* fill_img = fill->GetComponent<Image>();
  fill_img->fit = Image::Fit::Stretch;
  // Progress is shown by cutting the picture from the side, not by resizing it; fill_amount goes
  // from 0 for empty to 1 for full.
  fill_img->fill_method = Image::FillMethod::Horizontal;
  fill_img->fill_amount = 0;
  pm->scoreFillProgress = fill_img;
  // The marks are fractions of the bar's 760 width, measured from its left end at -380. 0.6 gives
  // x = -380 + 456 = 76, the point the fill reaches at fill_amount 0.6. The level's star
  // thresholds have to agree with these fractions for the markers to be true.
  const float marks[3] = {0.3f, 0.6f, 0.95f};
  for (size_t i = 0; i < 3; ++i) {
    float x = -380 + 760 * marks[i];
    Picture(bar, "StarOff " + std::to_string(i), art.P("UI/STAR_MARKER_OFF"), {80, 80}, {x, 0});
    // The lit star is slightly larger than the unlit one and added after it, so switching it on
    // covers the other without having to hide it.
    Node* on = Picture(bar, "Star " + std::to_string(i), art.P("UI/STAR_MARKER"), {86, 86}, {x, 0});
    on->SetActive(false);
    pm->starImage[i] = on;
  }

  // The board's root must already hold a node named Moves; the result is used directly.
  Node* moves = root->Find("Moves");
  Node* glow = Picture(moves, "Glow", art.P("UI/MOVES_GLOW"), {270, 270});
  // Moved to the front of the child list so the glow draws behind the moves counter instead of
  // over it.
  glow->SetAsFirstSibling();
  auto* pulse = moves->AddComponent<Animator>();
  // State 0 is a steady pulse that loops; state 1 is a single pop to 1.3 that settles at 1.1. The
  // animator stays disabled until the play manager needs it, so the counter rests at its normal
  // size.
  pulse->AddState(
      "STATE", 0,
      ScaleClip(0.7f, {{0, 1}, {0.35f, 1.14f, Ease::InOutQuad}, {0.7f, 1, Ease::InOutQuad}}, true));
  pulse->AddState("STATE", 1, ScaleClip(0.3f, {{0, 1}, {0.15f, 1.3f}, {0.3f, 1.1f}}));
  pulse->SetEnabled(false);
  pm->movesCountAnimator = pulse;
  Node* burst = moves->AddChild("Burst");
  auto* pe = burst->AddComponent<ParticleEmitter>();
  pe->use_real_time = true;
  pe->settings.burst = 24;
  pe->settings.capacity = 30;
  pe->settings.duration = 0.1f;
  // Without gravity the sparks fly straight outwards from the counter.
  pe->settings.gravity = {0, 0};
  pe->settings.speed_min = 200;
  pe->settings.speed_max = 420;
  pe->settings.size_start = 40;
  pe->settings.picture = art.P("Board/LANDING_SMALL");
  burst->SetActive(false);
  pm->_5MovesParticles = pe;
  Text* per_move =
      Label(moves, "PointsPerMove", "", 46, {200, 60}, {0, -120}, Color::Hex("#fff59d"));
  per_move->outline = 4;
  per_move->outline_color = kInk;
  pm->movesPointText = per_move;
  // The manager gets the text to write the amount and the node to show or hide it.
  pm->movesPointsAnimation = per_move->GetNode();
  per_move->GetNode()->SetActive(false);
  Node* ps = Picture(moves, "MovesSparkle", art.P("Board/LANDING_BIG"), {240, 240});
  ps->SetActive(false);
  pm->moves_PS = ps;
  Node* star_ps = Picture(moves, "MovesStar", art.P("UI/STAR_MARKER"), {90, 90}, {0, 110});
  star_ps->SetActive(false);
  pm->moves_Star_PS = star_ps;

  // Footer: settings (for now it opens the quit pop-up) and hint.
  Node* footer = root->AddChild("Footer");
  // Anchors at both bottom corners with a width of 0 make the footer as wide as the screen, while
  // the pivot at the bottom keeps its 220 height above the edge.
  footer->anchor_min = {0, 0};
  footer->anchor_max = {1, 0};
  footer->pivot = {0.5f, 0};
  footer->size = {0, 220};
  pm->settingsButton = MakeButton(footer, "Settings", art.P("UI/FOOTER_SETTINGS"), {170, 170},
                                  {-420, 110}, "", [pm] { pm->OpenQuitPanel(); });
  pm->hintButton = MakeButton(footer, "Hint", art.P("UI/FOOTER_HINT"), {170, 170}, {420, 110}, "",
                              [pm] { pm->OnHintPlay(); });
  // Called after both buttons are stored, so the manager has them when it turns the footer off.
  pm->ActivateFooter(false);

  // The mayor: parts on a rig, animated as a skeleton.
  Node* mayor = root->AddChild("Mayor");
  mayor->anchor_min = mayor->anchor_max = {0.5f, 0};
  mayor->position = {0, 200};
  // 250 x 325 keeps the proportions of the 400 x 520 art, at a scale of 0.625, so stretching the
  // parts doesn't distort them.
  mayor->size = {250, 325};
  Node* rig = mayor->AddChild("Rig");
  rig->Fill();
  // The order is the drawing order, from the body at the back to the mouths in front. Each name is
  // also the picture's file name, the node's name and the target of the tracks below, so a rename
  // has to be made in all of those places.
  const char* parts[] = {
      "BODY",     "ARM_LEFT",    "ARM_RIGHT",       "HEAD",     "EYES_OPEN", "EYES_HAPPY",
      "EYES_SAD", "MOUTH_SMILE", "MOUTH_BIG_SMILE", "MOUTH_SAD"};
  for (const char* part : parts) {
    Node* n = Picture(rig, part, art.P(std::string("Mayor/") + part));
    n->GetComponent<Image>()->fit = Image::Fit::Stretch;
  }
  // Arms turn around the shoulders, the head around the neck (points of the 400x520 art).
  rig->Find("ARM_LEFT")->pivot = {114.0f / 400, 1 - 292.0f / 520};
  // Pivots are fractions of the picture counted from the bottom, while the art points are counted
  // from the top, hence the 1 minus. This arm gives x = 286 / 400 = 0.715 and y = 1 - 292 / 520,
  // about 0.44, the mirror image of the left arm's 0.285.
  rig->Find("ARM_RIGHT")->pivot = {286.0f / 400, 1 - 292.0f / 520};
  rig->Find("HEAD")->pivot = {0.5f, 1 - 252.0f / 520};
  auto* sp = rig->AddComponent<SkeletonPlayer>();
  sp->use_real_time = true;
  // Writes an on or off key for all three eye pictures and all three mouths, not just for the
  // chosen pair. That way a clip also turns off the face left by the one before it. A name that
  // matches none of the list would leave that part of the face blank.
  auto face = [](Clip& c, const char* eyes, const char* mouth) {
    for (const char* e : {"EYES_OPEN", "EYES_HAPPY", "EYES_SAD"}) {
      c.Add(TweenProperty::Active, {{0, std::string(e) == eyes ? 1.0f : 0.0f}}, e);
    }
    for (const char* m : {"MOUTH_SMILE", "MOUTH_BIG_SMILE", "MOUTH_SAD"}) {
      c.Add(TweenProperty::Active, {{0, std::string(m) == mouth ? 1.0f : 0.0f}}, m);
    }
  };
  Clip idle;
  // The player knows a clip by this name, so the spelling has to match wherever the clip is asked
  // for.
  idle.name = "Idel";
  idle.loop = true;
  face(idle, "EYES_OPEN", "MOUTH_SMILE");
  // The body breathes and the head and arms sway over the same 2 s, each track ending on its
  // starting value so the loop is smooth. The arms use opposite signs to move as mirror images.
  idle.Add(TweenProperty::ScaleY, {{0, 1}, {1, 1.025f, Ease::InOutQuad}, {2, 1, Ease::InOutQuad}},
           "BODY");
  idle.Add(TweenProperty::Rotation, {{0, 0}, {1, 3, Ease::InOutQuad}, {2, 0, Ease::InOutQuad}},
           "HEAD");
  idle.Add(TweenProperty::Rotation, {{0, 0}, {1, -4, Ease::InOutQuad}, {2, 0, Ease::InOutQuad}},
           "ARM_LEFT");
  idle.Add(TweenProperty::Rotation, {{0, 0}, {1, 4, Ease::InOutQuad}, {2, 0, Ease::InOutQuad}},
           "ARM_RIGHT");
  Clip happy;
  happy.name = "happy";
  happy.loop = true;
  face(happy, "EYES_HAPPY", "MOUTH_BIG_SMILE");
  // Both arms are held up, swinging between 150 and 120 degrees with opposite signs.
  happy.Add(TweenProperty::Rotation,
            {{0, -150}, {0.3f, -120, Ease::InOutQuad}, {0.6f, -150, Ease::InOutQuad}}, "ARM_LEFT");
  happy.Add(TweenProperty::Rotation,
            {{0, 150}, {0.3f, 120, Ease::InOutQuad}, {0.6f, 150, Ease::InOutQuad}}, "ARM_RIGHT");
  // With no target the track moves the rig itself, so the whole figure hops. Easing out on the way
  // up and in on the way down gives the feel of a jump.
  happy.Add(TweenProperty::PositionY, {{0, 0}, {0.3f, 18, Ease::OutQuad}, {0.6f, 0, Ease::InQuad}});
  Clip sad;
  sad.name = "sad";
  sad.loop = true;
  face(sad, "EYES_SAD", "MOUTH_SAD");
  sad.Add(TweenProperty::Rotation,
          {{0, -8}, {1.2f, -4, Ease::InOutQuad}, {2.4f, -8, Ease::InOutQuad}}, "HEAD");
  // Two equal keys hold the arm still for the length of the clip. The track is still needed, since
  // it brings the arm down from the raised pose of the happy clip.
  sad.Add(TweenProperty::Rotation, {{0, 8}, {2.4f, 8}}, "ARM_LEFT");
  sad.Add(TweenProperty::Rotation, {{0, -8}, {2.4f, -8}}, "ARM_RIGHT");
  sp->AddAnimation(idle);
  sp->AddAnimation(happy);
  sp->AddAnimation(sad);
  pm->mayor = sp;

  // Points pop-ups: a burst bubble with the points rising off the match.
  Node* pops = root->AddChild("ScorePopups");
  pops->Fill();
  pm->scorePopupParent = pops;
  // The manager calls this for each points pop-up, long after this function has returned, so it
  // captures its own copy of art and not the reference.
  pm->scorePopupPrefab = [art](Node* p) {
    Node* n = p->AddChild("Points");
    n->size = {220, 120};
    Node* bubble = Picture(n, "Bubble", art.P("UI/POINTS_BUBBLE"));
    Text* t = Label(bubble, "Text", "", 58, {200, 100}, {0, 4});
    t->outline = 5;
    t->outline_color = kInk;
    auto* a = n->AddComponent<Animator>();
    Clip c;
    c.Add(TweenProperty::Scale, {{0, 0.4f}, {0.2f, 1.2f, Ease::OutBack}, {0.35f, 1}});
    // The rise is applied to the bubble and not to the outer node, which leaves the outer node's
    // position free for whoever places the pop-up over a match.
    c.Add(TweenProperty::PositionY, {{0, 0}, {0.8f, 90, Ease::OutQuad}}, "Bubble");
    c.Add(TweenProperty::Alpha, {{0, 1}, {0.6f, 1}, {0.8f, 0}});
    a->AddState("STATE", 0, c);
    a->SetInteger("STATE", 0);
    return n;
  };
  // Equal to the last key of the pop-up clip above. The two have to change together, or the
  // pop-up's lifetime and its fade drift apart.
  pm->scoreAnimationClip = 0.8f;
  (void)world;
}

// ---- Pop-ups -------------------------------------------------------------------------------

session::LevelStart* BuildLevelStart(const Art& art, Node* parent) {
  // The controller lives on a holder beside the pop-up, so it stays active while the pop-up's root
  // is hidden. The other pop-up builders that make a controller do the same.
  Node* holder = parent->AddChild("LevelStartController");
  auto* ls = holder->AddComponent<session::LevelStart>();
  Popup p = MakePopup(art, parent, "LevelStart", {900, 980}, true, [ls] { ls->Dismiss(); });
  ls->background = p.root;
  ls->animator = p.animator;
  ls->animationClipToDismissPopup = p.closeLength;
  ls->titleText = p.title;
  ls->popupImage = p.panelImage;
  ls->cancelImage = p.closeImage;
  ls->cancelButton = p.close->GetNode();
  // Each pair holds the normal look first and the look for hard levels second. Keep that order in
  // every such list, since one index is meant to select the matching panel, button and ribbon.
  ls->popupSprite = {art.P("UI/POPUP_PANEL"), art.P("UI/POPUP_PANEL_HARD")};
  ls->cancelSprite = {art.P("UI/CLOSE_BUTTON"), art.P("UI/CLOSE_BUTTON_HARD")};
  ls->ribbonImage = p.ribbonImage;
  ls->ribbonSprite = {art.P("UI/RIBBON"), art.P("UI/RIBBON_HARD")};
  Label(p.panel, "Goals", "Collect", 56, {700, 80}, {0, 200}, kInk);
  // Four slots spaced 190 apart, at x = -285, -95, 95 and 285, which centres the row on the panel.
  // Each entry keeps the slot with its icon and count, so a goal the level doesn't use can be
  // hidden whole.
  for (int i = 0; i < 4; ++i) {
    Node* item = Picture(p.panel, "Goal " + std::to_string(i), art.P("Board/GOAL_SLOT"), {170, 170},
                         {-285.0f + 190.0f * static_cast<float>(i), 40});
    Node* icon = Picture(item, "Icon", kNoPicture, {110, 110}, {0, 12});
    Text* count = Label(item, "Count", "", 46, {150, 60}, {0, -62}, Color::White());
    count->outline = 5;
    count->outline_color = kInk;
    ls->fruits.push_back({item, icon->GetComponent<Image>(), count});
  }
  MakeButton(
      p.panel, "Play", art.P("UI/BUTTON_GREEN"), {460, 160}, {0, -280}, "Play",
      [ls] { ls->Play(); }, 72);
  return ls;
}

session::LevelCompleted* BuildLevelCompleted(const Art& art, Node* parent) {
  Node* holder = parent->AddChild("LevelCompletedController");
  auto* lc = holder->AddComponent<session::LevelCompleted>();
  // The close button leaves for home, as Home does.
  Popup p = MakePopup(art, parent, "LevelCompleted", {900, 1100}, true, [lc] { lc->GotoHome(); });
  lc->background = p.root;
  lc->cancelButton = p.close->GetNode();
  lc->titleText = p.title;
  lc->popupImage = p.panelImage;
  lc->popupSprite = {art.P("UI/POPUP_PANEL"), art.P("UI/POPUP_PANEL_HARD")};
  lc->ribbonImage = p.ribbonImage;
  lc->ribbonSprite = {art.P("UI/RIBBON"), art.P("UI/RIBBON_HARD")};
  // In both lists index 0 is the empty star and index 1 the filled one.
  lc->stars = {art.P("UI/STAR_EMPTY"), art.P("UI/STAR_FILLED")};
  lc->ghosts = {art.P("UI/STAR_GHOST"), art.P("UI/STAR_GHOST_FILLED")};
  const Vec2 star_pos[3] = {{-230, 230}, {0, 290}, {230, 230}};
  for (size_t i = 0; i < 3; ++i) {
    // The middle star is larger and stands higher, and the outer two lean away from it by 12
    // degrees.
    float size = i == 1 ? 230 : 190;
    Node* s = Picture(p.panel, "Star " + std::to_string(i), kNoPicture, {size, size}, star_pos[i]);
    s->rotation = i == 0 ? 12.0f : i == 2 ? -12.0f : 0.0f;
    Node* f = Picture(s, "Fill", kNoPicture);
    auto* pop = f->AddComponent<Animator>();
    // An earned star drops in from 1.8 times its size to 1. The state is chosen while the fill is
    // still hidden, so the controller only has to switch the node on.
    pop->AddState("STATE", 0, ScaleClip(0.35f, {{0, 1.8f}, {0.35f, 1, Ease::OutBack}}));
    pop->SetInteger("STATE", 0);
    f->SetActive(false);
    lc->stars_[i] = s->GetComponent<Image>();
    lc->fills_[i] = f->GetComponent<Image>();
  }
  Label(p.panel, "Done", "Level complete!", 64, {800, 90}, {0, 100}, kInk);
  Label(p.panel, "PointsLabel", "Points", 44, {400, 60}, {0, 20}, Color::Hex("#8d5fb8"), "regular");
  lc->pointsText = Label(p.panel, "Points", "0", 86, {600, 110}, {0, -55}, kInk);
  Node* coins = Picture(p.panel, "Coins", art.P("UI/COINS_ROW"), {420, 110}, {0, -175});
  Picture(coins, "Coin", art.P("UI/COIN"), {100, 100}, {-120, 0});
  lc->coinsText = Label(coins, "Count", "x0", 58, {240, 90}, {50, 2}, Color::Hex("#ffd54f"));
  // The whole row is handed over besides its text, so the coins can be left out when there are
  // none to show.
  lc->coinContainer = coins;
  MakeButton(p.panel, "Home", art.P("UI/BUTTON_ROUND_HOME"), {160, 160}, {-280, -350}, "",
             [lc] { lc->GotoHome(); });
  MakeButton(
      p.panel, "Next", art.P("UI/BUTTON_GREEN"), {340, 150}, {0, -350}, "Next",
      [lc] { lc->NextLevel(); }, 66);
  MakeButton(p.panel, "Retry", art.P("UI/BUTTON_ROUND_RETRY"), {160, 160}, {280, -350}, "",
             [lc] { lc->Retry(); });
  for (int i = 0; i < 4; ++i) {
    // The emitters stand at x = -360, -120, 120 and 360. Kinds are counted from 1 to match the
    // picture names, hence i + 1.
    lc->particles.push_back(
        Confetti(art, p.root, {-360.0f + 240.0f * static_cast<float>(i), -700}, i + 1));
  }
  return lc;
}

session::LevelLose* BuildLevelLose(const Art& art, Node* parent) {
  // One controller runs two pop-ups here: the offer of extra moves and the summary of the lost
  // level. Its animator, title and close length belong to the second; of the offer's frame it
  // keeps only the root.
  Node* holder = parent->AddChild("LevelLoseController");
  auto* ll = holder->AddComponent<session::LevelLose>();
  // The extra-moves offer.
  Popup offer = MakePopup(art, parent, "ExtraMovesOffer", {900, 1000}, true,
                          [ll] { ll->DismissNomoreMoves(); });
  offer.title->text = "Out of moves!";
  // The controller doesn't receive the offer's animator, so the state is chosen here, once.
  offer.animator->SetInteger("POPUP", 0);
  ll->noMoreMovesObject = offer.root;
  Node* rope = Picture(offer.panel, "Rope", art.P("UI/ROPE"), {900, 160}, {0, 330});
  auto* rope_anim = rope->AddComponent<Animator>();
  Clip sway;
  sway.loop = true;
  sway.Add(TweenProperty::Rotation, {{0, -2}, {1, 2, Ease::InOutQuad}, {2, -2, Ease::InOutQuad}});
  Clip drop;
  // State 1 plays once and leaves the rope hanging lower and tilted. The position keys are
  // absolute: the first, 330, is the height the rope was built at, so moving the rope means
  // changing these keys too.
  drop.Add(TweenProperty::Rotation, {{0, 0}, {0.4f, -12, Ease::OutBounce}});
  drop.Add(TweenProperty::PositionY, {{0, 330}, {0.4f, 280, Ease::OutBounce}});
  rope_anim->AddState("STATE", 0, sway);
  rope_anim->AddState("STATE", 1, drop);
  ll->ropeAnimator = rope_anim;
  Node* heart = Picture(offer.panel, "Heart", art.P("UI/HEART"), {220, 200}, {0, 150});
  heart->AddComponent<Animator>()->AddState(
      "STATE", 0, ScaleClip(0.9f, {{0, 1}, {0.45f, 1.08f}, {0.9f, 1}}, true));
  heart->GetComponent<Animator>()->SetInteger("STATE", 0);
  ll->image = heart->GetComponent<Image>();
  // Whole heart first, broken heart second.
  ll->heartSprite = {art.P("UI/HEART"), art.P("UI/HEART_BROKEN")};
  // The number of moves is part of this fixed text and isn't taken from the controller, so a
  // change to the reward has to be repeated here.
  Label(offer.panel, "Offer", "Get 5 more moves and keep going!", 50, {760, 140}, {0, -10}, kInk);
  Button* coins = MakeButton(offer.panel, "ViaCoins", art.P("UI/BUTTON_ORANGE"), {460, 160},
                             {0, -170}, "", [ll] { ll->UseCoinsForExtraMoves(); });
  Picture(coins->GetNode(), "Coin", art.P("UI/COIN"), {90, 90}, {-120, 6});
  ll->extraMoveFeeText = Label(coins->GetNode(), "Fee", "x20", 62, {220, 100}, {40, 6});
  ll->extraMovesViaCoinButton = coins->GetNode();
  ll->extraMovesViaAdButton = MakeButton(
                                  offer.panel, "ViaAd", art.P("UI/BUTTON_BLUE"), {460, 160},
                                  {0, -340}, "Watch ad", [ll] { ll->ShowAds(); }, 58)
                                  ->GetNode();
  // Despite its name, this field holds the small mark in the corner of the ad button; the button
  // itself is in extraMovesViaAdButton.
  ll->adButton =
      Picture(ll->extraMovesViaAdButton, "AdMark", art.P("UI/STAR_MARKER"), {60, 60}, {200, 60});

  // The lost level.
  Popup lost = MakePopup(art, parent, "LevelFailed", {900, 1100}, false);
  ll->LevelFailedRetry = lost.root;
  ll->animator = lost.animator;
  ll->animationClipToDismissPopup = lost.closeLength;
  ll->titleText = lost.title;
  ll->popupImage = lost.panelImage;
  ll->popupSprite = {art.P("UI/POPUP_PANEL"), art.P("UI/POPUP_PANEL_HARD")};
  ll->ribbonImage = lost.ribbonImage;
  ll->ribbonSprite = {art.P("UI/RIBBON"), art.P("UI/RIBBON_HARD")};
  Picture(lost.panel, "Broken", art.P("UI/HEART_BROKEN"), {200, 180}, {0, 300});
  Label(lost.panel, "Failed", "Level failed", 64, {700, 90}, {0, 170}, kInk);
  // One row for each possible goal, 125 apart with a height of 120: y = 60, -65, -190 and -315.
  // The slot's index in lists is the row's place from the top.
  for (size_t i = 0; i < 4; ++i) {
    Node* row = Picture(lost.panel, "Row " + std::to_string(i), art.P("UI/SUMMARY_ROW"), {640, 120},
                        {0, 60 - 125.0f * static_cast<float>(i)});
    Node* icon = Picture(row, "Icon", kNoPicture, {96, 96}, {-230, 0});
    Text* count = Label(row, "Count", "", 52, {300, 90}, {0, 0}, kInk);
    Node* status = Picture(row, "Status", kNoPicture, {80, 80}, {240, 0});
    Node* content = row;  // the row itself is the slot's content
    auto* slot = row->AddComponent<board::ChefCollection>();
    // Hiding the content hides the whole row, including the node this component sits on.
    slot->gameObject1 = content;
    slot->collectItmeIcon = icon->GetComponent<Image>();
    slot->collectItmesCount = count;
    slot->statusImage = status->GetComponent<Image>();
    slot->allCollecte = art.P("UI/CHECK_MARK");
    slot->unFinished = art.P("UI/CROSS_MARK");
    ll->lists[i] = slot;
  }
  MakeButton(lost.panel, "Home", art.P("UI/BUTTON_ROUND_HOME"), {160, 160}, {-240, -430}, "",
             [ll] { ll->GotoHome(); });
  MakeButton(
      lost.panel, "Retry", art.P("UI/BUTTON_GREEN"), {360, 150}, {90, -430}, "Retry",
      [ll] { ll->Retry(); }, 64);
  return ll;
}

session::CompletedAll* BuildCompletedAll(const Art& art, Node* parent) {
  Node* holder = parent->AddChild("CompletedAllController");
  auto* ca = holder->AddComponent<session::CompletedAll>();
  // Made without a close handler; Replay is the one button added here.
  Popup p = MakePopup(art, parent, "CompletedAll", {900, 1000}, false);
  p.title->text = "Well done!";
  ca->background = p.root;
  ca->animator = p.animator;
  ca->animationClip = p.closeLength;
  Picture(p.panel, "Trophy", art.P("UI/TROPHY"), {380, 380}, {0, 150});
  Label(p.panel, "Text", "You have finished every level. Play them all again?", 50, {740, 160},
        {0, -120}, kInk);
  MakeButton(
      p.panel, "Replay", art.P("UI/BUTTON_GREEN"), {460, 160}, {0, -330}, "Replay",
      [ca] { ca->Replay(); }, 68);
  return ca;
}

session::LifeManager* BuildLives(const Art& art, Node* parent) {
  Node* holder = parent->AddChild("LifeManager");
  auto* lm = holder->AddComponent<session::LifeManager>();
  Popup p = MakePopup(art, parent, "Lives", {900, 980}, true, [lm] { lm->Dismiss(); });
  p.title->text = "Lives";
  lm->background = p.root;
  lm->animator = p.animator;
  lm->animationClip = p.closeLength;
  // Makes a full-size layer on the panel. The three layers lie on top of one another, one for full
  // lives, one for some missing and one for unlimited lives, so no more than one may be visible.
  auto body = [&](const char* name) {
    Node* n = p.panel->AddChild(name);
    n->Fill();
    return n;
  };
  Node* full = body("Full");
  Node* fh = Picture(full, "Heart", art.P("UI/HEART"), {260, 236}, {0, 140});
  lm->fullLivesText = Label(fh, "Count", "5", 96, {200, 150}, {0, 8});
  Label(full, "Text", "Your lives are full.\nGo and play!", 54, {720, 160}, {0, -110}, kInk);
  lm->fullLifeInfoContainer = full;
  Node* rest = body("Remaining");
  Node* rh = Picture(rest, "Heart", art.P("UI/HEART"), {240, 218}, {0, 200});
  lm->remainglivesText = Label(rh, "Count", "0", 92, {200, 140}, {0, 8});
  lm->nextLifeAddTimerText = Label(rest, "Timer", "", 46, {760, 80}, {0, 40}, kInk, "regular");
  Button* refill = MakeButton(rest, "Refill", art.P("UI/BUTTON_ORANGE"), {460, 160}, {0, -120}, "",
                              [lm] { lm->BuyMaxLife(); });
  Picture(refill->GetNode(), "Coin", art.P("UI/COIN"), {80, 80}, {-150, 6});
  lm->refillLifeCoinText = Label(refill->GetNode(), "Cost", "Refill 90", 52, {300, 100}, {40, 6});
  // The coin button is kept as a Button, so it can be disabled as well as hidden, while the ad
  // button is kept only as a node.
  lm->reffileViaCoinButton = refill;
  lm->reffileViaAdButton = MakeButton(
                               rest, "Ad", art.P("UI/BUTTON_BLUE"), {460, 160}, {0, -300},
                               "+1 life", [lm] { lm->ShowAds(); }, 58)
                               ->GetNode();
  lm->remaingLifeInfoContainer = rest;
  Node* inf = body("Infinite");
  Picture(inf, "Heart", art.P("UI/INFINITE_HEART"), {260, 236}, {0, 150});
  Label(inf, "Text", "Unlimited lives!", 58, {720, 90}, {0, -40}, kInk);
  lm->infiniteLifeCountDownText = Label(inf, "Timer", "", 64, {600, 100}, {0, -150}, kInk);
  lm->infiniteLifeInfoContainer = inf;
  // Has to come after the three containers are stored, because it works on those fields. The
  // pop-up then starts with no layer showing until the manager picks one.
  lm->HideEachContainer();
  return lm;
}

void BuildQuit(const Art& art, Node* parent, board::PlayManager* pm) {
  // This pop-up has no controller of its own; the play manager runs it. Closing it does the same
  // as the Play on button, so backing out never costs a life.
  Popup p = MakePopup(art, parent, "Quit", {900, 900}, true, [pm] { pm->ContinueLevel(); });
  p.title->text = "Quit level?";
  pm->quitPanel = p.root;
  pm->quitAnimator = p.animator;
  pm->quitPopupImage = p.panelImage;
  pm->quitTitle = p.title;
  pm->quitCloseImage = p.closeImage;
  pm->quitPopupSprites = {art.P("UI/POPUP_PANEL"), art.P("UI/POPUP_PANEL_HARD")};
  pm->quitCloseSprites = {art.P("UI/CLOSE_BUTTON"), art.P("UI/CLOSE_BUTTON_HARD")};
  Node* lose = p.panel->AddChild("LoseLife");
  lose->Fill();
  Picture(lose, "Heart", art.P("UI/HEART_BROKEN"), {230, 210}, {0, 140});
  Label(lose, "Text", "If you quit now you will lose a life.", 52, {740, 150}, {0, -40}, kInk);
  Node* inf = p.panel->AddChild("Infinite");
  inf->Fill();
  Picture(inf, "Heart", art.P("UI/INFINITE_HEART"), {230, 210}, {0, 140});
  Label(inf, "Text", "Your lives are unlimited right now: quitting costs nothing.", 50, {740, 150},
        {0, -40}, kInk);
  // Both messages fill the same space, so the manager has to show the one that fits the player's
  // lives and hide the other.
  pm->quitOnLoseLifePanel = lose;
  pm->quitOnInfiniteLifePanel = inf;
  MakeButton(
      p.panel, "QuitButton", art.P("UI/BUTTON_ORANGE"), {330, 150}, {-180, -290}, "Quit",
      [pm] { pm->OnQuit(); }, 62);
  MakeButton(
      p.panel, "Continue", art.P("UI/BUTTON_GREEN"), {330, 150}, {180, -290}, "Play on",
      [pm] { pm->ContinueLevel(); }, 58);
}

}  // namespace

// The order of the calls matters: pop-ups are drawn in the order they are built, so a later one
// covers an earlier one, and the links at the end need every controller to exist.
SessionScreens BuildSessionScreens(World& world, BoardScreen& board) {
  Art art{world.GetServices().resources};
  SessionScreens s;
  BuildHud(art, world, board);
  // One layer holds all the pop-ups and is added after the board, so they draw over it.
  Node* pops = world.Root()->AddChild("Popups");
  pops->Fill();
  s.levelStart = BuildLevelStart(art, pops);
  s.levelCompleted = BuildLevelCompleted(art, pops);
  s.levelLose = BuildLevelLose(art, pops);
  s.completedAll = BuildCompletedAll(art, pops);
  BuildQuit(art, pops, board.playManager);
  s.lifeManager = BuildLives(art, pops);
  s.purchaseHint = BuildGuides(world, board, pops);
  Node* flow = world.Root()->AddChild("ScreenFlow");
  // Created before the home page because BuildHomeScreen takes its pointer. The manager's links to
  // the board page, level start and lives are filled in only further down, so nothing may use them
  // while the home page is being built.
  s.screenManager = flow->AddComponent<progress::ScreenManager>();
  s.levelPlayManager = flow->AddComponent<session::LevelPlayManager>();
  s.levelPlayManager->levelStart = s.levelStart;
  s.levelPlayManager->completedAll = s.completedAll;
  s.levelCompleted->levelScroll = s.levelPlayManager;
  app::HomeScreen home = BuildHomeScreen(world, s.screenManager);
  // The home page is built last but has to lie underneath, otherwise it would cover the pop-ups.
  home.page->SetAsFirstSibling();
  s.homePage = home.page;
  s.homeLives = home.lifeText;
  s.home = home;
  s.screenManager->gameBoardPage = board.root;
  s.screenManager->levelStart = s.levelStart;
  s.screenManager->lifeManager = s.lifeManager;
  s.screenManager->levelPlayManager = s.levelPlayManager;
  // These two links are how the end of a level reaches its result pop-up.
  board.playManager->levelCompleted = s.levelCompleted;
  board.playManager->levelFailed = s.levelLose;
  progress::Home* home_ctl = home.home;
  // Sends the countdown text from the life manager to the home page without the manager having to
  // know that page. The pointer is copied out first because home is a local that is gone by the
  // time this runs.
  s.lifeManager->setUserLifeAddTime = [home_ctl](const std::string& text) {
    home_ctl->SetUserLifeAddTime(text);
  };
  // Session sounds join the board's table.
  if (AudioSystem* audio = world.GetServices().audio) {
    // Pairs the key a sound is played by with the recipe it is made from; the keys must stay
    // exactly as spelled here.
    const std::pair<const char*, const char*> table[] = {
        {"POPUS", "popup_open"},      {"SUCCESS", "level_win"},    {"STAR_COLLECT", "star"},
        {"LEVEL_LOSE", "level_lose"}, {"LEVEL_LOSE_ADS", "error"}, {"MOVE_TO_POINT", "coin"}};
    // The result is dropped on purpose: a sound that can't be made doesn't stop the screens from
    // being built, just as a missing audio system doesn't.
    for (const auto& [key, recipe] : table) (void)audio->LoadSynth(key, recipe);
  }
  return s;
}

}  // namespace app
