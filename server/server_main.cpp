// vexmoor-server: serves the game's online actions until SIGINT or SIGTERM.

#include <CLI/CLI.hpp>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "server/server.h"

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
  app.add_option("--database", database, "SQLite database file");
  app.add_option("--config", config_path, "JSON config file");
  app.add_option("--catalogue", catalogue, "level catalogue JSON file");
  app.add_option("--tls-certificate", certificate, "PEM certificate chain: serve HTTPS");
  app.add_option("--tls-private-key", private_key, "PEM private key of the certificate");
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
