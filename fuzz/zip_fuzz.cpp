// A downloaded content pack: whatever bytes arrive are unpacked into a scratch folder, which must
// never receive a file outside it, and is emptied after each input.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/io/zip.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path scratch =
      fs::temp_directory_path() / ("vexmoor_zip_fuzz_" + std::to_string(::getpid()));
  fs::remove_all(scratch);
  fs::create_directories(scratch / "out");
  const fs::path archive = scratch / "in.zip";
  {
    std::ofstream f(archive, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  (void)engine::ListZip(archive);
  (void)engine::ExtractZip(archive, scratch / "out");
  // Nothing may land beside the target folder.
  for (const auto& entry : fs::directory_iterator(scratch)) {
    const std::string name = entry.path().filename().string();
    if (name != "out" && name != "in.zip") std::abort();
  }
  fs::remove_all(scratch);
  return 0;
}
