/*
 * Declares how level records turn into JSON and back, and the two parsers that build on it. The
 * conversions are free functions in the records' own namespace because nlohmann::json finds them
 * by argument-dependent lookup; moved elsewhere, they would no longer be found.
 */
#pragma once
// JSON form of the level records: member names are the field names.

#include <nlohmann/json.hpp>

#include <string_view>

#include "board/rules/records.h"
#include "engine/core/result.h"

namespace board {

void to_json(nlohmann::json& j, const ActionData& v);
void from_json(const nlohmann::json& j, ActionData& v);
void to_json(nlohmann::json& j, const CollectableBlocks& v);
void from_json(const nlohmann::json& j, CollectableBlocks& v);
void to_json(nlohmann::json& j, const ConnectedGridCell& v);
void from_json(const nlohmann::json& j, ConnectedGridCell& v);
void to_json(nlohmann::json& j, const GridCellData& v);
void from_json(const nlohmann::json& j, GridCellData& v);
void to_json(nlohmann::json& j, const BlockData& v);
void from_json(const nlohmann::json& j, BlockData& v);
void to_json(nlohmann::json& j, const HintStep& v);
void from_json(const nlohmann::json& j, HintStep& v);
void to_json(nlohmann::json& j, const Cell& v);
void from_json(const nlohmann::json& j, Cell& v);
void to_json(nlohmann::json& j, const HandMovement& v);
void from_json(const nlohmann::json& j, HandMovement& v);
void to_json(nlohmann::json& j, const Tutorial& v);
void from_json(const nlohmann::json& j, Tutorial& v);
void to_json(nlohmann::json& j, const LevelData& v);
void from_json(const nlohmann::json& j, LevelData& v);
// The outermost record: its conversion pulls in ActionData and LevelData, and through them the
// nested ones.
void to_json(nlohmann::json& j, const Levels& v);
void from_json(const nlohmann::json& j, Levels& v);

// Reads one level record on its own, without going through the catalogue check that ParseLevelList
// uses.
engine::Result<Levels> ParseLevels(std::string_view text);
// A catalogue document's "levels" array, checked as services::ParseLevelsResponce checks the
// whole document.
engine::Result<std::vector<Levels>> ParseLevelList(std::string_view catalogue_text);

}  // namespace board
