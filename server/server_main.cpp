// vexmoor-server: serves the game's online actions until SIGINT or SIGTERM.
//   vexmoor-server migrate --database X            brings the schema to the newest version
//   vexmoor-server backup --database F --to OUT    copies a SQLite file while it is in use

#include <CLI/CLI.hpp>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "server/database.h"
#include "server/server.h"

namespace {

int Migrate(const server::Config& config) {
  auto db = server::Database::Open(config.database_path, {.pool_size = 1});
  if (!db) {
    std::cerr << db.error() << '\n';
    return 1;
  }
  std::cout << "schema version " << (*db)->SchemaVersion() << std::endl;
  return 0;
}

int Backup(const server::Config& config, const std::string& to, bool force) {
  if (server::IsPostgresUrl(config.database_path)) {
    std::cerr << "backup copies SQLite files; for PostgreSQL use pg_dump\n";
    return 2;
  }
  if (engine::Status st = server::BackupSqliteFile(config.database_path, to, force); !st) {
    std::cerr << st.error() << '\n';
    return 1;
  }
  std::cout << "copied " << config.database_path << " to " << to << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Vexmoor game server"};
  std::string address;
  int port = -1;
  std::string database;
  std::string config_path;
  std::string catalogue;
  std::string certificate;
  std::string private_key;
  app.add_option("--address", address, "address to listen on");
  app.add_option("--port", port, "port to listen on (0: any free port)");
  app.add_option("--database", database,
                 "SQLite database file, or a postgresql:// URL for a database servers share");
  app.add_option("--config", config_path, "JSON config file");
  app.add_option("--catalogue", catalogue, "level catalogue JSON file");
  app.add_option("--tls-certificate", certificate, "PEM certificate chain: serve HTTPS");
  app.add_option("--tls-private-key", private_key, "PEM private key of the certificate");
  // Options after a subcommand's name that are not its own are the server's (--database).
  app.fallthrough();
  CLI::App* migrate = app.add_subcommand("migrate", "bring the schema to the newest version");
  CLI::App* backup = app.add_subcommand("backup", "copy a SQLite database, also while in use");
  std::string backup_to;
  bool backup_force = false;
  backup->add_option("--to", backup_to, "the copy's file")->required();
  backup->add_flag("--force", backup_force, "replace the file if it exists");
  app.require_subcommand(0, 1);
  CLI11_PARSE(app, argc, argv);
  // Standard output carries only the port, so a launcher can read it as the first line.
  spdlog::set_default_logger(spdlog::stderr_color_mt("vexmoor-server"));

  server::Config config;
  if (!config_path.empty()) {
    auto loaded = server::LoadConfig(config_path, config);
    if (!loaded) {
      std::cerr << loaded.error() << '\n';
      return 2;
    }
    config = loaded.value();
  }
  // The command line wins over the config file.
  if (!address.empty()) config.address = address;
  if (port >= 0) config.port = port;
  if (!database.empty()) config.database_path = database;
  if (!catalogue.empty()) config.catalogue_path = catalogue;
  if (!certificate.empty()) config.tls_certificate_file = certificate;
  if (!private_key.empty()) config.tls_private_key_file = private_key;
  if (*migrate) return Migrate(config);
  if (*backup) return Backup(config, backup_to, backup_force);

  // Block the stop signals before any thread starts, then wait for them here.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  server::Server server(config);
  if (engine::Status st = server.Start(); !st) {
    std::cerr << st.error() << '\n';
    return 1;
  }
  std::cout << server.Port() << std::endl;

  int received = 0;
  sigwait(&signals, &received);
  server.Stop();
  return 0;
}
