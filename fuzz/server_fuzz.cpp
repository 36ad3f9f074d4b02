// One request to the game server, handled in process: the first byte picks the action (its top
// bit signs the request in as a real player), the rest is the form body as it would arrive.

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "server/actions.h"
#include "server/server.h"

namespace {

namespace fs = std::filesystem;

struct Fixture {
  std::unique_ptr<server::Server> server;
  std::string player_id;
  std::string token;
};

Fixture& Setup() {
  static Fixture f = [] {
    Fixture out;
    const fs::path dir =
        fs::temp_directory_path() / ("vexmoor_server_fuzz_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    server::Config c;
    c.database_path = (dir / "server.sqlite").string();
    out.server = std::make_unique<server::Server>(c);
    if (!out.server->Start()) std::abort();
    std::string type;
    int status = 0;
    const std::string answer = out.server->Handle(
        "login", {{"device_id", "fuzz-device"}, {"platform", "android"}}, type, status);
    const auto j = nlohmann::json::parse(answer, nullptr, false);
    if (!j.is_object() || !j.contains("userDetails")) std::abort();
    out.player_id = std::to_string(j["userDetails"].value("playerId", 0));
    out.token = j["userDetails"].value("accessToken", "");
    return out;
  }();
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Fixture& f = Setup();
  const auto table = server::actions::Table();
  const std::string action(table[data[0] % table.size()].name);
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 0x80) != 0) {
    // Signed in as the real player: the first of a repeated field counts, so these go first.
    body = "player_id=" + f.player_id + "&access_token=" + f.token + "&" + body;
  }
  std::string type;
  int status = 0;
  const std::string answer = f.server->HandleForm(action, body, type, status);
  // Whatever came in, the answer is a whole JSON object or the catalogue's own body.
  if (type == "application/json" && !nlohmann::json::accept(answer)) std::abort();
  return 0;
}
