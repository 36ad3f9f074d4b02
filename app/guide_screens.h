#pragma once
// The board's guides: the hint button's badges and pulse, the hint panel and its distortion,
// the pointing hand, the tutorial message box with its dimming layer, and the hint shop.

#include "app/board_screen.h"
#include "engine/scene/world.h"

namespace session {
class PurchaseHint;
}

namespace app {

// Builds them on the board screen and wires them to its PlayManager; `popups` holds the shop.
session::PurchaseHint* BuildGuides(engine::World& world, BoardScreen& board, engine::Node* popups);

}  // namespace app
