// What the game keeps in step with the server: its queues of plays and of coin transactions,
// the level catalogue, and whether a newer version is out.

#include "engine/core/log.h"
#include "server/actions.h"
#include "server/database.h"

namespace server::actions {
namespace {

using nlohmann::json;

constexpr const char* kCatalogueEntry = "Vexmoor/profile1_levels.json";

// Stores each entry of the queue in `field` and answers the ids stored, so the game can drop
// them. `store` is given the entry's id and the entry.
template <class Store>
Reply StoreQueue(const Request& req, const char* field, const char* member, const char* id_member,
                 Store store) {
  const json doc = ParseJson(req.Text(field));
  const json* entries = Entries(doc, member);
  if (!entries) return Reply::Fail("Bad request");
  json ids = json::array();
  for (const json& entry : *entries) {
    if (!entry.is_object()) continue;
    const std::string id = IdText(entry, id_member);
    if (id.empty()) continue;
    // A repeat of a stored entry is acknowledged too, or the game would resend it forever.
    if (const engine::Status st = store(id, entry); !st) {
      return Reply::ServerError("database: " + st.error());
    }
    ids.push_back(id);
  }
  Reply reply = Reply::Ok();
  reply.members["ids"] = std::move(ids);
  return reply;
}

// The game checks every record; here only the shape, so a wrong file is never served.
bool LooksLikeCatalogue(const std::string& text) {
  const json doc = ParseJson(text);
  if (doc.is_discarded() || !doc.is_object()) return false;
  auto levels = doc.find("levels");
  return levels != doc.end() && levels->is_array();
}

}  // namespace

Reply UpdatePlayerActionData(const Request& req) {
  return StoreQueue(req, "player_action_data", "userActions", "playId",
                    [&req](const std::string& id, const json& entry) {
                      return req.database.StorePlayRecord(req.player_id, id,
                                                          IdText(entry, "status"), entry.dump());
                    });
}

Reply ResourceTransaction(const Request& req) {
  return StoreQueue(req, "transaction", "transaction", "transactionId",
                    [&req](const std::string& id, const json& entry) {
                      return req.database.StoreTransaction(req.player_id, id, entry.dump());
                    });
}

Reply GetActiveLevelData(const Request& req) {
  // The game stores any successful answer as its catalogue, over the one it has: what cannot be
  // served goes out under an error status.
  std::optional<std::string> catalogue = ReadWholeFile(req.config.catalogue_path);
  if (!catalogue) {
    engine::log::Error("catalogue: cannot read {}", req.config.catalogue_path);
    return Reply::Fail("No level data").WithStatus(503);
  }
  if (!LooksLikeCatalogue(*catalogue)) {
    engine::log::Error("catalogue: {} is not a level catalogue", req.config.catalogue_path);
    return Reply::Fail("No level data").WithStatus(503);
  }
  if (req.Text("is_zip_data") == "1") {
    auto zipped = ZipSingleEntry(kCatalogueEntry, *catalogue);
    if (!zipped) return Reply::ServerError(zipped.error()).WithStatus(500);
    return Reply::Raw(std::move(zipped.value()), "application/zip");
  }
  return Reply::Raw(std::move(*catalogue), "application/json");
}

Reply AppUpdate(const Request& req) {
  Reply reply = Reply::Ok();
  reply.members["appUpdateData"] = {{"currentVersionCodeAndroid", req.config.newest_version_code},
                                    {"currentVersionCodeIos", req.config.newest_version_code},
                                    {"isForceUpdate", req.config.force_update},
                                    {"title", "Update available"},
                                    {"message", "A new version of Vexmoor is ready."}};
  return reply;
}

}  // namespace server::actions
