/*
 * Builds the playable board as a tree of nodes in code, with no scene file. BuildBoardScreen lays
 * out the background, the board area, the goal panel and the moves badge, then hands PlayManager
 * and AnimationCurve pointers to these nodes together with factory functions. Those factories call
 * the Make functions above them later, whenever a cell, block, arrow, magnet or effect is wanted,
 * and each adds its node under the parent it is given. Motion is described as clips filed under
 * values of a STATE integer or under animation names, so these numbers and names are a contract
 * with the code that sets them. The sounds are loaded last, just before the screen is returned.
 */
#include "app/board_screen.h"

#include <string>

#include "board/animation_curve.h"
#include "board/block.h"
#include "board/chef_collection.h"
#include "board/game_utility.h"
#include "board/grid_cell.h"
#include "board/play_manager.h"
#include "engine/audio/audio.h"
#include "engine/render/resources.h"
#include "engine/ui/animator.h"
#include "engine/ui/image.h"
#include "engine/ui/layout.h"
#include "engine/ui/particles.h"
#include "progress/audio_manager.h"
#include "progress/sound_recipes.h"

namespace app {

using namespace engine;
using board::Block;
using board::ChefCollection;
using board::GridCell;
using board::PlayManager;

namespace {

// ---- Clips -------------------------------------------------------------------------------

Clip Tween(float length,
           std::initializer_list<std::pair<TweenProperty, std::vector<Keyframe>>> tracks,
           bool loop = false, const char* target = "") {
  // Builds one clip from several property tracks that share a target. An empty target is the
  // default; the rigs below pass a child's name instead when they add tracks themselves.
  Clip c;
  c.loop = loop;
  for (const auto& [p, keys] : tracks) c.Add(p, keys, target);
  // The requested length is only a minimum: if the tracks left the clip longer, that length stays.
  // A clip can therefore hold its last pose beyond its last key, but it is not cut short.
  c.length = std::max(c.length, length);
  return c;
}

// Fills a block's animator with one clip per STATE value. The values are set from outside, so
// renumbering a state here means changing each place that sets it.
void BlockClips(Animator* a) {
  using P = TweenProperty;
  const Ease back = Ease::OutBack;
  a->AddState("STATE", -1, Tween(0.3f, {{P::Scale, {{0, 0}, {0.3f, 1, back}}}}));
  // The keys are constant, so nothing moves. The clip writes both axes as 1 and the rotation as 0,
  // which undoes the 1.12 by 0.9 shape that state 1 ends on.
  a->AddState("STATE", 0,
              Tween(0.1f, {{P::ScaleX, {{0, 1}, {0.1f, 1}}},
                           {P::ScaleY, {{0, 1}, {0.1f, 1}}},
                           {P::Rotation, {{0, 0}, {0.1f, 0}}}}));
  // States 1 and 2 mirror each other: wide and flat, then narrow and tall. 1.12 times 0.9 is about
  // 1.01, so the block keeps its area and looks squeezed rather than resized.
  a->AddState(
      "STATE", 1,
      Tween(0.1f, {{P::ScaleX, {{0, 1}, {0.1f, 1.12f}}}, {P::ScaleY, {{0, 1}, {0.1f, 0.9f}}}}));
  a->AddState(
      "STATE", 2,
      Tween(0.1f, {{P::ScaleX, {{0, 1}, {0.1f, 0.9f}}}, {P::ScaleY, {{0, 1}, {0.1f, 1.12f}}}}));
  a->AddState("STATE", 4,
              Tween(0.3f, {{P::Scale,
                            {{0, 1}, {0.12f, 1.25f, Ease::OutQuad}, {0.3f, 1, Ease::InOutQuad}}}}));
  // States 5 and 6 are two halves of one turn. State 5 ends at scale 0 and 180 degrees, exactly
  // where state 6 begins, and 6 ends upright at 360. Change the shared values in both, or the join
  // will jump.
  a->AddState("STATE", 5,
              Tween(0.25f, {{P::Scale, {{0, 1}, {0.25f, 0, Ease::InBack}}},
                            {P::Rotation, {{0, 0}, {0.25f, 180}}}}));
  a->AddState("STATE", 6,
              Tween(0.25f, {{P::Scale, {{0, 0}, {0.25f, 1, back}}},
                            {P::Rotation, {{0, 180}, {0.25f, 360}}}}));
  a->AddState("STATE", 7,
              Tween(0.3f, {{P::Scale, {{0, 1}, {0.1f, 0.6f}, {0.2f, 1.15f}, {0.3f, 1}}},
                           {P::Rotation, {{0, 0}, {0.1f, -12}, {0.2f, 12}, {0.3f, 0}}}}));
  // The loop starts and ends at scale 1, so it repeats without a jerk.
  a->AddState(
      "STATE", 10,
      Tween(0.6f, {{P::Scale, {{0, 1}, {0.3f, 1.1f, Ease::InOutQuad}, {0.6f, 1, Ease::InOutQuad}}}},
            true));
  a->AddState("STATE", 11, Tween(0.15f, {{P::Scale, {{0, 1.1f}, {0.15f, 1.2f}}}}));
  a->AddState("STATE", 12, Tween(0.1f, {{P::Scale, {{0, 1}, {0.1f, 1.08f}}}}));
}

// Only the scale is eased; the alpha runs straight. The scale track exists even with the default 1
// to 1, so a plain fade also holds the scale at 1.
Clip Fade(float length, float from, float to, float scale_from = 1, float scale_to = 1) {
  return Tween(length,
               {{TweenProperty::Alpha, {{0, from}, {length, to}}},
                {TweenProperty::Scale, {{0, scale_from}, {length, scale_to, Ease::OutQuad}}}});
}

// Adds a child that shows one picture and takes no touches, so input reaches what lies behind it.
// A size with x of 0, the default, means filling the parent. Passing kNoPicture leaves an empty
// image to be given its picture later.
Node* Picture(Node* parent, const char* name, PictureId pic, Vec2 size = {0, 0}) {
  Node* n = parent->AddChild(name);
  if (size.x == 0) {
    n->Fill();
  } else {
    n->size = size;
  }
  auto* img = n->AddComponent<Image>();
  img->picture = pic;
  img->fit = Image::Fit::Contain;
  img->raycast_target = false;
  return n;
}

// ---- Templates ---------------------------------------------------------------------------

struct Art {
  // Not owned. Art is copied into the factories that PlayManager and AnimationCurve keep, so the
  // Resources object must outlive both.
  Resources* res;
  PictureId P(const char* path) const { return res->Picture(path); }
};

// A cell is 124 units square, the same as blocks, arrows, teleports, magnets and the grid
// container, so they cover one another exactly; change the size in all of them together. The cell
// holds both shades and starts on the light one.
Node* MakeCell(const Art& art, Node* parent) {
  Node* n = parent->AddChild("GridCell");
  n->size = {124, 124};
  auto* img = n->AddComponent<Image>();
  img->raycast_target = false;
  auto* cell = n->AddComponent<GridCell>();
  cell->gridCellImage = img;
  cell->tileLight = art.P("GridCell/Normal/NORMAL_LIGHT");
  cell->tileDark = art.P("GridCell/Normal/NORMAL_DARK");
  img->picture = cell->tileLight;
  return n;
}

// Builds a block with every overlay it may need already in place: cover, ice, jail and joker. The
// overlays start inactive, so a fresh block shows only its own image, and Block receives pointers
// to switch them on.
Node* MakeBlock(const Art& art, Node* parent) {
  Node* n = parent->AddChild("BLOCK");
  n->SetTag("BLOCK");
  n->size = {124, 124};
  auto* anim = n->AddComponent<Animator>();
  // Block motion follows game time, while the magnet and merge players below run on real time.
  anim->use_real_time = false;
  BlockClips(anim);
  Node* image = Picture(n, "Image", kNoPicture);
  // The image fills its parent, so this size is an inset: 124 less 8 gives 116, a 4-unit gap on
  // each side that keeps neighbouring blocks apart.
  image->size = {-8, -8};
  Node* cover = Picture(n, "Cover", kNoPicture);
  cover->GetComponent<Image>()->color = Color{0.22f, 0.18f, 0.32f, 0.92f};
  cover->SetActive(false);
  Node* ice = Picture(n, "Ice", art.P("Blocks/LockerBlockElement/SINGLE/ICE_SINGLE"));
  auto* ice_anim = ice->AddComponent<Animator>();
  // Each ice state shows its own picture; the two breaks fade and burst outwards.
  auto ice_clip = [&art](float length, float alpha_to, float scale_to, const char* picture) {
    Clip c = Fade(length, 1, alpha_to, 1, scale_to);
    c.pictures = {art.P(picture)};
    // The single key selects entry 0 of the clip's own picture list at its start. Changing the
    // state therefore changes the picture too, with no separate call to set it.
    c.Add(TweenProperty::Picture, {{0, 0}});
    return c;
  };
  // The two 0.01 second clips are still poses. They also restore full alpha and scale 1, which
  // matters after a double break: that one stops at alpha 0.6 and scale 1.15, and the single ice
  // must then look whole. The single break goes to alpha 0, since no ice is left.
  Clip dbl = ice_clip(0.01f, 1, 1, "Blocks/LockerBlockElement/DOUBLE/ICE_DOUBLE");
  Clip sgl = ice_clip(0.01f, 1, 1, "Blocks/LockerBlockElement/SINGLE/ICE_SINGLE");
  Clip dbl_break = ice_clip(0.4f, 0.6f, 1.15f, "Blocks/LockerBlockElement/DOUBLE/ICE_DOUBLE_BREAK");
  Clip sgl_break = ice_clip(0.4f, 0, 1.3f, "Blocks/LockerBlockElement/SINGLE/ICE_SINGLE_BREAK");
  ice_anim->AddState("STATE", 1, dbl);
  ice_anim->AddState("STATE", 2, sgl);
  ice_anim->AddState("STATE", 3, dbl_break);
  ice_anim->AddState("STATE", 4, sgl_break);
  ice->SetActive(false);
  Node* jail = Picture(n, "Jail", art.P("Blocks/LockerBlockElement/BlockLocked/JAIL"));
  // The break picture is a child of the jail, so it can be seen only while the jail node is active
  // as well. Both start inactive.
  Node* jail_break =
      Picture(jail, "Break", art.P("Blocks/LockerBlockElement/BlockLocked/JAIL_BREAK"));
  jail_break->AddComponent<Animator>()->AddState("STATE", 0, Fade(0.4f, 1, 0, 1, 1.4f));
  jail_break->GetComponent<Animator>()->SetInteger("STATE", 0);
  jail_break->SetActive(false);
  jail->SetActive(false);
  Node* joker = Picture(n, "JokerEffect", art.P("Blocks/MatchingBlock/JOKER"));
  auto* ja = joker->AddComponent<Animator>();
  // One loop is one full turn, 0 to 360 degrees, so the rotation carries on smoothly. Its half
  // second is repeated in jokerAnimationClip below.
  ja->AddState("STATE", 0,
               Tween(0.5f,
                     {{TweenProperty::Rotation, {{0, 0}, {0.5f, 360}}},
                      {TweenProperty::Scale, {{0, 0.6f}, {0.25f, 1.2f}, {0.5f, 0.9f}}}},
                     true));
  ja->SetInteger("STATE", 0);
  joker->SetActive(false);

  auto* b = n->AddComponent<Block>();
  b->blockImage = image->GetComponent<Image>();
  b->blockCoverImage = cover->GetComponent<Image>();
  b->IceLocked = ice;
  b->iceLockedAnimator = ice_anim;
  b->JailLocked = jail;
  b->jokerAnimObject = joker;
  b->swipeAnimator = anim;
  // These lengths are typed by hand and must equal the clips above: 0.4 for the jail and ice
  // breaks, 0.5 for one joker turn, 0.3 for state -1. Changing a clip's length means changing its
  // number here, or the block's timing no longer matches what is seen.
  b->jailBreakAnimationClip = 0.4f;
  b->fullIceBreakAnimationClip = 0.4f;
  b->jokerAnimationClip = 0.5f;
  b->BlockInitializedAnimationClip = 0.3f;
  return n;
}

Node* MakeArrow(const Art& art, Node* parent) {
  Node* n = parent->AddChild("Arrow");
  n->size = {124, 124};
  Node* arrow = Picture(n, "ArrowImage", art.P("Board/ARROW"));
  auto* a = arrow->AddComponent<Animator>();
  // STATE by direction: 1 down, 2 up, 3 right, 4 left; each a gentle nudge that way.
  const float rot[5] = {0, 180, 0, -90, 90};
  // The state is the index into rot, whose entry 0 is filler. Up needs 0 degrees and right needs
  // -90, so the picture itself points up and positive angles turn it counter-clockwise. Both
  // rotation keys are equal, which holds the direction while the scale pulses between 0.9 and
  // 1.05.
  for (int s = 1; s <= 4; ++s) {
    a->AddState("STATE", s,
                Tween(1.0f,
                      {{TweenProperty::Rotation, {{0, rot[s]}, {1, rot[s]}}},
                       {TweenProperty::Scale,
                        {{0, 0.9f}, {0.5f, 1.05f, Ease::InOutQuad}, {1, 0.9f, Ease::InOutQuad}}}},
                      true));
  }
  return n;
}

// Two animators work side by side: the ring settles in state 0 and spins in state 1, while the
// flash is hidden in 0, bursts outwards in 1 and shrinks away in 2. The flash is put in state 0
// here so that it starts unseen.
Node* MakeTeleport(const Art& art, Node* parent) {
  Node* n = parent->AddChild("Teleport");
  n->size = {124, 124};
  Node* ring = Picture(n, "Ring", art.P("Board/TELEPORT_RING"));
  auto* ra = ring->AddComponent<Animator>();
  ra->AddState("STATE", 0, Tween(0.2f, {{TweenProperty::Scale, {{0, 1.1f}, {0.2f, 1}}}}));
  ra->AddState("STATE", 1, Tween(3.0f, {{TweenProperty::Rotation, {{0, 0}, {3, -360}}}}, true));
  Node* flash = Picture(n, "Flash", art.P("Board/TELEPORT_FLASH"));
  auto* fa = flash->AddComponent<Animator>();
  fa->AddState("STATE", 0, Tween(0.1f, {{TweenProperty::Alpha, {{0, 0}, {0.1f, 0}}}}));
  fa->AddState("STATE", 1,
               Tween(0.25f, {{TweenProperty::Alpha, {{0, 0}, {0.1f, 1}, {0.25f, 0.6f}}},
                             {TweenProperty::Scale, {{0, 0.4f}, {0.25f, 1.3f}}}}));
  fa->AddState("STATE", 2,
               Tween(0.25f, {{TweenProperty::Alpha, {{0, 1}, {0.25f, 0}}},
                             {TweenProperty::Scale, {{0, 1.3f}, {0.25f, 0.6f}}}}));
  fa->SetInteger("STATE", 0);
  return n;
}

Node* MakeMagnet(const Art& art, Node* parent) {
  Node* n = parent->AddChild("Magnet");
  n->size = {124, 124};
  Node* rig = n->AddChild("Rig");
  rig->Fill();
  Picture(rig, "Magnet", art.P("Board/MAGNET"));
  Node* chain = Picture(rig, "Chain", art.P("Board/CHAIN"));
  // Hidden from the start, before any animation plays. The idle clip keeps the alpha at 0, and
  // only the lock clip raises it.
  chain->alpha = 0;
  // The player sits on the rig and its tracks find their nodes by child name, so "Magnet" and
  // "Chain" must match the children added above.
  auto* sp = rig->AddComponent<SkeletonPlayer>();
  sp->use_real_time = true;
  Clip idle;
  // The name is how this animation is identified, so its spelling has to stay the same as in the
  // code that plays it.
  idle.name = "Idel_Animation";
  idle.loop = true;
  idle.Add(TweenProperty::PositionY,
           {{0, 0}, {0.6f, -5, Ease::InOutQuad}, {1.2f, 0, Ease::InOutQuad}}, "Magnet");
  idle.Add(TweenProperty::Alpha, {{0, 0}, {1.2f, 0}}, "Chain");
  // This clip does not loop, and its last keys leave the chain at full alpha and normal size.
  // Going back to the idle clip would hide the chain again.
  Clip lock;
  lock.name = "chain_locked_animation";
  lock.Add(TweenProperty::Alpha, {{0, 0}, {0.2f, 1}}, "Chain");
  lock.Add(TweenProperty::Scale, {{0, 1.5f}, {0.35f, 1, Ease::OutBack}}, "Chain");
  lock.Add(TweenProperty::Rotation, {{0, 0}, {0.1f, -10}, {0.2f, 10}, {0.35f, 0}}, "Magnet");
  sp->AddAnimation(idle);
  sp->AddAnimation(lock);
  return n;
}

Node* MakeBlast(const Art& art, Node* parent) {
  Node* n = parent->AddChild("Blast");
  n->size = {124, 124};
  // Left without a picture for the code that spawns the blast to fill in. The puff is 170 wide on
  // a 124 tile, so it spills 23 units over each edge.
  Picture(n, "Image", kNoPicture);
  Picture(n, "Puff", art.P("Board/BLAST"), {170, 170});
  return n;
}

// The effect spans two cells, 248 units. The ring grows to 1.3 by 0.5 seconds but stays opaque
// until 0.3 and fades out by 0.8, so it is still fading after it has stopped growing.
Node* MakeMerge(const Art& art, Node* parent, const char* picture) {
  Node* n = parent->AddChild("Merge");
  n->size = {248, 248};
  Node* rig = n->AddChild("Rig");
  rig->Fill();
  Picture(rig, "Ring", art.P(picture));
  auto* sp = rig->AddComponent<SkeletonPlayer>();
  sp->use_real_time = true;
  Clip c;
  c.name = "animation";
  c.Add(TweenProperty::Scale, {{0, 0.3f}, {0.5f, 1.3f, Ease::OutQuad}}, "Ring");
  c.Add(TweenProperty::Alpha, {{0, 1}, {0.3f, 1}, {0.8f, 0}}, "Ring");
  sp->AddAnimation(c);
  return n;
}

Node* MakeFlyItem(const Art& art, Node* parent) {
  Node* n = parent->AddChild("FlyItem");
  n->size = {110, 110};
  Node* icon = n->AddChild("Icon");
  icon->Fill();
  Picture(icon, "Glow", art.P("Board/FLY_GLOW"), {170, 170});
  auto* img = icon->AddComponent<Image>();
  img->fit = Image::Fit::Contain;
  img->raycast_target = false;
  // The animator is on the inner icon, so its scale and turn leave the outer node's transform free
  // for the flight. State 3 ends at scale 1, where state 4 begins.
  auto* a = icon->AddComponent<Animator>();
  a->AddState(
      "STATE", 3,
      Tween(0.5f, {{TweenProperty::Scale, {{0, 0}, {0.3f, 1.25f, Ease::OutBack}, {0.5f, 1}}}}));
  a->AddState("STATE", 4,
              Tween(0.6f, {{TweenProperty::Scale, {{0, 1}, {0.6f, 0.75f}}},
                           {TweenProperty::Rotation, {{0, 0}, {0.6f, 20}}}}));
  return n;
}

Node* MakeLanding(const Art& art, Node* parent, bool big) {
  Node* n = Picture(parent, big ? "LandingBig" : "LandingSmall",
                    art.P(big ? "Board/LANDING_BIG" : "Board/LANDING_SMALL"),
                    big ? Vec2{200, 200} : Vec2{80, 80});
  auto* a = n->AddComponent<Animator>();
  // Both sizes start at 0.4 of full size. The big burst grows to 200 x 1.4 = 280 units in 0.7
  // seconds, the small one to 80 x 1.2 = 96 in 0.4. At the end the node is invisible but still in
  // the tree.
  a->AddState("STATE", 0, Fade(big ? 0.7f : 0.4f, 1, 0, 0.4f, big ? 1.4f : 1.2f));
  a->SetInteger("STATE", 0);
  return n;
}

// Builds one goal slot. The entrance animator is on the slot and the collect pop on its content:
// both drive the scale, and on separate nodes they combine instead of overwriting each other.
Node* MakeSlot(const Art& art, Node* parent, int index) {
  Node* n = parent->AddChild("Goal " + std::to_string(index));
  n->size = {180, 180};
  auto* frame = n->AddComponent<Image>();
  frame->picture = art.P("Board/GOAL_SLOT");
  frame->raycast_target = false;
  auto* intro = n->AddComponent<Animator>();
  // State 1 comes before state 0 here: it holds the slot at scale 0, unseen, until state 0 makes
  // it grow in.
  intro->AddState("STATE", 1, Tween(0.01f, {{TweenProperty::Scale, {{0, 0}, {0.01f, 0}}}}));
  intro->AddState("STATE", 0,
                  Tween(0.35f, {{TweenProperty::Scale, {{0, 0}, {0.35f, 1, Ease::OutBack}}}}));
  Node* content = n->AddChild("Content");
  content->Fill();
  Node* icon = Picture(content, "Icon", kNoPicture);
  icon->anchor_min = icon->anchor_max = {0.5f, 0.5f};
  icon->size = {-1, -1};
  icon->Fill();
  // An inset again: 180 less 50 leaves a 130-unit icon, raised by 12 to make room for the counter
  // at the foot.
  icon->size = {-50, -50};
  icon->position = {0, 12};
  auto* pop = content->AddComponent<Animator>();
  pop->AddState(
      "STATE", 1,
      Tween(0.4f, {{TweenProperty::Scale, {{0, 1}, {0.15f, 1.2f}, {0.4f, 1, Ease::OutBack}}}}));
  Node* open = content->AddChild("Open");
  open->anchor_min = open->anchor_max = {0.5f, 0};
  open->size = {110, 56};
  open->position = {0, 20};
  auto* bubble = open->AddComponent<Image>();
  bubble->color = Color::Hex("#5b2a86e6");
  bubble->raycast_target = false;
  Node* count = open->AddChild("Count");
  count->Fill();
  auto* txt = count->AddComponent<Text>();
  txt->font_size = 44;
  txt->color = Color::White();
  Node* tick = Picture(content, "Tick", art.P("Board/GOAL_TICK"), {80, 80});
  // The tick's size follows the goal count; its foot stays where the counter's is, so a big
  // tick does not reach down onto the score bar.
  tick->anchor_min = tick->anchor_max = {0.5f, 0};
  // With the pivot at the foot, the tick grows upwards only. The counter is 56 high and centred at
  // 20, so its foot is at 20 - 28 = -8, the tick's own position.
  tick->pivot = {0.5f, 0};
  tick->position = {0, -8};
  tick->SetActive(false);

  auto* slot = n->AddComponent<ChefCollection>();
  slot->gameObject1 = content;
  slot->icon = icon->GetComponent<Image>();
  slot->countText = txt;
  slot->UnCollectBlock = open;
  slot->collectBlock = tick;
  slot->inializingAnimator = intro;
  slot->animator = pop;
  // Must equal the length of the pop clip above.
  slot->animationClip = 0.4f;
  return n;
}

}  // namespace

// Without an audio system this returns early and the board is simply silent.
void LoadBoardSounds(World& world) {
  AudioSystem* audio = world.GetServices().audio;
  if (audio == nullptr) return;
  // The board is built first on every road into the game, so the recipes are handed over here.
  audio->SetRecipes(progress::SynthesiseRecipe, progress::HasSynthRecipe);
  // The keys the board plays, from the game's one table of recipes.
  using services::AudioKey;
  // The result of each load is dropped, so one failing key does not stop the rest. Sounds are
  // stored under AudioKeyName, so the strings given to playSound have to be those names.
  for (AudioKey key :
       {AudioKey::LEVEL_START, AudioKey::SWIPE, AudioKey::MATCH_3, AudioKey::MATCH_4,
        AudioKey::MATCH_5, AudioKey::MATCH_6, AudioKey::MATCH_7, AudioKey::COLLECT_BLOCK,
        AudioKey::ICE_BREAK, AudioKey::JAIL_BRAEK, AudioKey::BUTTON_CLICK}) {
    (void)audio->LoadSynth(progress::AudioKeyName(key), progress::AudioRecipe(key));
  }
}

// Every call adds another GameBoard under the world's root, and the resources service must already
// exist. The returned pointers refer to nodes and components that belong to that tree, so they are
// valid only as long as it is.
BoardScreen BuildBoardScreen(World& world) {
  Art art{world.GetServices().resources};
  BoardScreen s;
  Node* root = world.Root()->AddChild("GameBoard");
  root->Fill();
  s.root = root;

  Node* catalogue = root->AddChild("GameUtility");
  s.gameUtility = catalogue->AddComponent<board::GameUtility>();
  s.gameUtility->LoadSprites();

  // Added before the board area so that it draws behind it. The inner container stays empty until
  // one of the background factories fills it.
  Node* bg_layer = root->AddChild("Background");
  bg_layer->Fill();
  Node* bg_container = bg_layer->AddChild("BackgroundContainer");
  bg_container->Fill();

  // The board: frame, cells, on-tile items, blocks, then magnets and effects above.
  Node* board_area = root->AddChild("BoardArea");
  board_area->position = {0, -40};
  board_area->size = {1040, 1040};
  auto* appear = board_area->AddComponent<Animator>();
  // State 0 keeps the whole board transparent, and state 1 fades and scales it in.
  appear->AddState("STATE", 0, Tween(0.01f, {{TweenProperty::Alpha, {{0, 0}, {0.01f, 0}}}}));
  appear->AddState("STATE", 1,
                   Tween(0.3f, {{TweenProperty::Alpha, {{0, 0}, {0.3f, 1}}},
                                {TweenProperty::Scale, {{0, 0.92f}, {0.3f, 1, Ease::OutBack}}}}));
  Node* frame = Picture(board_area, "Frame", art.P("Board/BOARD_FRAME"));
  // The frame must reach all four edges of the board area, so it stretches where other pictures
  // keep their proportions.
  frame->GetComponent<Image>()->fit = Image::Fit::Stretch;
  Node* grid = board_area->AddChild("GridContainer");
  grid->size = {124, 124};
  Node* on_tile = grid->AddChild("OnTileBlocks");
  on_tile->Fill();
  // Same parent, size and position as the grid container, so a local position means the same spot
  // in both. Being added later, it draws above the blocks.
  Node* chains = board_area->AddChild("ChainObjects");
  chains->size = {124, 124};
  Node* merges = board_area->AddChild("BlockMerge");
  merges->Fill();

  // The goal panel and the moves badge at the top.
  Node* panel = root->AddChild("GoalPanel");
  panel->anchor_min = panel->anchor_max = {0.5f, 1};
  panel->position = {-60, -200};
  panel->size = {900, 250};
  panel->AddComponent<Image>()->picture = art.P("Board/GOAL_PANEL");
  panel->GetComponent<Image>()->raycast_target = false;
  Node* goals = panel->AddChild("Goals");
  goals->Fill();
  // Keeps the goals clear of the moves badge. Measured from the screen's centre line, the panel
  // runs from -510 to 390; the inset and shift put the goals at -530 to 330, and the badge starts
  // at 430 - 100 = 330.
  goals->size = {-40, 0};
  goals->position = {-40, 0};
  auto* goals_grid = goals->AddComponent<GridLayout>();
  goals_grid->columns = 2;
  goals_grid->cell_size = {380, 200};
  goals_grid->spacing = {20, 0};
  goals_grid->padding_top = 25;
  GridLayout* rows[2];
  for (int r = 0; r < 2; ++r) {
    Node* row = goals->AddChild("Row " + std::to_string(r + 1));
    // Two 180 slots and a 12 gap take 372 of the row's 380 units; the 10 padding and 180 height
    // take 190 of its 200.
    rows[r] = row->AddComponent<GridLayout>();
    rows[r]->columns = 2;
    rows[r]->cell_size = {180, 180};
    rows[r]->spacing = {12, 0};
    rows[r]->padding_top = 10;
  }
  // The fly-in lands on the goal slots: its items and landing bursts draw over the panel,
  // also when a tutorial brings the panel to the front.
  Node* landings = panel->AddChild("Landings");
  landings->Fill();
  Node* fly = panel->AddChild("FlyItems");
  fly->Fill();
  Node* moves = root->AddChild("Moves");
  moves->anchor_min = moves->anchor_max = {0.5f, 1};
  moves->position = {430, -200};
  moves->size = {200, 200};
  moves->AddComponent<Image>()->picture = art.P("Board/MOVES_BADGE");
  moves->GetComponent<Image>()->raycast_target = false;
  Node* moves_text = moves->AddChild("Count");
  moves_text->Fill();
  auto* mt = moves_text->AddComponent<Text>();
  mt->font_size = 84;
  mt->color = Color::White();
  mt->outline = 5;
  mt->outline_color = Color::Hex("#3b1360");

  Node* controller = root->AddChild("PlayManager");
  auto* pm = controller->AddComponent<PlayManager>();
  s.playManager = pm;
  pm->gridContainer = grid;
  pm->onTileBlockContainer = on_tile;
  pm->chainObjectCreateContainer = chains;
  pm->blockMergeContainerTransform = merges;
  pm->background = bg_layer;
  pm->backgroundContainer = bg_container;
  // Despite its name, this holds the goal panel node itself, not an index.
  pm->collectionFruitsSiblingIndex_3 = panel;
  pm->boardFrame = frame;
  pm->gridAnimator = appear;
  // Read from the clip, so an edit to the 0.3 second entrance above carries over by itself.
  pm->gridAnimationClip = appear->ClipLength("STATE", 1);
  pm->collectionBlockContainer = goals_grid;
  pm->containerList_1 = rows[0];
  pm->containerList_2 = rows[1];
  pm->movesCount = mt;
  for (int i = 0; i < 4; ++i) {
    // Integer division shares out the slots: 0 and 1 go to the first row, 2 and 3 to the second.
    pm->chefCollections[static_cast<size_t>(i)] =
        MakeSlot(art, rows[i / 2]->GetNode(), i)->GetComponent<ChefCollection>();
  }
  // The factories run long after this function has returned, so they capture art by value; a
  // reference would dangle.
  pm->gridCellPrefab = [art](Node* p) { return MakeCell(art, p); };
  pm->blockPrefabe = [art](Node* p) { return MakeBlock(art, p); };
  pm->arrowObject = [art](Node* p) { return MakeArrow(art, p); };
  pm->teleportObject = [art](Node* p) { return MakeTeleport(art, p); };
  pm->magnetObject = [art](Node* p) { return MakeMagnet(art, p); };
  pm->blastBlockAnimationPrefab = [art](Node* p) { return MakeBlast(art, p); };
  // A picture's place in this list is its index in blockMergePrefabs, so the order must match the
  // one PlayManager indexes by.
  const char* merge_art[7] = {"Board/MERGE_GREEN",  "Board/MERGE_YELLOW", "Board/MERGE_ORANGE",
                              "Board/MERGE_PURPLE", "Board/MERGE_RED",    "Board/MERGE_BLUE",
                              "Board/MERGE_PINK"};
  for (size_t i = 0; i < 7; ++i) {
    // Points to a string literal, which outlives the local array, so the factory can keep the bare
    // pointer.
    const char* pic = merge_art[i];
    pm->blockMergePrefabs[i] = [art, pic](Node* p) { return MakeMerge(art, p, pic); };
  }
  for (int id = 1; id <= 4; ++id) {
    // The id and the file number are the same, 1 to 4. The path is local to the loop, so the
    // factory keeps its own copy.
    std::string path = "Backgrounds/BACKGROUND_" + std::to_string(id);
    pm->backgroundPrefab.emplace_back(id, [art, path](Node* p) {
      Node* n = p->AddChild("Background");
      n->Fill();
      auto* img = n->AddComponent<Image>();
      img->picture = art.res->Picture(path);
      img->fit = Image::Fit::Cover;
      img->raycast_target = false;
      return n;
    });
  }
  // The world is held by reference and must outlive PlayManager. The audio system is looked up on
  // each call, so a missing one means no sound rather than a crash.
  pm->playSound = [&world](std::string_view key) {
    if (AudioSystem* a = world.GetServices().audio) a->Play(key);
  };

  Node* curve_node = root->AddChild("AnimationCurve");
  auto* curve = curve_node->AddComponent<board::AnimationCurve>();
  s.animationCurve = curve;
  // Both parents lie inside the goal panel, so flying items and bursts move with it. Landings was
  // added first, which puts the bursts beneath the items.
  curve->itemContainer = fly;
  curve->particleParent = landings;
  curve->itemTemplate = [art](Node* p) { return MakeFlyItem(art, p); };
  curve->smallParticles = [art](Node* p) { return MakeLanding(art, p, false); };
  curve->lastParticles = [art](Node* p) { return MakeLanding(art, p, true); };
  LoadBoardSounds(world);
  return s;
}

}  // namespace app
