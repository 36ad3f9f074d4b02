#pragma once
// A fresh preference store in a temporary folder of its own, handed to the preferences while it
// lives; the folder goes with it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/io/kv_store.h"
#include "services/preference_manager.h"
#include "tests/support/test_folder.h"

namespace testing_support {

struct TempStore {
  std::filesystem::path dir;
  std::unique_ptr<engine::KeyValueStore> store;

  // From SetUp: the folder is named by `prefix`, the process and the running test.
  ::testing::AssertionResult Open(const std::string& prefix) {
    dir = testing_support::TestFolder(prefix);
    std::filesystem::remove_all(dir);
    auto s = engine::KeyValueStore::Open(dir / "prefs.sqlite");
    if (!s.ok()) return ::testing::AssertionFailure() << s.error();
    store = std::move(*s);
    services::Prefs::SetStore(store.get());
    return ::testing::AssertionSuccess();
  }
  ~TempStore() {
    if (store) services::Prefs::SetStore(nullptr);
    store.reset();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace testing_support
