#pragma once
// The temporary folder of the running test: named by a prefix, the process and the test, so
// tests in parallel processes and in one process never share one.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

namespace testing_support {

inline std::filesystem::path TestFolder(const std::string& prefix) {
  // A parameterised test is named "Name/0"; kept as is, the slash would make a folder inside a
  // folder, and removing the inner one would leave the outer one behind.
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(name.begin(), name.end(), '/', '_');
  return std::filesystem::temp_directory_path() /
         (prefix + std::to_string(::getpid()) + "_" + name);
}

// Removes a test's folder when the test ends, also when an assertion returns from it early.
struct FolderGone {
  std::filesystem::path dir;
  ~FolderGone() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace testing_support
