/*
 * Checks how a Settings object finds a key in three layers and turns the stored text into a
 * string, int, double or bool. The tests write a small JSON file into a temporary folder, load it
 * as defaults, then lay environment variables and direct Set calls over it. The fixture tracks the
 * folder and the variables it sets, and TearDown removes both so that one test does not leak into
 * the next.
 */
#include "engine/core/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/io/files.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string,
    // and root_ is taken from it only after the call.
    std::string pattern = (fs::temp_directory_path() / "settings_test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    for (const char* name : set_vars_) ::unsetenv(name);
    fs::remove_all(root_);
  }

  fs::path WriteJson(const std::string& text) {
    fs::path file = root_ / "settings.json";
    // EXPECT is used because a gtest ASSERT needs a function that returns void. Each call writes
    // the same settings.json, so a later text replaces the earlier one.
    EXPECT_TRUE(WriteFileAtomic(file, text).ok());
    return file;
  }
  void SetEnv(const char* name, const char* value) {
    ::setenv(name, value, 1);
    // Keeps the pointer and not a copy, so the name must live until TearDown; the tests pass
    // string literals.
    set_vars_.push_back(name);
  }

  fs::path root_;
  std::vector<const char*> set_vars_;
};

TEST_F(SettingsTest, DefaultsAndTypedGetters) {
  Settings settings;
  Status loaded = settings.LoadDefaults(WriteJson(R"({
    "title": "Vexmoor", "lives": 5, "negative": -12, "gravity": 9.75, "sound": true,
    "music": false, "word": "yes", "number_text": "42", "junk_int": "12abc", "big": 1e300
  })"));
  ASSERT_TRUE(loaded.ok()) << loaded.error();

  EXPECT_EQ(settings.GetString("title"), "Vexmoor");
  EXPECT_EQ(settings.GetString("lives"), "5");
  EXPECT_EQ(settings.GetString("sound"), "true");
  EXPECT_EQ(settings.GetString("missing", "fb"), "fb");
  EXPECT_EQ(settings.GetInt("lives"), 5);
  EXPECT_EQ(settings.GetInt("negative"), -12);
  EXPECT_EQ(settings.GetInt("number_text"), 42);
  EXPECT_DOUBLE_EQ(settings.GetDouble("gravity"), 9.75);
  EXPECT_DOUBLE_EQ(settings.GetDouble("lives"), 5.0);
  EXPECT_DOUBLE_EQ(settings.GetDouble("big"), 1e300);
  EXPECT_TRUE(settings.GetBool("sound"));
  // The fallback is the opposite of the stored value, so a false here can only come from the file.
  EXPECT_FALSE(settings.GetBool("music", true));
  EXPECT_TRUE(settings.GetBool("word"));
  EXPECT_TRUE(settings.Has("music"));
  EXPECT_FALSE(settings.Has("missing"));

  // Text that does not parse in full gives the fallback.
  EXPECT_EQ(settings.GetInt("junk_int", -1), -1);
  // 9.75 is not cut down to 9: text with a fraction is no int.
  EXPECT_EQ(settings.GetInt("gravity", -1), -1);
  EXPECT_EQ(settings.GetInt("big", -1), -1);  // out of range
  EXPECT_EQ(settings.GetInt("title", -1), -1);
  EXPECT_DOUBLE_EQ(settings.GetDouble("title", 0.5), 0.5);
  EXPECT_TRUE(settings.GetBool("title", true));
  EXPECT_FALSE(settings.GetBool("lives", false));
  EXPECT_TRUE(settings.GetBool("missing", true));
}

TEST_F(SettingsTest, BoolSpellings) {
  Settings settings;
  const std::pair<const char*, bool> cases[] = {
      {"1", true},  {"true", true},   {"TRUE", true}, {"Yes", true},  {"on", true},
      {"0", false}, {"false", false}, {"No", false},  {"OFF", false},
  };
  for (const auto& [text, expected] : cases) {
    settings.Set("flag", text);
    // With the opposite answer as fallback, a spelling that is not recognised fails the check
    // instead of passing by luck.
    EXPECT_EQ(settings.GetBool("flag", !expected), expected) << text;
  }
  for (const char* junk : {"", "2", "maybe", " true"}) {
    settings.Set("flag", junk);
    // Asking with both fallbacks proves that the fallback decides. The text " true" shows that a
    // leading space is not trimmed.
    EXPECT_TRUE(settings.GetBool("flag", true)) << junk;
    EXPECT_FALSE(settings.GetBool("flag", false)) << junk;
  }
}

TEST_F(SettingsTest, LayersDefaultsEnvironmentCommandLine) {
  Settings settings;
  ASSERT_TRUE(settings
                  .LoadDefaults(WriteJson(R"({"net.base-url": "http://default", "frame_rate": 60,
                                              "volume": 0.5, "only_default": "d"})"))
                  .ok());
  SetEnv("VEXMOOR_NET_BASE_URL", "http://env");
  SetEnv("VEXMOOR_FRAME_RATE", "30");
  SetEnv("VEXMOOR_VOLUME", "0.25");
  SetEnv("VEXMOOR_EXTRA", "from env");  // no default needed
  SetEnv("OTHER_FRAME_RATE", "1");
  settings.ApplyEnvironment();
  settings.Set("frame_rate", "120");

  EXPECT_EQ(settings.GetString("net.base-url"), "http://env");
  // All three layers hold this key: 60 in the file, 30 in the environment and 120 from Set, which
  // wins.
  EXPECT_EQ(settings.GetInt("frame_rate"), 120);
  EXPECT_DOUBLE_EQ(settings.GetDouble("volume"), 0.25);
  EXPECT_EQ(settings.GetString("only_default"), "d");
  EXPECT_EQ(settings.GetString("extra"), "from env");
  EXPECT_TRUE(settings.Has("extra"));

  // A later snapshot without the variables falls back to the defaults; the override stays.
  const char* envp[] = {"VEXMOOR_VOLUME=1", "PATH=/bin", "VEXMOOR_BROKEN", nullptr};
  // The new snapshot replaces the whole environment layer, so the base URL and "extra" from the
  // first one are gone. The entry without '=' must do no harm, and the 120 given to Set earlier
  // still wins, whatever the order of the calls.
  settings.ApplyEnvironment(envp);
  EXPECT_EQ(settings.GetString("net.base-url"), "http://default");
  EXPECT_DOUBLE_EQ(settings.GetDouble("volume"), 1.0);
  EXPECT_EQ(settings.GetInt("frame_rate"), 120);
  EXPECT_FALSE(settings.Has("extra"));

  EXPECT_EQ(Settings::EnvironmentName("net.base-url"), "VEXMOOR_NET_BASE_URL");
  EXPECT_EQ(Settings::EnvironmentName("foo_bar"), "VEXMOOR_FOO_BAR");
}

TEST_F(SettingsTest, BadDefaultsFileIsAnError) {
  const char* cases[] = {
      R"({"a": 1)",           R"([1, 2])", R"({"nested": {"a": 1}})", R"({"list": [1]})",
      R"({"nothing": null})",
  };
  for (const char* text : cases) {
    Settings settings;
    // Set before the failing load, to show that a bad file leaves earlier overrides in place.
    settings.Set("kept", "yes");
    EXPECT_FALSE(settings.LoadDefaults(WriteJson(text)).ok()) << text;
    EXPECT_TRUE(settings.GetBool("kept"));
  }
  Settings settings;
  EXPECT_FALSE(settings.LoadDefaults(root_ / "missing.json").ok());
  EXPECT_FALSE(settings.LoadDefaults(root_).ok());  // a folder
}

}  // namespace
}  // namespace engine
