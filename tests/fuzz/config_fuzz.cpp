// Fuzzes the configuration reader over text in memory.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "utils/errors.h"
#include "utils/ini_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const IniConfig config = parse_ini_text(text, "fuzz.ini");
    // The reader's own bounds hold for whatever it accepts.
    for (const std::string& name : config.section_names()) {
      for (const auto& [key, value] : config.at(name)) {
        if (value.size() > 64 * 1024 || key.empty()) std::abort();
      }
    }
  } catch (const ConfigError&) {
  }
  return 0;
}
