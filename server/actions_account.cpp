// Signing in and the values the game keeps on the player: lives, coins, level, hints and the
// device's notification token.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#ifdef __EMSCRIPTEN__
#include <random>
#else
#include <sys/random.h>

#include <cerrno>
#endif

#include "server/actions.h"
#include "server/database.h"
#include "server/sha256.h"

namespace server::actions {
namespace {

// Until the player has a name of its own the game sends "Guest_" and a fresh number on every
// login; taking that each time would rename the player at every start.
bool IsMadeUpName(std::string_view name) {
  constexpr std::string_view kGuest = "Guest_";
  if (name.empty()) return true;
  if (!name.starts_with(kGuest) || name.size() == kGuest.size()) return false;
  return std::all_of(name.begin() + kGuest.size(), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string NewToken() {
  std::array<std::uint8_t, 32> bytes{};
#ifdef __EMSCRIPTEN__
  // The browser's random_device reads crypto.getRandomValues.
  std::random_device device;
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    const std::uint32_t word = device();
    for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
#else
  // The kernel's generator, one call: a std::random_device per token cost ~190 us here (it opens
  // and reads a device), getrandom well under 1 us. Up to 256 bytes it is never short once the
  // pool is ready; a signal can only cut the wait for that.
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      return {};
    }
  }
#endif
  return ToHex(bytes.data(), bytes.size());
}

Reply Login(const Request& req) {
  const std::string device_id = req.Text("device_id");
  if (device_id.empty()) return Reply::Fail("Missing device_id");
  const std::string token = NewToken();
  if (token.empty()) return Reply::ServerError("login: no random bytes for a token");
  GuestLogin login;
  login.device_id = device_id;
  login.platform = req.Text("platform");
  login.login_type = "GUEST";
  login.name = req.Text("name");
  login.name_chosen = !IsMadeUpName(login.name);
  login.life = req.Int("life");
  login.coin = req.Int("coin");
  login.level_number = req.Int("level_number");
  login.token_hash = Sha256Hex(token);
  login.previous_token_until = req.config.now_seconds() + req.config.previous_token_grace_seconds;
  auto player = req.database.LoginGuest(login);
  if (!player) return Reply::ServerError("login failed: " + player.error());
  Reply reply = Reply::Ok("Login successful");
  reply.player_id = player->id;
  reply.members["userDetails"] = {{"playerId", player->id},
                                  {"playerCode", player->player_code},
                                  {"accessToken", token},
                                  {"life", player->life},
                                  {"coin", player->coin},
                                  {"userType", player->login_type},
                                  {"levelNumber", player->level_number},
                                  {"referralCode", player->player_code},
                                  {"isAdFreeUser", false},
                                  {"name", player->name},
                                  {"ImageName", ""},
                                  {"playingProfile", ""},
                                  {"playerProfile",
                                   {{"TotalCoin", player->coin},
                                    {"UsedCoin", 0},
                                    {"totalStar", 0},
                                    {"playCount", 0},
                                    {"winStreak", 0}}}};
  return reply;
}

Reply UpdateLife(const Request& req) {
  return Reply::Stored(req.database.UpdateLife(req.player_id, req.Int("life")));
}

Reply UpdateResource(const Request& req) {
  return Reply::Stored(req.database.UpdateResource(req.player_id, req.Int("life"), req.Int("coin"),
                                                   req.Int("level_number")));
}

Reply UpdatePlayerHint(const Request& req) {
  return Reply::Stored(req.database.UpdateHint(req.player_id, req.Int("hint")));
}

Reply UpdateDeviceToken(const Request& req) {
  return Reply::Stored(req.database.UpdateDeviceToken(req.player_id, req.Text("device_token")));
}

}  // namespace server::actions
