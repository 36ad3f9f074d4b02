// The game server over HTTPS, with a certificate authority made here: the game's client trusts
// exactly the authority it is given and checks the server's name.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/net/http.h"
#include "server/server.h"
#include "services/preference_manager.h"
#include "tests/support/live_game.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// Makes a P-256 key. When a step fails, `key` is still null and the returned Key is empty, which
// SetUp checks before it signs anything.
Key NewKey() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr);
  EVP_PKEY* key = nullptr;
  // The order is OpenSSL's: the context must be initialised for key generation before the curve
  // can be set on it, and && stops at the first step that fails.
  if (ctx != nullptr && EVP_PKEY_keygen_init(ctx) > 0 &&
      EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, NID_X9_62_prime256v1) > 0) {
    EVP_PKEY_keygen(ctx, &key);
  }
  EVP_PKEY_CTX_free(ctx);
  return Key(key, EVP_PKEY_free);
}

// `value` is written in OpenSSL's configuration syntax, for example "critical,CA:TRUE". ASSERT_NE
// needs a function that returns void, so a bad value is reported as a test failure here and not
// through a result.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context tells OpenSSL which certificates are issuer and subject, for extension values that
  // are derived from them.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  ASSERT_NE(ext, nullptr) << value;
  // X509_add_ext stores a copy at the end of the list (-1), so the extension made here still has
  // to be freed.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `name` with `key`, signed by `issuer` (itself when null), valid for a day.
Cert MakeCert(const std::string& name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
              const char* alt_names, long serial) {
  Cert cert(X509_new(), X509_free);
  // The version field counts from zero: 2 means X.509 v3, the version that may carry extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Validity starts a minute in the past, so a certificate used at once, or against a clock
  // slightly behind, is not refused as not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  // A self-signed certificate takes its issuer name from its own subject, so the CN has to be
  // added before this point. For such a certificate the caller passes the same key as `key` and
  // `issuer_key`.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // A root must be marked as an authority that may sign certificates, or verification rejects the
  // chain built on it. A leaf is marked as no authority and carries the alternative names that a
  // client compares with the host it called; `alt_names` is read only on this branch.
  if (issuer == nullptr) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_subject_alt_name, alt_names);
  }
  // Signing comes last because the signature covers the fields and extensions set above; a change
  // after it would make the certificate invalid.
  X509_sign(cert.get(), issuer_key, EVP_sha256());
  return cert;
}

void WritePem(const fs::path& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  PEM_write_X509(f, cert);
  std::fclose(f);
}
// Written with no cipher and no passphrase, so the server can load the key without asking for one.
void WritePem(const fs::path& path, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

// A test authority, a certificate it signed for 127.0.0.1 and one for another host, and an
// authority nobody trusts.
class HttpsServerTest : public ::testing::Test {
 protected:
  // Writes what the tests pick from by file name: two authorities, two server certificates and one
  // private key. The keys and certificates in memory are released on return; the tests work from
  // the files alone.
  void SetUp() override {
    dir = fs::temp_directory_path() / ("vexmoor_https_" + std::to_string(::getpid()));
    // Process ids are reused, so a directory of this name may be left from an earlier run.
    fs::remove_all(dir);
    fs::create_directories(dir);
    Key caKey = NewKey(), serverKey = NewKey(), strangerKey = NewKey();
    ASSERT_TRUE(caKey && serverKey && strangerKey);
    Cert ca = MakeCert("Vexmoor Test CA", caKey.get(), nullptr, caKey.get(), nullptr, 1);
    Cert loopback =
        MakeCert("127.0.0.1", serverKey.get(), ca.get(), caKey.get(), "IP:127.0.0.1", 2);
    Cert elsewhere = MakeCert("game.example.com", serverKey.get(), ca.get(), caKey.get(),
                              "DNS:game.example.com", 3);
    Cert stranger =
        MakeCert("Stranger CA", strangerKey.get(), nullptr, strangerKey.get(), nullptr, 4);
    WritePem(dir / "ca.pem", ca.get());
    WritePem(dir / "stranger.pem", stranger.get());
    WritePem(dir / "loopback.pem", loopback.get());
    WritePem(dir / "elsewhere.pem", elsewhere.get());
    WritePem(dir / "server.key", serverKey.get());
  }
  // The server has its database in `dir`, so it is stopped and destroyed before the directory
  // goes. `server` is null when a test ended before StartServer.
  void TearDown() override {
    if (server) server->Stop();
    server.reset();
    fs::remove_all(dir);
  }

  // Replaces the server of an earlier call, while the database file in `dir` stays the same. With
  // `threads` at 0 the count in server::Config is left as it is. The server object is kept even
  // when Start fails, so a test can still ask it whether it runs.
  engine::Status StartServer(const std::string& cert, const std::string& key, int threads = 0) {
    server::Config c;
    if (threads > 0) c.threads = threads;
    c.database_path = (dir / "server.sqlite").string();
    c.tls_certificate_file = cert;
    c.tls_private_key_file = key;
    server = std::make_unique<server::Server>(c);
    return server->Start();
  }
  // The host is the literal address, which the loopback certificate lists as an IP entry. The port
  // is asked of the server, so a URL can be built only once StartServer has made one.
  std::string Url(const char* scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(server->Port()) +
           "/api/vexmoor/v1/?action=login";
  }
  // A guest login as the game sends it, through the game's own HTTP client.
  engine::HttpResponse Login(const std::string& url, const fs::path& ca) {
    // A new client for each login, so no connection or trusted authority is carried over from an
    // earlier call.
    engine::HttpClient http;
    http.SetCaFile(ca);
    engine::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.form = {{"device_id", "https-test-device"}, {"platform", "android"}};
    std::optional<engine::HttpResponse> answer;
    // The callback writes to a local by reference, and PumpUntil then keeps calling Poll until
    // that local is set. On a timeout the expectation fails and an empty response is returned, so
    // the caller's own checks still run.
    http.Send(request, [&answer](const engine::HttpResponse& r) { answer = r; });
    EXPECT_TRUE(
        testing_support::PumpUntil([&] { return answer.has_value(); }, [&http] { http.Poll(); }));
    return answer.value_or(engine::HttpResponse{});
  }

  fs::path dir;
  std::unique_ptr<server::Server> server;
};

TEST_F(HttpsServerTest, TheGamesClientLogsInOverHttpsWithTheAuthorityItIsGiven) {
  ASSERT_TRUE(StartServer((dir / "loopback.pem").string(), (dir / "server.key").string()));
  EXPECT_TRUE(server->Secure());
  engine::HttpResponse r = Login(Url("https"), dir / "ca.pem");
  ASSERT_EQ(r.status, 200) << r.error;
  // Parsing with exceptions off turns a body that is not JSON into a discarded value; the
  // is_object check then fails the test and shows the body.
  auto answer = nlohmann::json::parse(r.body, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << r.body;
  EXPECT_EQ(answer["requestStatus"]["status"], "OK") << r.body;
}

// The whole game, told the authority in its settings, signs in over HTTPS.
TEST_F(HttpsServerTest, TheGameSignsInOverHttpsWithTheAuthorityInItsSettings) {
  ASSERT_TRUE(StartServer((dir / "loopback.pem").string(), (dir / "server.key").string()));
  const std::string url =
      "https://127.0.0.1:" + std::to_string(server->Port()) + "/api/vexmoor/v1/";
  // The authority reaches the game only through its server_ca_file setting; the test sets nothing
  // on an HTTP client itself. The URL ends at the version path, without an action.
  testing_support::LiveGame g(dir / "game", {{"server_ca_file", (dir / "ca.pem").string()}}, url);
  ASSERT_TRUE(g.Run([] { return services::PreferenceManager::IsLoginCompleted(); }));
  EXPECT_GT(services::PreferenceManager::PlayerId(), 0);
}

// Peers that connect and stall before or inside the handshake hold no worker: with one worker
// and sixteen of them, the game still signs in.
TEST_F(HttpsServerTest, PeersStalledInTheHandshakeDoNotHoldTheServer) {
  // With a single worker, one stalled peer that held it would be enough to block the login below.
  ASSERT_TRUE(StartServer((dir / "loopback.pem").string(), (dir / "server.key").string(), 1));
  std::vector<int> peers;
  // Eight peers (even i) connect and stay silent, and eight (odd i) stop inside the handshake.
  for (int i = 0; i < 16; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(server->Port()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // Half send the start of a handshake record and no more.
    if (i % 2 == 1) ::send(fd, "\x16\x03\x01\x02\x00\x01", 6, MSG_NOSIGNAL);
    peers.push_back(fd);
  }
  engine::HttpResponse r = Login(Url("https"), dir / "ca.pem");
  EXPECT_EQ(r.status, 200) << r.error;
  // The peers are closed only after the login, so they are still connected and stalled while it is
  // served.
  for (int fd : peers) ::close(fd);
}

TEST_F(HttpsServerTest, NoAnswerReachesAClientThatCannotTrustTheServer) {
  struct Case {
    const char* what;
    const char* cert;
    const char* scheme;
    const char* ca;
  };
  // Each case departs in one point from the login that succeeds above: the authority, the
  // certificate's host, or the scheme.
  for (const Case& c : {
           Case{"an authority the client was not given", "loopback.pem", "https", "stranger.pem"},
           Case{"a certificate for another host", "elsewhere.pem", "https", "ca.pem"},
           Case{"plain HTTP to the HTTPS port", "loopback.pem", "http", "ca.pem"},
       }) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(StartServer((dir / c.cert).string(), (dir / "server.key").string()));
    engine::HttpResponse r = Login(Url(c.scheme), dir / c.ca);
    EXPECT_NE(r.status, 200);
    // A status other than 200 is not enough: the body must not hold the game's answer either, or
    // the login would have been served to a client that refused the server.
    EXPECT_TRUE(r.body.find("requestStatus") == std::string::npos) << r.body;
    // The port and the database file are given up before the next round starts a server on the
    // same file.
    server->Stop();
  }
}

TEST_F(HttpsServerTest, AHalfConfiguredOrUnreadableCertificateStopsTheStart) {
  struct Case {
    std::string cert;
    std::string key;
  };
  // In order: a certificate without a key, a key without a certificate, a certificate file that
  // does not exist, and a key file that holds a certificate. The first two show that setting one
  // of the pair is an error and does not fall back to plain HTTP.
  for (const Case& c :
       {Case{(dir / "loopback.pem").string(), ""}, Case{"", (dir / "server.key").string()},
        Case{(dir / "missing.pem").string(), (dir / "server.key").string()},
        Case{(dir / "loopback.pem").string(), (dir / "ca.pem").string()}}) {
    SCOPED_TRACE(c.cert + " / " + c.key);
    engine::Status st = StartServer(c.cert, c.key);
    EXPECT_FALSE(st);
    EXPECT_FALSE(server->Running());
  }
}

}  // namespace
