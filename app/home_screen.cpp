/*
 * Builds the home page with its level map, the toast and the splash, and wires their widgets to
 * the components that run them. The level map manager gets its path sets and cells as factories to
 * call later, and each path set takes its cell positions from the slot table. Widgets come first,
 * then Home and the screen manager receive pointers to them, so a widget must exist before the
 * wiring that names it. Page, toast and splash are all inactive when the build ends.
 */
#include "app/home_screen.h"

#include <algorithm>
#include <cstdlib>

#include "app/ui_kit.h"
#include "progress/custom_toast.h"
#include "progress/home.h"
#include "progress/level_map.h"
#include "progress/safe_area.h"
#include "progress/screen_manager.h"
#include "progress/splash_panel.h"
#include "services/preference_manager.h"
#include "session/life_manager.h"

namespace app {

using namespace engine;
using namespace app::ui;

// The reference points into a static table that is built on the first call and lasts as long as
// the program. Each set has 12 slots ordered from bottom to top, with y rising at every step; the
// last one, at 2180, lies 340 below the first slot of a segment stacked on top (2400 - 2180 +
// 120).
const std::vector<Vec2>& PathSetSlots(int set) {
  // 1 to 3 swing from edge to edge; 4 keeps to the left and 6 to the right, leaving a third of
  // the picture free (a lagoon, a pond); 5 winds up the middle. Each starts at (540, 120) and
  // ends near x 540, where every picture's road crosses its top and bottom edges.
  static const std::vector<Vec2> kSlots[kPathSets] = {{{540, 120},
                                                       {300, 300},
                                                       {220, 520},
                                                       {420, 700},
                                                       {700, 820},
                                                       {860, 1020},
                                                       {700, 1220},
                                                       {440, 1340},
                                                       {260, 1540},
                                                       {380, 1760},
                                                       {640, 1900},
                                                       {560, 2180}},
                                                      {{540, 120},
                                                       {780, 300},
                                                       {860, 520},
                                                       {640, 680},
                                                       {380, 780},
                                                       {200, 980},
                                                       {330, 1200},
                                                       {600, 1300},
                                                       {840, 1480},
                                                       {760, 1720},
                                                       {480, 1860},
                                                       {520, 2180}},
                                                      {{540, 120},
                                                       {340, 260},
                                                       {200, 480},
                                                       {360, 680},
                                                       {620, 760},
                                                       {840, 940},
                                                       {800, 1180},
                                                       {560, 1320},
                                                       {300, 1460},
                                                       {240, 1700},
                                                       {460, 1880},
                                                       {580, 2180}},
                                                      {{540, 120},
                                                       {360, 290},
                                                       {180, 460},
                                                       {230, 700},
                                                       {460, 820},
                                                       {560, 1040},
                                                       {400, 1220},
                                                       {190, 1360},
                                                       {180, 1610},
                                                       {390, 1760},
                                                       {600, 1900},
                                                       {520, 2180}},
                                                      {{540, 120},
                                                       {720, 270},
                                                       {750, 510},
                                                       {540, 640},
                                                       {360, 780},
                                                       {360, 1030},
                                                       {560, 1160},
                                                       {740, 1320},
                                                       {700, 1570},
                                                       {480, 1700},
                                                       {360, 1920},
                                                       {540, 2180}},
                                                      {{540, 120},
                                                       {730, 280},
                                                       {900, 460},
                                                       {850, 700},
                                                       {620, 820},
                                                       {520, 1040},
                                                       {690, 1220},
                                                       {900, 1360},
                                                       {900, 1610},
                                                       {690, 1760},
                                                       {480, 1900},
                                                       {560, 2180}}};
  // Sets count from 1 and the table from 0. A number outside the range gets the nearest set
  // instead of reading past the table: 0 gives set 1, 9 gives set 6.
  return kSlots[std::clamp(set, 1, kPathSets) - 1];
}

namespace {

const Color kInk = Color::Hex("#4a2370");

// The clouds of the cover picture reach this far down its 2400 units.
constexpr float kCoverCloudDepth = 1520;
// A cell's drawing above its slot's centre: the marker's top at 203, 230 while cell and
// marker pulse; the cover keeps clear of it.
constexpr float kCellReach = 250;
// The level button, over the map's foot: its top stands 185 above the safe area's lower edge.
constexpr Vec2 kLevelButtonSize{420, 150};
constexpr Vec2 kLevelButtonPos{170, 110};
// A pulsing cell in the lowest slot (120 up its path set) reaches 27 above the path set's foot;
// the map gets enough room below it for that cell to clear the button by a gap.
constexpr float kFootRoom = kLevelButtonPos.y + kLevelButtonSize.y / 2 + 30 - (120 - 85 * 1.1f);

// Makes one segment of the map and is the body of the factories that BuildHomeScreen registers.
// The image is left without a picture here; the manager has pathSetSprite for finding one by name.
Node* MakePathSet(const Art& art, Node* parent, int set) {
  Node* n = parent->AddChild("PathSet");
  n->size = {1080, 2400};
  auto* img = n->AddComponent<Image>();
  img->raycast_target = true;  // the map scrolls from anywhere on it
  auto* c = n->AddComponent<progress::LevelCellContainer>();
  c->image = img;
  // Slots count from the segment's lower left corner, cells from its centre, hence the shift by
  // half of 1080 by 2400: (540, 120) becomes (0, -1080) and (560, 2180) becomes (20, 980). The
  // order from bottom to top is kept.
  for (Vec2 s : PathSetSlots(set)) c->levelCellTransform.push_back({s.x - 540, s.y - 1200});
  // The cover's rectangle is the clouded band at the top of its picture, so the map can raise it
  // by its lower edge; the clear rest of the picture hangs below it.
  Node* cover = n->AddChild("Cover");
  cover->anchor_min = {0, 1};
  cover->anchor_max = {1, 1};
  cover->pivot = {0.5f, 1};
  cover->size = {0, kCoverCloudDepth};
  Node* clouds = Picture(cover, "Clouds", art.P("Map/MAP_COVER"), {1080, 2400});
  // Anchor and pivot are both at the top centre, so the full 2400 picture starts at the cover's
  // top edge and hangs 880 below its 1520 high rectangle.
  clouds->anchor_min = clouds->anchor_max = clouds->pivot = {0.5f, 1};
  clouds->GetComponent<Image>()->fit = Image::Fit::Stretch;
  cover->SetActive(false);
  c->coverContainer = cover;
  return n;
}

// Makes a blank level cell: its number is empty and no sprite is chosen until LevelCell, which
// gets the image, label, stars and animator, fills them in. Half the size of 170 is written into
// kFootRoom as 85, so change both together.
Node* MakeLevelCell(const Art& art, Node* parent) {
  Node* n = parent->AddChild("LevelCell");
  n->size = {170, 170};
  auto* img = n->AddComponent<Image>();
  auto* cell = n->AddComponent<progress::LevelCell>();
  cell->cellImage = img;
  // Matched by position, not by name: current, played, hard, locked, locked hard. Keep the order
  // in step with the code in LevelCell that picks from it; the star and ghost pairs likewise go
  // empty, then filled.
  cell->levelCellSprites = {art.P("Map/LEVEL_CURRENT"), art.P("Map/LEVEL_PLAYED"),
                            art.P("Map/LEVEL_HARD"), art.P("Map/LEVEL_LOCKED"),
                            art.P("Map/LEVEL_LOCKED_HARD")};
  cell->stars = {art.P("Map/LEVEL_STAR_EMPTY"), art.P("Map/LEVEL_STAR_FILLED")};
  cell->ghosts = {art.P("Map/LEVEL_GHOST_EMPTY"), art.P("Map/LEVEL_GHOST_FILLED")};
  Text* t = Label(n, "Number", "", 64, {150, 90}, {0, 6});
  t->outline = 5;
  t->outline_color = kInk;
  cell->levelNumberText = t;
  const Vec2 star_pos[3] = {{-52, 84}, {0, 100}, {52, 84}};
  // The index runs from left to right and ties each frame to its fill. The fill is a child of the
  // frame, so hiding the frame hides both, while the fill can be switched by itself.
  for (size_t i = 0; i < 3; ++i) {
    Node* frame = Picture(n, "Star " + std::to_string(i), kNoPicture, {54, 54}, star_pos[i]);
    Node* fill = Picture(frame, "Fill", kNoPicture);
    fill->SetActive(false);
    cell->starFrames[i] = frame->GetComponent<Image>();
    cell->starFills[i] = fill->GetComponent<Image>();
  }
  auto* a = n->AddComponent<Animator>();
  Clip glow;
  glow.loop = true;
  // One pulse takes a second and ends on the scale it starts from, so the loop has no jump. The
  // peak of 1.1 also stands in kFootRoom: a cell of 170 then reaches 93.5 from its centre instead
  // of 85.
  glow.Add(TweenProperty::Scale, {{0, 1}, {0.5f, 1.1f, Ease::InOutQuad}, {1, 1, Ease::InOutQuad}});
  a->AddState("STATE", 1, glow);
  // Brings the scale back to 1 within a hundredth of a second; without this state a cell stopped
  // in mid-pulse could stay enlarged.
  a->AddState("STATE", 0, [] {
    Clip rest;
    rest.Add(TweenProperty::Scale, {{0, 1}, {0.01f, 1}});
    return rest;
  }());
  // A new cell keeps still: the animator has to be enabled before either state can play.
  a->SetEnabled(false);
  cell->animator = a;
  auto* b = n->AddComponent<Button>();
  b->transition = Button::Transition::None;
  b->AddListener([cell] { cell->OnPlayLevel(); });
  return n;
}

}  // namespace

// `screens` must not be null, as its fields are set without a check, and in development builds it
// must outlive the page, since the debug field's button keeps the pointer.
HomeScreen BuildHomeScreen(World& world, progress::ScreenManager* screens) {
  Art art{world.GetServices().resources};
  HomeScreen h;
  Node* page = world.Root()->AddChild("Home");
  page->Fill();
  h.page = page;

  // The map: path sets stacked in a scroll view, level 1 at the bottom.
  Node* view = page->AddChild("Map");
  view->Fill();
  view->AddComponent<Image>()->color = Color::Hex("#9bd67f");
  view->AddComponent<RectMask>();
  auto* scroll = view->AddComponent<ScrollView>();
  Node* content = view->AddChild("Content");
  // The content hangs by its top centre, so a greater height extends it downwards. It starts at
  // the size of one segment.
  content->anchor_min = content->anchor_max = {0.5f, 1};
  content->pivot = {0.5f, 1};
  content->size = {1080, 2400};
  scroll->content = content;
  Node* marker = Picture(content, "Marker", art.P("Map/MARKER"), {130, 165});
  marker->SetActive(false);
  auto* bob = marker->AddComponent<Animator>();
  // Swells to 1.08 and back in 0.8 seconds. Unlike the cells' animator, this one stays enabled and
  // has its state chosen at once.
  Clip hop;
  hop.loop = true;
  hop.Add(TweenProperty::Scale,
          {{0, 1}, {0.4f, 1.08f, Ease::InOutQuad}, {0.8f, 1, Ease::InOutQuad}});
  bob->AddState("STATE", 0, hop);
  bob->SetInteger("STATE", 0);

  Node* mgr = page->AddChild("LevelMapManager");
  auto* map = mgr->AddComponent<progress::LevelMapManager>();
  h.map = map;
  map->levelScrollRect = scroll;
  map->levelCellContainersTransform = content;
  map->currentLevelCellIndicator = marker;
  // Comes to 188.5: the button's top at 185 plus a gap of 30, less the 26.5 between the segment's
  // foot and the lower edge of a cell at the peak of its pulse (120 - 93.5).
  map->footRoom = kFootRoom;
  map->coverClearance = kCellReach;
  // The factories are called after this loop has ended, so they capture `art` and the set number
  // by value; a reference to `set` would dangle.
  for (int set = 1; set <= kPathSets; ++set) {
    map->levelCellContainersPrefabe["path_set_" + std::to_string(set)] = [art, set](Node* p) {
      return MakePathSet(art, p, set);
    };
  }
  map->pathSetSprite = [art](const std::string& name) { return art.P("Map/" + name); };
  map->LevelCellPrefabe = [art](Node* p) { return MakeLevelCell(art, p); };

  // The top bar: coins and lives, kept clear of a notch.
  Node* safe = page->AddChild("Safe");
  safe->Fill();
  safe->AddComponent<progress::SafeArea>();
  Node* bar = Picture(safe, "TopBar", art.P("Map/HOME_TOP_BAR"), {1080, 200});
  bar->anchor_min = bar->anchor_max = {0.5f, 1};
  bar->position = {0, -100};
  bar->GetComponent<Image>()->fit = Image::Fit::Stretch;
  Node* lives = Picture(bar, "Lives", art.P("Map/COUNTER_PILL"), {320, 100}, {-300, 0});
  Node* heart = Picture(lives, "Heart", art.P("UI/HEART_SMALL"), {110, 100}, {-130, 4});
  heart->GetComponent<Image>()->raycast_target = true;
  // The Home component is created further down, so the listener asks for the instance at the time
  // of the tap; with none, the tap does nothing.
  heart->AddComponent<Button>()->AddListener([] {
    if (progress::Home::Instance() != nullptr) progress::Home::Instance()->OpenLife();
  });
  Text* life_count = Label(heart, "Count", "5", 44, {80, 60}, {0, 2});
  Text* life_time = Label(lives, "Time", "Full", 44, {200, 70}, {40, 2});
  Node* coins = Picture(bar, "Coins", art.P("Map/COUNTER_PILL"), {320, 100}, {120, 0});
  Picture(coins, "Coin", art.P("UI/COIN"), {96, 96}, {-130, 2});
  Text* coin_text = Label(coins, "Count", "0", 48, {200, 70}, {40, 2});
  Node* gear = Picture(bar, "Settings", art.P("Map/SETTINGS_BUTTON"), {130, 130}, {430, 0});
  gear->GetComponent<Image>()->raycast_target = true;
  gear->AddComponent<Button>();  // the settings pop-up adds its listener

  // The player code, which support asks for, and the version, under the top bar; the splash
  // shows them too. The login answer brings the code of a new account.
  auto code_line = [] {
    // Reads the stored code anew on each call. A code K7 gives "ID K7", three spaces and the
    // version; an empty one leaves the version alone. VEXMOOR_VERSION has to be a string literal,
    // since it is joined to "v" at compile time.
    const std::string code = services::PreferenceManager::PlayerCode();
    return (code.empty() ? std::string() : "ID " + code + "   ") + "v" VEXMOOR_VERSION;
  };
  Text* ids =
      Label(safe, "PlayerCode", code_line(), 30, {700, 44}, {0, -222}, Color::White(), "regular");
  // Anchored to the top centre like the bar: 222 down and 44 high, the line takes up 200 to 244,
  // starting right where the bar ends.
  ids->GetNode()->anchor_min = ids->GetNode()->anchor_max = {0.5f, 1};
  ids->outline = 3;
  ids->outline_color = Color::Hex("#00000088");

  // The level button opens the start pop-up of the level the player is up to.
  Button* play =
      MakeButton(safe, "LevelButton", art.P("UI/BUTTON_GREEN"), kLevelButtonSize, {0, 0}, "", [] {
        // The level is read at the tap, not when the button is built, so progress made in between
        // counts.
        if (auto* sm = progress::ScreenManager::Instance()) {
          sm->ScreenTransition(services::PreferenceManager::LastPlayLevel(), false);
        }
      });
  play->GetNode()->anchor_min = play->GetNode()->anchor_max = {0.5f, 0};
  play->GetNode()->position = kLevelButtonPos;
  Text* level_text = Label(play->GetNode(), "Label", "Level 1", 60, {380, 110}, {0, 6});
  level_text->outline = 4;
  level_text->outline_color = Color::Hex("#00000055");

  // The prize wheel.
  Button* spin = MakeButton(safe, "SpinButton", art.P("Rewards/WHEEL"), {190, 190}, {0, 0}, "", [] {
    if (progress::Home::Instance() != nullptr) progress::Home::Instance()->OpenSpinner();
  });
  // Sits in the lower right corner, 25 from the edge. The label reaches down to 188 (330 - 112 -
  // 30), only 3 above the level button's top, so on an area 1080 wide a lower wheel would run into
  // that button.
  spin->GetNode()->anchor_min = spin->GetNode()->anchor_max = {1, 0};
  spin->GetNode()->position = {-120, 330};
  Picture(spin->GetNode(), "Pointer", art.P("Rewards/WHEEL_POINTER"), {60, 70}, {0, 95});
  Text* spin_label = Label(spin->GetNode(), "Label", "Spin", 46, {190, 60}, {0, -112});
  spin_label->outline = 5;
  spin_label->outline_color = Color::Hex("#4a2370");

  // This function is no template, so the compiler still checks the block when the flag is 0; it
  // must compile in both kinds of build.
  if constexpr (VEXMOOR_DEV_BUILD != 0) {
    // Development builds: a debug field to jump to any level.
    Node* dbg = safe->AddChild("DebugLevel");
    dbg->anchor_min = dbg->anchor_max = {0, 0};
    dbg->position = {190, 90};
    dbg->size = {340, 90};
    auto* bg = dbg->AddComponent<Image>();
    bg->color = Color::Hex("#00000088");
    Text* field = Label(dbg, "Field", "", 44, {140, 80}, {0, 0});
    // An empty field counts from the last level played: with 12 there, plus writes 13 and minus
    // 11. Later steps count from the number shown, and the result never drops below 1.
    auto step = [field](int d) {
      int v = field->text.empty() ? services::PreferenceManager::LastPlayLevel()
                                  : std::atoi(field->text.c_str());
      field->text = std::to_string(std::max(1, v + d));
    };
    Button* minus = MakeButton(
        dbg, "Minus", kNoPicture, {70, 70}, {-125, 0}, "-", [step] { step(-1); }, 50);
    Button* plus = MakeButton(
        dbg, "Plus", kNoPicture, {70, 70}, {125, 0}, "+", [step] { step(1); }, 50);
    minus->GetNode()->GetComponent<Image>()->color = Color::Hex("#6a3d9a");
    plus->GetNode()->GetComponent<Image>()->color = Color::Hex("#6a3d9a");
    Button* go = MakeButton(
        dbg, "Go", kNoPicture, {90, 70}, {230, 0}, "Set",
        [screens, field] { screens->PlaySElectedLevel(field->text); }, 36);
    go->GetNode()->GetComponent<Image>()->color = Color::Hex("#5fb86a");
  }

  Node* holder = page->AddChild("HomeController");
  auto* home = holder->AddComponent<progress::Home>();
  h.home = home;
  home->background = page;
  home->coinText = coin_text;
  home->levelButtonText = level_text;
  home->lifeText = life_time;
  home->lifeCountText = life_count;
  home->lifeIcon = heart->GetComponent<Image>();
  home->lifeSprite = art.P("UI/HEART_SMALL");
  home->infiniteLifeSprite = art.P("UI/INFINITE_HEART");
  h.lifeText = life_time;
  page->SetActive(false);

  // The toast sits over everything.
  Node* toast_root = world.Root()->AddChild("Toast");
  toast_root->anchor_min = toast_root->anchor_max = {0.5f, 0};
  toast_root->position = {0, 360};
  Node* pill = Picture(toast_root, "Banner", art.P("Screens/TOAST_BG"), {190, 130});
  pill->GetComponent<Image>()->fit = Image::Fit::Stretch;
  Text* msg = Label(pill, "Message", "", 46, {560, 100}, {0, 0});
  // Fill replaces the 560 by 100 rectangle given above, so the message takes the banner's size and
  // follows it when that changes.
  msg->GetNode()->Fill();
  auto* toast = toast_root->AddComponent<progress::CustomToast>();
  toast->content = toast_root;
  toast->toastContent = pill;
  toast->MessageText = msg;
  toast_root->SetActive(false);
  h.toast = toast;

  // The splash screen.
  Node* splash_root = world.Root()->AddChild("Splash");
  splash_root->Fill();
  Node* sbg = Picture(splash_root, "Background", art.P("Screens/SPLASH_BG"));
  sbg->GetComponent<Image>()->fit = Image::Fit::Cover;
  Node* badge = Picture(splash_root, "Logo", art.P("Screens/LOGO_BADGE"), {820, 410}, {0, 300});
  Text* title = Label(badge, "Title", "Vexmoor", 150, {700, 220}, {0, 10});
  title->outline = 10;
  title->outline_color = Color::Hex("#e0567a");
  Node* track =
      Picture(splash_root, "Bar", art.P("Screens/LOADING_BAR_BACK"), {700, 60}, {0, -520});
  track->GetComponent<Image>()->fit = Image::Fit::Stretch;
  Node* fill = Picture(track, "Fill", art.P("Screens/LOADING_BAR_FILL"));
  auto* fill_img = fill->GetComponent<Image>();
  fill_img->fit = Image::Fit::Stretch;
  fill_img->fill_method = Image::FillMethod::Horizontal;
  fill_img->fill_amount = 0;
  Label(splash_root, "Loading", "Loading...", 48, {600, 80}, {0, -610}, Color::White(), "regular");
  Text* splash_ids = Label(splash_root, "PlayerCode", code_line(), 30, {700, 44}, {0, -900},
                           Color::White(), "regular");
  auto* splash = splash_root->AddComponent<progress::SplashPanel>();
  splash->container = splash_root;
  splash->fillProgress = fill_img;
  splash_root->SetActive(false);
  h.splash = splash;

  // The argument is ignored: both labels are rebuilt from the stored code, so a new code must be
  // in PreferenceManager before this is called. `screens` keeps the two label pointers, so the
  // labels have to last as long as it may call this.
  screens->showPlayerCode = [ids, splash_ids, code_line](const std::string&) {
    ids->text = splash_ids->text = code_line();
  };
  screens->homePage = page;
  screens->home = home;
  screens->levelMapManager = map;
  screens->splash = splash;
  return h;
}

}  // namespace app
