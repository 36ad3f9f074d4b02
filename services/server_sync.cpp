/*
 * Passes attribution events to the sync service when one is registered and appends each to a log
 * in shared state.
 */
#include "services/server_sync.h"

#include "engine/core/log.h"

namespace services {

namespace {
struct AttributionLog {
  std::vector<AttributionEvent> events;
};
}  // namespace

std::vector<AttributionEvent>& LoggedAttributionEvents() {
  return State<AttributionLog>().events;
}

void LogAttributionEvent(std::string name,
                         std::vector<std::pair<std::string, std::string>> values) {
  engine::log::Debug("attribution event {}", name);
  if (ServerSync* sync = Sync()) sync->SendAttributionEvent(name, values);
  // The strings are moved only here, after the send has read them.
  LoggedAttributionEvents().push_back({std::move(name), std::move(values)});
}

}  // namespace services
