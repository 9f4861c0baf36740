// Fuzzes the command line: the input is the argument list, arguments split
// at NUL bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "healthy_report/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\0') {
      args.emplace_back();
    } else {
      args.back() += static_cast<char>(data[i]);
    }
  }
  const ParsedCommandLine parsed = parse_command_line(args);
  // Every outcome but a run carries a message of whole lines; a run keeps
  // its connection count in range.
  if (parsed.outcome != ParsedCommandLine::Outcome::run &&
      (parsed.message.empty() || parsed.message.back() != '\n')) {
    std::abort();
  }
  if (parsed.options.jobs < 1 || parsed.options.jobs > kMaxJobs) std::abort();
  return 0;
}
