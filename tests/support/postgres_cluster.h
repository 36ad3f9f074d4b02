#pragma once
// A throwaway PostgreSQL cluster for the test binary: made with initdb in a temporary folder on
// first use, listening on 127.0.0.1 on a free port (its sockets in that folder), and stopped and
// removed when the binary's tests are over. Each test takes a database of its own from it, so
// no rows outlive the test. As root (CI) the cluster runs as the `postgres` user, or `nobody`.
//
// Use it from a test's own thread (the cluster ends with the thread that started it).

#include <gtest/gtest.h>

#include <string>

namespace testing_support {

// Whether this run must have PostgreSQL (CI is set): then a missing one fails instead of skips.
bool PostgresRequired();

// A new empty database on the shared cluster, dropped with this object.
class ScratchPostgres {
 public:
  ScratchPostgres();
  ~ScratchPostgres();
  ScratchPostgres(const ScratchPostgres&) = delete;
  ScratchPostgres& operator=(const ScratchPostgres&) = delete;

  // Empty when there is no cluster; `Missing()` says why.
  bool Ready() const { return !url_.empty(); }
  const std::string& Missing() const { return missing_; }
  // postgresql://user@127.0.0.1:PORT/NAME
  const std::string& Url() const { return url_; }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  std::string url_;
  std::string missing_;
};

}  // namespace testing_support

// In a test or SetUp: fails (CI) or skips (elsewhere) when `scratch` has no cluster.
#define VEXMOOR_NEED_POSTGRES(scratch)                                  \
  do {                                                                  \
    if (!(scratch).Ready()) {                                           \
      if (::testing_support::PostgresRequired()) {                      \
        FAIL() << "PostgreSQL is needed here: " << (scratch).Missing(); \
      }                                                                 \
      GTEST_SKIP() << "no PostgreSQL (" << (scratch).Missing() << ")";  \
    }                                                                   \
  } while (false)
