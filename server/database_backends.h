#pragma once
// The backends behind server::Database; only database.cpp picks between them.

#include <memory>
#include <string>

#include "engine/core/result.h"
#include "server/database.h"

namespace server {

// `options.pool_size` caps the reading connections.
engine::Result<std::unique_ptr<Database>> OpenSqlite(const std::string& path,
                                                     const DatabaseOptions& options);
// Fails with a plain message where the build has no PostgreSQL client (the browser build).
engine::Result<std::unique_ptr<Database>> OpenPostgres(const std::string& url,
                                                       const DatabaseOptions& options);

}  // namespace server
