// The daily calendar, the prize wheel and the claims of both. The amounts come from the config;
// a claim is credited what the server offers, never what the game sends.

#include <algorithm>
#include <ctime>

#include "engine/core/log.h"
#include "server/actions.h"
#include "server/database.h"

namespace server::actions {
namespace {

using nlohmann::json;

constexpr std::int64_t kDaySeconds = 86400;
constexpr const char* kDailySource = "DAILY_REWARD";
constexpr const char* kSpinSource = "SPIN";

// Calendar days are UTC days, so every player's day turns at the same moment.
std::int64_t DayOf(std::int64_t seconds) {
  return seconds >= 0 ? seconds / kDaySeconds : (seconds - kDaySeconds + 1) / kDaySeconds;
}

std::string FormatUtc(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (!gmtime_r(&t, &parts)) return {};
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
  return std::string(text, n);
}

const char* KindOf(const RewardAmount& r) {
  return r.coin > 0 ? "COIN" : "LIFE";
}

struct DailyOffer {
  std::int64_t day = 0;
  std::int64_t cycle_day = 1;
  bool available = true;
};

// A missed day does not restart the cycle: the next claim simply takes the next day.
DailyOffer OfferFor(const std::optional<RewardClaim>& last, std::int64_t today) {
  DailyOffer offer;
  offer.day = today;
  if (!last) return offer;
  const std::int64_t days = static_cast<std::int64_t>(kDailyDays);
  if (last->day >= today) {
    offer.available = false;
    offer.cycle_day = std::clamp<std::int64_t>(last->cycle_day, 1, days);
    return offer;
  }
  offer.cycle_day = (std::clamp<std::int64_t>(last->cycle_day, 1, days) % days) + 1;
  return offer;
}

engine::Result<DailyOffer> TodaysOffer(const Request& req, std::int64_t today) {
  auto last = req.database.LastClaim(req.player_id, kDailySource);
  if (!last) return engine::Error{last.error()};
  return OfferFor(*last, today);
}

}  // namespace

Reply GetDailyRewardDetails(const Request& req) {
  auto offer = TodaysOffer(req, DayOf(req.config.now_seconds()));
  if (!offer) return Reply::ServerError("database: " + offer.error());
  json list = json::array();
  for (std::size_t i = 0; i < req.config.daily_rewards.size(); ++i) {
    const RewardAmount& r = req.config.daily_rewards[i];
    list.push_back({{"id", static_cast<std::int64_t>(i + 1)},
                    {"coin", r.coin},
                    {"infinite_Life", r.life},
                    {"gift", KindOf(r)},
                    {"gift_life", r.life > 0 ? "LIFE" : ""},
                    {"type", KindOf(r)}});
  }
  Reply reply = Reply::Ok();
  reply.members["dailyRewards"] = {{"isRewardAvailable", offer->available},
                                   {"currentDay", offer->cycle_day},
                                   {"timesReward", static_cast<std::int64_t>(list.size())},
                                   {"title", "Daily reward"},
                                   {"message", offer->available ? "Your reward is waiting" : ""},
                                   {"rewardsList", std::move(list)}};
  return reply;
}

Reply GetSpinRewardDetails(const Request& req) {
  // The stop that opened the newest cooldown; the stops bought in it do not move it.
  auto last = req.database.LastWheelCooldownStart(req.player_id);
  if (!last) return Reply::ServerError("database: " + last.error());
  json list = json::array();
  for (std::size_t i = 0; i < req.config.wheel_segments.size(); ++i) {
    const RewardAmount& r = req.config.wheel_segments[i];
    list.push_back({{"id", std::to_string(i + 1)},
                    {"type", KindOf(r)},
                    {"gift", KindOf(r)},
                    {"quantity", r.coin > 0 ? r.coin : r.life},
                    {"icon", ""}});
  }
  Reply reply = Reply::Ok();
  // The game counts the cooldown in whole minutes; rounding up never lets it stop too early.
  reply.members["spin"] = {{"previousTime", last->has_value() ? FormatUtc(**last) : ""},
                           {"message", ""},
                           {"interval", (req.config.wheel_interval_seconds + 59) / 60},
                           {"title", "Prize wheel"},
                           {"spinData", std::move(list)}};
  return reply;
}

Reply ClaimReward(const Request& req) {
  const std::int64_t now = req.config.now_seconds();
  const std::int64_t today = DayOf(now);
  const std::string source = req.Text("source");
  RewardClaim claim;
  claim.source = source;
  claim.day = today;
  claim.claimed_at = now;
  engine::Result<bool> stored = false;
  if (source == kDailySource) {
    auto offer = TodaysOffer(req, today);
    if (!offer) return Reply::ServerError("database: " + offer.error());
    if (!offer->available) return Reply::Fail("Today's reward was already claimed");
    const RewardAmount& r =
        req.config.daily_rewards[static_cast<std::size_t>(offer->cycle_day - 1)];
    claim.cycle_day = offer->cycle_day;
    claim.coin = r.coin;
    claim.life = r.life;
    stored = req.database.StoreClaim(req.player_id, claim, today * kDaySeconds);
  } else if (source == kSpinSource) {
    // The device settles the wheel, so the claim has to name one of the segments exactly.
    const std::int64_t coin = req.Int("coin");
    const std::int64_t life = req.Int("life");
    const auto& segments = req.config.wheel_segments;
    auto hit = std::find_if(segments.begin(), segments.end(), [&](const RewardAmount& r) {
      return r.coin == coin && r.life == life;
    });
    if (hit == segments.end()) return Reply::Fail("No such prize");
    claim.cycle_day = (hit - segments.begin()) + 1;
    claim.coin = hit->coin;
    claim.life = hit->life;
    // The game's claim of a stop bought with an ad is the same as of the free stop: the server
    // tells them apart by their place in the cooldown the first one opened.
    stored = req.database.StoreWheelClaim(req.player_id, claim, req.config.wheel_interval_seconds);
  } else {
    return Reply::Fail("Unknown reward source");
  }
  if (!stored) return Reply::ServerError("database: " + stored.error());
  if (!*stored) {
    return Reply::Fail(source == kDailySource ? "Today's reward was already claimed"
                                              : "The wheel is not ready yet");
  }
  auto player = req.database.FindPlayer(req.player_id);
  if (!player) return Reply::ServerError("database: " + player.error());
  Reply reply = Reply::Ok("Reward claimed");
  json props = {{"coin", player->coin}, {"life", player->life}};
  if (source == kDailySource) {
    props["isAdFreeUser"] = false;
    reply.members["userProps"] = std::move(props);
  } else {
    reply.members["playerProps"] = std::move(props);
  }
  return reply;
}

}  // namespace server::actions
