/*
 * Builds named nodes under a given parent and returns pointers to the parts a layout goes on to
 * use. Picture, Label and MakeButton each make one child and set its size, position and
 * components; MakePopup combines them with two animation clips. A finished pop-up starts inactive,
 * so its root must be activated before the "POPUP" states can be seen.
 */
#include "app/ui_kit.h"

namespace app::ui {

using namespace engine;

Node* Picture(Node* parent, const std::string& name, PictureId pic, Vec2 size, Vec2 pos) {
  Node* n = parent->AddChild(name);
  // Zero width, the header's default, means fill the parent. Only x is tested, so {0, 50} fills
  // too and the 50 is ignored.
  if (size.x == 0) {
    n->Fill();
  } else {
    n->size = size;
  }
  n->position = pos;
  auto* img = n->AddComponent<Image>();
  img->picture = pic;
  img->fit = Image::Fit::Contain;
  img->raycast_target = false;
  return n;
}

Text* Label(Node* parent, const std::string& name, const std::string& text, float font_size,
            Vec2 size, Vec2 pos, Color color, const char* font) {
  Node* n = parent->AddChild(name);
  n->size = size;
  n->position = pos;
  auto* t = n->AddComponent<Text>();
  t->text = text;
  t->font_size = font_size;
  t->color = color;
  t->font = font;
  return t;
}

Button* MakeButton(Node* parent, const std::string& name, PictureId pic, Vec2 size, Vec2 pos,
                   const std::string& label, std::function<void()> on_click, float label_size) {
  Node* n = parent->AddChild(name);
  n->size = size;
  n->position = pos;
  auto* img = n->AddComponent<Image>();
  img->picture = pic;
  auto* b = n->AddComponent<Button>();
  // Calling an empty std::function throws, so a button made without a handler gets no listener.
  if (on_click) b->AddListener(std::move(on_click));
  if (!label.empty()) {
    Text* t = Label(n, "Label", label, label_size, size, {0, 6});
    t->outline = 4;
    t->outline_color = Color::Hex("#00000055");
  }
  return b;
}

Popup MakePopup(const Art& art, Node* parent, const std::string& name, Vec2 panel_size,
                bool with_close, std::function<void()> on_close) {
  Popup p;
  p.root = parent->AddChild(name);
  p.root->Fill();
  Node* dim = p.root->AddChild("Dim");
  dim->Fill();
  auto* dim_img = dim->AddComponent<Image>();
  dim_img->color = Color{0.05f, 0.02f, 0.12f, 0.62f};  // catches touches behind the pop-up
  p.panel = p.root->AddChild("Panel");
  p.panel->size = panel_size;
  p.panelImage = p.panel->AddComponent<Image>();
  p.panelImage->picture = art.P("UI/POPUP_PANEL");
  p.panelImage->raycast_target = false;
  Node* ribbon = Picture(p.panel, "Ribbon", art.P("UI/RIBBON"), {760, 200});
  ribbon->anchor_min = ribbon->anchor_max = {0.5f, 1};
  ribbon->position = {0, -10};
  p.ribbonImage = ribbon->GetComponent<Image>();
  p.title = Label(ribbon, "Title", "", 68, {620, 120}, {0, 16});
  p.title->outline = 6;
  p.title->outline_color = Color::Hex("#3b1360");
  // Without a close button, close and closeImage stay null and on_close is dropped, so callers
  // must check before using them.
  if (with_close) {
    p.close = MakeButton(p.panel, "Close", art.P("UI/CLOSE_BUTTON"), {130, 130}, {0, 0}, "",
                         std::move(on_close));
    p.close->GetNode()->anchor_min = p.close->GetNode()->anchor_max = {1, 1};
    p.close->GetNode()->position = {-40, -40};
    p.closeImage = p.close->GetNode()->GetComponent<Image>();
  }
  p.animator = p.root->AddComponent<Animator>();
  Clip open;
  open.Add(TweenProperty::Alpha, {{0, 0}, {0.18f, 1}});
  // The scale track names "Panel" while the alpha track names no child, so the dimmer keeps its
  // full size as the panel grows.
  open.Add(TweenProperty::Scale, {{0, 0.6f}, {0.3f, 1, Ease::OutBack}}, "Panel");
  Clip close;
  close.Add(TweenProperty::Alpha, {{0, 1}, {0.25f, 0}});
  close.Add(TweenProperty::Scale, {{0, 1}, {0.25f, 0.75f, Ease::InBack}}, "Panel");
  p.animator->AddState("POPUP", 0, open);
  p.animator->AddState("POPUP", 1, close);
  // Read from the clip so the length follows its keys; both tracks of the closing clip end at 0.25
  // s.
  p.closeLength = p.animator->ClipLength("POPUP", 1);
  p.root->SetActive(false);
  return p;
}

}  // namespace app::ui
