/*
 * Builds a node tree under the world's root and drives it: Build hands the counter text and the
 * particle emitter to the scene component, Start restores the stored tap count and starts the
 * repeating sparkle, and a press of the button updates the count, the store, the sound and the
 * particles. Build has to set both pointers before Start runs, since they are used there without a
 * check. The store and the audio system may be absent; the scene then runs without saving or
 * without sound.
 */
#include "tests/support/shell_scene.h"

#include <fmt/format.h>

#include "engine/audio/audio.h"
#include "engine/io/kv_store.h"
#include "engine/render/resources.h"
#include "engine/ui/animator.h"
#include "engine/ui/button.h"
#include "engine/ui/image.h"
#include "engine/ui/particles.h"
#include "progress/sound_recipes.h"

namespace app {

using namespace engine;

namespace {
// Renaming this key makes existing stores start again from zero.
constexpr const char* kClicksKey = "ShellClicks";

// Both tracks end on the value they begin with, so the loop has no jump: scale goes 1, 1.12, 1 and
// rotation -4, 4, -4 over 1.2 seconds.
Clip PulseClip() {
  Clip c;
  c.name = "pulse";
  c.loop = true;
  c.Add(TweenProperty::Scale,
        {{0, 1.0f}, {0.6f, 1.12f, Ease::InOutQuad}, {1.2f, 1.0f, Ease::InOutQuad}});
  c.Add(TweenProperty::Rotation,
        {{0, -4}, {0.6f, 4, Ease::InOutQuad}, {1.2f, -4, Ease::InOutQuad}});
  return c;
}

// Keys the same two properties as PulseClip, held at scale 1 and rotation 0.
Clip IdleClip() {
  Clip c;
  c.name = "idle";
  c.Add(TweenProperty::Scale, {{0, 1}, {0.2f, 1}});
  c.Add(TweenProperty::Rotation, {{0, 0}, {0.2f, 0}});
  return c;
}
}  // namespace

// The world must have its resources service, because the pictures are taken from it
// unconditionally.
ShellScene* ShellScene::Build(World& world) {
  Resources* res = world.GetServices().resources;
  Node* root = world.Root()->AddChild("Shell");
  root->Fill();

  Node* bg = root->AddChild("Background");
  bg->Fill();
  bg->AddComponent<Image>()->picture = res->Picture("Shell/background");

  Node* title = root->AddChild("Title");
  title->position = {0, 620};
  title->size = {900, 200};
  auto* t = title->AddComponent<Text>();
  t->text = "Vexmoor";
  t->font_size = 150;
  t->color = Color::Hex("#ffffff");
  t->outline = 10;
  t->outline_color = Color::Hex("#e0567a");

  Node* fruit = root->AddChild("Fruit");
  fruit->position = {0, 120};
  fruit->size = {420, 420};
  auto* img = fruit->AddComponent<Image>();
  img->picture = res->Picture("Shell/fruit");
  img->fit = Image::Fit::Contain;
  auto* anim = fruit->AddComponent<Animator>();
  // The integer "STATE" picks the clip: 0 is idle, 1 the pulse. Setting it to 1 below starts the
  // scene pulsing.
  anim->AddState("STATE", 0, IdleClip());
  anim->AddState("STATE", 1, PulseClip());
  anim->SetInteger("STATE", 1);

  Node* sparkles = root->AddChild("Sparkles");
  sparkles->position = {0, 120};
  auto* pe = sparkles->AddComponent<ParticleEmitter>();
  pe->settings.capacity = 48;
  pe->settings.burst = 24;
  pe->settings.duration = 0.1f;
  pe->settings.speed_min = 300;
  pe->settings.speed_max = 700;
  pe->settings.size_start = 56;
  pe->settings.size_end = 8;
  pe->settings.gravity = {0, -900};
  pe->settings.color_start = Color::Hex("#fff59d");
  pe->settings.color_end = Color::Hex("#ff80ab00");
  pe->settings.picture = res->Picture("Shell/sparkle");

  Node* button = root->AddChild("PlayButton");
  button->position = {0, -420};
  button->size = {560, 186};
  button->AddComponent<Image>()->picture = res->Picture("Shell/button");
  auto* b = button->AddComponent<Button>();
  Node* label = button->AddChild("Label");
  label->Fill();
  label->position = {0, 8};
  auto* lt = label->AddComponent<Text>();
  lt->text = "Play a sound";
  lt->font_size = 64;
  lt->color = Color::Hex("#7a3b00");

  Node* counter = root->AddChild("Counter");
  counter->position = {0, -640};
  counter->size = {900, 100};
  auto* ct = counter->AddComponent<Text>();
  ct->font = "regular";
  ct->font_size = 52;
  ct->color = Color::Hex("#2e4a2a");

  auto* scene = root->AddComponent<ShellScene>();
  scene->counter_ = ct;
  scene->burst_ = pe;
  // The listener keeps a raw pointer to the scene; button and scene component belong to the same
  // "Shell" tree.
  b->AddListener([scene] { scene->OnPlayPressed(); });
  return scene;
}

void ShellScene::Start() {
  if (KeyValueStore* store = GetWorld()->GetServices().store) {
    clicks_ = store->GetInt(kClicksKey, 0);
  }
  counter_->text = fmt::format("Taps so far: {}", clicks_);
  if (AudioSystem* audio = GetWorld()->GetServices().audio) {
    // The recipes are set before the loads below, which ask for synthesised sounds by name. Their
    // results are dropped, so a failed load does not stop the scene.
    audio->SetRecipes(progress::SynthesiseRecipe);
    (void)audio->LoadSynth("button_click", "button_click");
    (void)audio->LoadSynth("match", "match");
  }
  StartSequence(Twinkle());
}

// The label changes before the store is written and the write's result is ignored, so after a
// failed write the screen shows the new count while the store keeps the old one.
void ShellScene::OnPlayPressed() {
  ++clicks_;
  counter_->text = fmt::format("Taps so far: {}", clicks_);
  if (KeyValueStore* store = GetWorld()->GetServices().store) {
    (void)store->SetInt(kClicksKey, clicks_);
  }
  if (AudioSystem* audio = GetWorld()->GetServices().audio) audio->Play("match");
  burst_->Play();
}

// This sequence never finishes. The co_await gives control back between rounds; without it the
// loop would hold the frame forever. The first sparkles come before the first wait.
Sequence ShellScene::Twinkle() {
  // A sparkle every couple of seconds, so a still screenshot still shows particles.
  for (;;) {
    burst_->Emit(12);
    co_await WaitSeconds(2.0);
  }
}

}  // namespace app
