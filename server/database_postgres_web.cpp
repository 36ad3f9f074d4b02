// The browser build talks to no database server: only its embedded SQLite store exists there.

#include "server/database_backends.h"

namespace server {

engine::Result<std::unique_ptr<Database>> OpenPostgres(const std::string& url,
                                                       const DatabaseOptions&) {
  return engine::Error{"this build has no PostgreSQL client: " + RedactDatabaseUrl(url)};
}

}  // namespace server
