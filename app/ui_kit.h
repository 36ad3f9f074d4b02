#pragma once
// Small builders the screen layouts share: pictures, labels, buttons and pop-up frames.

#include <functional>
#include <string>

#include "engine/render/resources.h"
#include "engine/scene/world.h"
#include "engine/ui/animator.h"
#include "engine/ui/button.h"
#include "engine/ui/image.h"

namespace app::ui {

struct Art {
  engine::Resources* res;
  engine::PictureId P(const std::string& path) const { return res->Picture(path); }
};

engine::Node* Picture(engine::Node* parent, const std::string& name, engine::PictureId pic,
                      engine::Vec2 size = {0, 0}, engine::Vec2 pos = {0, 0});
engine::Text* Label(engine::Node* parent, const std::string& name, const std::string& text,
                    float font_size, engine::Vec2 size, engine::Vec2 pos,
                    engine::Color color = engine::Color::White(), const char* font = "bold");
// A picture button with an optional label on it.
engine::Button* MakeButton(engine::Node* parent, const std::string& name, engine::PictureId pic,
                           engine::Vec2 size, engine::Vec2 pos, const std::string& label,
                           std::function<void()> on_click, float label_size = 60);

// A full-screen pop-up: a dimmer that swallows touches, a panel with a ribbon title, and an
// animator whose "POPUP" 0 opens and 1 closes it.
struct Popup {
  engine::Node* root = nullptr;
  engine::Node* panel = nullptr;
  engine::Image* panelImage = nullptr;
  engine::Image* ribbonImage = nullptr;
  engine::Text* title = nullptr;
  engine::Animator* animator = nullptr;
  engine::Button* close = nullptr;
  engine::Image* closeImage = nullptr;
  float closeLength = 0.25f;
};
Popup MakePopup(const Art& art, engine::Node* parent, const std::string& name,
                engine::Vec2 panel_size, bool with_close, std::function<void()> on_close = {});

}  // namespace app::ui
