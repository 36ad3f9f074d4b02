// The connection front in the browser: a page cannot listen on a socket, so binding fails and
// the game answers its own requests through Server::HandleForm instead.

#include "server/connections.h"

namespace server {

struct Connections::Loop {};

Connections::Connections(const Config&, Routes&) {}

Connections::~Connections() = default;

engine::Result<int> Connections::Bind() {
  return engine::Error{"no sockets in the browser"};
}

void Connections::Run() {}

void Connections::Stop() {}

}  // namespace server
