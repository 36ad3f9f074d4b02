/*
 * Draws the simulated SDKs' ads into a game world: one full-screen ad at a time, and a node for
 * each banner on the board. Banner state lives in a process-wide board behind a mutex, so it can
 * be changed without touching the scene; each frame the canvas takes a snapshot and creates,
 * destroys or toggles its nodes to match. A full-screen ad is built by ShowFullScreen and counted
 * down by a sequence. EndCountdown then reveals the close button, and CloseFullScreen removes the
 * nodes before it calls the ad's close handler.
 */
#include "ads/sdk/test_ad_canvas.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

#include "ads/sdk/admob_sdk.h"
#include "ads/sdk/iron_source_sdk.h"
#include "engine/render/resources.h"

namespace ads::sdk {

using engine::Button;
using engine::Color;
using engine::Image;
using engine::Node;
using engine::Text;
using engine::Vec2;

// ---- Banner board --------------------------------------------------------------------------

namespace {

// Keys start at 1 and keep growing, even across Clear(), so a key kept from a removed banner
// cannot match a later one.
struct Board {
  std::mutex mutex;
  std::map<BannerBoard::Key, BannerBoard::Entry> entries;
  BannerBoard::Key next = 1;
};
Board& TheBoard() {
  static Board b;
  return b;
}

}  // namespace

Vec2 BannerCanvasSize(BannerSize size) {
  Vec2 dp = size == BannerSize::MediumRectangle ? Vec2{300, 250} : Vec2{320, 50};
  return {dp.x * kCanvasUnitsPerDp, dp.y * kCanvasUnitsPerDp};
}

BannerBoard::Key BannerBoard::Add(Entry entry) {
  Board& b = TheBoard();
  std::lock_guard lock(b.mutex);
  Key key = b.next++;
  b.entries.emplace(key, std::move(entry));
  return key;
}

// A key that is no longer on the board is ignored, so a late result for a removed banner changes
// nothing and does not bring it back.
void BannerBoard::SetFilled(Key key, bool filled) {
  Board& b = TheBoard();
  std::lock_guard lock(b.mutex);
  if (auto it = b.entries.find(key); it != b.entries.end()) it->second.filled = filled;
}

void BannerBoard::SetVisible(Key key, bool visible) {
  Board& b = TheBoard();
  std::lock_guard lock(b.mutex);
  if (auto it = b.entries.find(key); it != b.entries.end()) it->second.visible = visible;
}

void BannerBoard::Remove(Key key) {
  Board& b = TheBoard();
  std::lock_guard lock(b.mutex);
  b.entries.erase(key);
}

void BannerBoard::Clear() {
  Board& b = TheBoard();
  std::lock_guard lock(b.mutex);
  b.entries.clear();
}

// Returns copies in key order, which is the order the banners were added, so the caller can build
// nodes without holding the lock.
std::vector<std::pair<BannerBoard::Key, BannerBoard::Entry>> BannerBoard::Snapshot() {
  Board& b = TheBoard();
  std::lock_guard lock(b.mutex);
  return {b.entries.begin(), b.entries.end()};
}

// Hands back a copy of the handler instead of calling it here. The tap then runs with the mutex
// released and may itself change the board, even remove its own banner; calling it under this
// non-recursive lock would deadlock. An unknown key gives an empty function, which the caller must
// test.
std::function<void()> BannerBoard::TapHandler(Key key) {
  Board& b = TheBoard();
  std::lock_guard lock(b.mutex);
  auto it = b.entries.find(key);
  return it == b.entries.end() ? std::function<void()>() : it->second.on_tap;
}

// ---- Building helpers ----------------------------------------------------------------------

namespace {

const Color kBackdrop = Color::Hex("#0b0c1e");
const Color kHeadline = Color::Hex("#ffd23f");
const Color kInk = Color::Hex("#1c1d3a");

Node* Box(Node* parent, const std::string& name, Vec2 size, Vec2 pos) {
  Node* n = parent->AddChild(name);
  n->size = size;
  n->position = pos;
  return n;
}

Text* Label(Node* parent, const std::string& name, const std::string& text, float font_size,
            Vec2 size, Vec2 pos, Color color, const char* font = "bold") {
  Node* n = Box(parent, name, size, pos);
  auto* t = n->AddComponent<Text>();
  t->text = text;
  t->font_size = font_size;
  t->color = color;
  t->font = font;
  return t;
}

Image* PictureBox(Node* parent, const std::string& name, engine::PictureId pic, Vec2 size, Vec2 pos,
                  Color fallback) {
  Node* n = Box(parent, name, size, pos);
  auto* img = n->AddComponent<Image>();
  img->picture = pic;
  // Without the art the box still shows, as a plain colour.
  if (pic == engine::kNoPicture) img->color = fallback;
  // Pictures let presses through by default. PillButton and BuildBanner turn this back on for the
  // images that must catch them.
  img->raycast_target = false;
  return img;
}

Button* PillButton(Node* parent, const std::string& name, engine::PictureId pic, Vec2 size,
                   Vec2 pos, const std::string& label, float font_size,
                   std::function<void()> on_click) {
  Image* img = PictureBox(parent, name, pic, size, pos, Color::Hex("#3fd17a"));
  img->raycast_target = true;
  Node* n = img->GetNode();
  auto* b = n->AddComponent<Button>();
  b->AddListener(std::move(on_click));
  // The child's name matters: FullScreenTexts() looks for "Label" to read a button's text.
  if (!label.empty()) {
    Text* t = Label(n, "Label", label, font_size, size, {0, 4}, Color::White());
    t->outline = 4;
    t->outline_color = Color::Hex("#00000066");
  }
  return b;
}

}  // namespace

// ---- Canvas --------------------------------------------------------------------------------

TestAdCanvas* TestAdCanvas::Find(const engine::World* world) {
  if (world == nullptr) return nullptr;
  Node* n = world->Root()->Find(kNodeName);
  return n != nullptr ? n->GetComponent<TestAdCanvas>() : nullptr;
}

// Gives each world one canvas: an existing one is found by node name under the root, otherwise a
// node filling the root is added. Returns null only for a null world.
TestAdCanvas* TestAdCanvas::For(engine::World* world) {
  if (world == nullptr) return nullptr;
  if (TestAdCanvas* c = Find(world)) return c;
  Node* n = world->Root()->AddChild(kNodeName);
  n->Fill();
  return n->AddComponent<TestAdCanvas>();
}

TestAdCanvas::~TestAdCanvas() {
  // The SDKs must not draw into a world that is going away.
  AdMobSdk::ForgetWorld(world_);
  IronSourceSdk::ForgetWorld(world_);
}

void TestAdCanvas::Awake() {
  world_ = GetWorld();
  // Created first, so a full-screen ad added later comes after it among the children and covers
  // the banners.
  banners_ = GetNode()->AddChild("Banners");
  banners_->Fill();
}

engine::PictureId TestAdCanvas::Art(const char* name) const {
  engine::Resources* res = GetWorld()->GetServices().resources;
  return res != nullptr ? res->Picture(name) : engine::kNoPicture;
}

void TestAdCanvas::Update() {
  SyncBanners();
  // Ads sit over every screen, also over pop-ups opened after them.
  bool showing = full_screen_ != nullptr || !VisibleBannerNodes().empty();
  Node* self = GetNode();
  // Moves the canvas only when it is not already last: with five siblings, index 4 passes the test
  // 4 + 1 == 5 and nothing moves. While no ad is showing, the canvas stays where it is.
  if (showing && self->Parent() != nullptr &&
      self->SiblingIndex() + 1 != static_cast<int>(self->Parent()->ChildCount())) {
    self->SetAsLastSibling();
  }
}

bool TestAdCanvas::ShowFullScreen(FullScreenAd ad) {
  // A second ad is refused while one is up. The current ad keeps running, and none of the refused
  // ad's handlers are called, so the caller must act on the false result.
  if (full_screen_ != nullptr) return false;
  ad_ = std::move(ad);
  GetNode()->SetAsLastSibling();

  Node* root = GetNode()->AddChild("FullScreenAd");
  root->Fill();
  full_screen_ = root;

  // The backdrop is a button without listeners: presses stop here, nothing below sees them.
  Node* backdrop = root->AddChild("Backdrop");
  backdrop->Fill();
  backdrop->AddComponent<Image>()->color = kBackdrop;
  backdrop->AddComponent<Button>()->transition = Button::Transition::None;

  PictureBox(root, "Stripe", Art("Ads/TEST_AD_STRIPE"), {1080, 90}, {0, 915},
             Color::Hex("#ffd23f"));
  Text* title = Label(root, "Title", "Test advertisement", 86, {980, 130}, {0, 680}, kHeadline);
  title->outline = 5;
  title->outline_color = Color::Hex("#00000088");
  Label(root, "Network", ad_.network, 64, {900, 90}, {0, 575}, Color::White());
  Label(root, "Kind", ad_.rewarded ? "Rewarded video" : "Interstitial", 50, {900, 70}, {0, 500},
        Color::Hex("#b9bde6"), "regular");

  PictureBox(root, "Art", Art("Ads/TEST_AD_ART"), {820, 820}, {0, 40}, Color::Hex("#3a3f8f"));

  countdown_text_ =
      Label(root, "Countdown", "", 54, {900, 80}, {0, -455}, Color::White(), "regular");
  PictureBox(root, "CountdownTrack", engine::kNoPicture, {700, 18}, {0, -520},
             Color::Hex("#ffffff30"));
  countdown_bar_ =
      PictureBox(root, "CountdownBar", engine::kNoPicture, {700, 18}, {0, -520}, kHeadline);
  // Lets fill_amount shrink the bar over the track of the same size and place beneath it.
  countdown_bar_->fill_method = Image::FillMethod::Horizontal;

  learn_more_ =
      PillButton(root, "LearnMore", Art("Ads/AD_BUTTON"), {560, 150}, {0, -700}, "Learn more", 60,
                 [this] {
                   // A click leaves the ad open and the countdown running, so it can be reported
                   // more than once per ad.
                   if (ad_.on_click) ad_.on_click();
                 })
          ->GetNode();

  close_ = PillButton(root, "Close", Art("Ads/AD_CLOSE"), {130, 130}, {0, 0}, "", 0, [this] {
             CloseFullScreen();
           })->GetNode();
  // Anchored to the top right corner, with negative offsets leading inwards. This replaces the {0,
  // 0} passed to PillButton above.
  close_->anchor_min = close_->anchor_max = {1, 1};
  close_->position = {-90, -165};
  // Stays hidden until EndCountdown(), so CloseButton() returns null during the countdown.
  close_->SetActive(false);

  skip_ = nullptr;
  // Only rewarded ads can be left early. Skip goes straight to CloseFullScreen(), so on_close is
  // called without on_countdown_end before it.
  if (ad_.rewarded) {
    skip_ = PillButton(root, "Skip", Art("Ads/AD_SKIP"), {210, 96}, {0, 0}, "Skip", 44, [this] {
              CloseFullScreen();
            })->GetNode();
    skip_->anchor_min = skip_->anchor_max = {1, 1};
    skip_->position = {-140, -165};
  }

  // Must be set before the sequence starts: EndCountdown() does nothing while it is false, and the
  // close button would never appear.
  counting_down_ = true;
  countdown_ = StartSequence(Countdown());
  return true;
}

engine::Sequence TestAdCanvas::Countdown() {
  // On screen for one frame at least, also with no countdown at all.
  co_await engine::NextFrame();
  const double total = ad_.countdown_seconds;
  double left = total;
  // A countdown of 0 skips the loop, which also avoids dividing by a zero total.
  while (left > 0) {
    int whole = static_cast<int>(std::ceil(left));
    countdown_text_->SetText((ad_.rewarded ? "Reward in " : "Close in ") + std::to_string(whole));
    countdown_bar_->fill_amount = static_cast<float>(left / total);
    // Only the first step can be a fraction; after it the text changes on whole seconds. With 2.5
    // s in total it shows 3 for 0.5 s, then 2 and 1 for a second each, while the bar is set to 1,
    // 0.8 and 0.4.
    double step = left - (whole - 1);  // to the next whole second
    co_await engine::WaitSeconds(step);
    left -= step;
  }
  EndCountdown();
}

void TestAdCanvas::EndCountdown() {
  // Clearing the flag at once makes the end of the countdown happen only once per ad.
  if (!counting_down_) return;
  counting_down_ = false;
  countdown_text_->SetText(ad_.rewarded ? "Reward earned" : "");
  countdown_bar_->fill_amount = 0;
  if (skip_ != nullptr) skip_->SetActive(false);
  close_->SetActive(true);
  // Called last, when the close button is already active, so the handler finds the ad in its
  // finished state.
  if (ad_.on_countdown_end) ad_.on_countdown_end();
}

void TestAdCanvas::CloseFullScreen() {
  if (full_screen_ == nullptr) return;
  // The sequence writes to the countdown text and bar at each step, so it has to stop before their
  // nodes are destroyed.
  StopSequence(countdown_);
  counting_down_ = false;
  GetWorld()->Destroy(full_screen_);
  full_screen_ = nullptr;
  countdown_text_ = nullptr;
  countdown_bar_ = nullptr;
  // With these and full_screen_ cleared before on_close runs, the handler sees no ad showing, and
  // ShowFullScreen() will accept the next one.
  close_ = skip_ = learn_more_ = nullptr;
  // The ad may be replaced from inside the handler: take it out first.
  FullScreenAd ad = std::move(ad_);
  // A moved-from std::function may still hold something, so the handlers are emptied explicitly.
  ad_ = {};
  if (ad.on_close) ad.on_close();
}

// Returns a button only if a player could see it now: null when its node was never built, was
// cleared on close, or is inactive itself or through a parent.
Button* TestAdCanvas::ShownButton(Node* node) {
  if (node == nullptr || !node->ActiveInHierarchy()) return nullptr;
  return node->GetComponent<Button>();
}

Button* TestAdCanvas::CloseButton() const {
  return ShownButton(close_);
}
Button* TestAdCanvas::SkipButton() const {
  return ShownButton(skip_);
}
Button* TestAdCanvas::LearnMoreButton() const {
  return ShownButton(learn_more_);
}

// Collects the texts in the order the children were built. Inactive children and empty texts are
// left out, so Skip disappears from the list once the countdown ends, and an interstitial's
// countdown line does too.
std::vector<std::string> TestAdCanvas::FullScreenTexts() const {
  std::vector<std::string> texts;
  if (full_screen_ == nullptr) return texts;
  for (size_t i = 0; i < full_screen_->ChildCount(); ++i) {
    Node* child = full_screen_->Child(i);
    if (!child->ActiveSelf()) continue;
    // A button's text sits on its "Label" child.
    Node* holder = child->Find("Label") != nullptr ? child->Find("Label") : child;
    if (auto* t = holder->GetComponent<Text>(); t != nullptr && !t->text.empty()) {
      texts.push_back(t->text);
    }
  }
  return texts;
}

std::vector<const Node*> TestAdCanvas::VisibleBannerNodes() const {
  std::vector<const Node*> shown;
  for (const BannerNode& b : banner_nodes_) {
    // Looks at the whole hierarchy, so a banner that is switched on under an inactive parent does
    // not count as visible.
    if (b.node->ActiveInHierarchy()) shown.push_back(b.node);
  }
  return shown;
}

// ---- Banners -------------------------------------------------------------------------------

Node* TestAdCanvas::BuildBanner(BannerBoard::Key key, const BannerBoard::Entry& entry) {
  const bool large = entry.size == BannerSize::MediumRectangle;
  const Vec2 size = BannerCanvasSize(entry.size);
  Image* face =
      PictureBox(banners_, entry.unit_id, Art(large ? "Ads/TEST_BANNER_MREC" : "Ads/TEST_BANNER"),
                 size, {0, 0}, Color::Hex("#f4f1ff"));
  Node* n = face->GetNode();
  // Using the same point for anchors and pivot puts the banner's own edge on the screen's edge at
  // position {0, 0}, whatever its size. Center relies on the node's defaults.
  switch (entry.place) {
    case BannerPlace::Top: n->anchor_min = n->anchor_max = n->pivot = {0.5f, 1}; break;
    case BannerPlace::Bottom: n->anchor_min = n->anchor_max = n->pivot = {0.5f, 0}; break;
    case BannerPlace::Center: break;
  }
  face->raycast_target = true;
  auto* button = n->AddComponent<Button>();
  button->transition = Button::Transition::None;
  // Captures the key, not the entry, so the handler is looked up at the moment of the tap. If the
  // banner has left the board but its node has not been destroyed yet, the tap does nothing.
  button->AddListener([key] {
    if (auto tap = BannerBoard::TapHandler(key)) tap();
  });
  if (large) {
    Label(n, "Title", "Test banner", 84, {800, 120}, {0, 90}, kInk);
    Label(n, "Network", entry.network, 60, {800, 90}, {0, -30}, Color::Hex("#4a3fb5"));
    Label(n, "Size", "300 x 250", 40, {800, 60}, {0, -250}, Color::Hex("#6d6f92"), "regular");
  } else {
    Text* title = Label(n, "Title", "Test banner", 58, {520, 80}, {-40, 18}, kInk);
    title->align = engine::TextAlign::Left;
    Text* net = Label(n, "Network", entry.network, 40, {520, 56}, {-40, -40}, Color::Hex("#4a3fb5"),
                      "regular");
    net->align = engine::TextAlign::Left;
  }
  return n;
}

void TestAdCanvas::SyncBanners() {
  // One snapshot serves both passes, so they agree on which banners exist. A change made meanwhile
  // is picked up at the next Update().
  auto wanted = BannerBoard::Snapshot();
  // Drop nodes of banners the SDKs destroyed.
  for (auto it = banner_nodes_.begin(); it != banner_nodes_.end();) {
    bool kept = std::any_of(wanted.begin(), wanted.end(),
                            [&](const auto& w) { return w.first == it->key; });
    if (kept) {
      ++it;
    } else {
      GetWorld()->Destroy(it->node);
      // erase() returns the next element, so the loop advances here without ++it.
      it = banner_nodes_.erase(it);
    }
  }
  for (const auto& [key, entry] : wanted) {
    auto found = std::find_if(banner_nodes_.begin(), banner_nodes_.end(),
                              [k = key](const BannerNode& b) { return b.key == k; });
    Node* n = nullptr;
    if (found == banner_nodes_.end()) {
      // Size, place and texts are read only when the node is built. For a key that already has a
      // node, later frames apply just the filled and visible flags.
      n = BuildBanner(key, entry);
      banner_nodes_.push_back({key, n});
    } else {
      n = found->node;
    }
    // A banner that is unfilled or hidden keeps its node, inactive, so showing it again needs no
    // rebuilding.
    n->SetActive(entry.filled && entry.visible);
  }
}

}  // namespace ads::sdk
