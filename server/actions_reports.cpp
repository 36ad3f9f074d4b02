// Reports the game sends about a session, a rating, a notification or an advert. The dispatcher
// has already kept each as an event (see the table), so most answer only the receipt; the ads
// setup is the one read here that is not a report.

#include "server/actions.h"

namespace server::actions {

using nlohmann::json;

Reply UpdateSession(const Request& req) {
  Reply reply = Reply::Ok();
  reply.members["isTenjinEnabled"] = req.config.second_attribution_enabled;
  reply.members["willCollectFBFriends"] = false;
  reply.members["deepLink"] = "";
  reply.members["deepLinkPrefix"] = "";
  reply.members["updateSessionDelay"] = req.config.update_session_delay;
  return reply;
}

Reply Acknowledge(const Request&) {
  return Reply::Ok();
}

Reply AdShowRequest(const Request& req) {
  // The game drops each show report whose id comes back.
  json ids = json::array();
  const json doc = ParseJson(req.Text("request_data"));
  if (const json* list = Entries(doc, "adRequests")) {
    for (const json& e : *list) {
      if (e.is_object()) ids.push_back(IdText(e, "id"));
    }
  }
  Reply reply = Reply::Ok();
  reply.members["ids"] = std::move(ids);
  return reply;
}

Reply GetAdsData(const Request& req) {
  Reply reply = Reply::Ok();
  reply.members["adData"] = json::object();
  reply.members["adSettings"] = json::object();
  // The configured members win, "requestStatus" included, as they always have.
  const json ads = ParseJson(req.config.ads_data_json);
  if (ads.is_object()) {
    for (const auto& [key, value] : ads.items()) reply.members[key] = value;
  }
  return reply;
}

}  // namespace server::actions
