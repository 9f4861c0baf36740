#include "render/check_text.h"

#include <fmt/format.h>

#include "utils/text.h"

namespace {

constexpr std::string_view kPrefix = "HEALTHY_REPORT";

// The verdict is text read line by line, and a '|' starts performance data:
// names and messages from the cluster must not break either.
std::string one_line(std::string_view text) {
  std::string out;
  for (char c : valid_utf8(text)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '|') {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

std::string summary_text(const Verdict& verdict) {
  std::string text;
  for (const std::string& part : verdict.summary) text += (text.empty() ? "" : ", ") + part;
  return one_line(text);
}

std::string performance_text(const Verdict& verdict) {
  std::string text;
  for (const PerformanceFigure& figure : verdict.performance) {
    text += fmt::format("{}'{}'={}", text.empty() ? "" : " ", figure.name,
                        figure.value ? fmt::format("{}", *figure.value) : "U");
    if (figure.warn || figure.crit) {
      text += fmt::format(";{};{}", figure.warn ? fmt::format("{}", *figure.warn) : "",
                          figure.crit ? fmt::format("{}", *figure.crit) : "");
    }
  }
  return text;
}

std::string lines_text(const Verdict& verdict) {
  std::string out;
  const auto& lines = verdict.lines;
  for (size_t i = 0; i < lines.size() && i < kShownFindings; ++i) {
    std::string reasons;
    for (const std::string& reason : lines[i].reasons)
      reasons += (reasons.empty() ? "" : "; ") + one_line(reason);
    out +=
        fmt::format("{} {}: {}\n", state_name(lines[i].state), one_line(lines[i].subject), reasons);
  }
  if (lines.size() > kShownFindings)
    out += fmt::format("... and {} more\n", lines.size() - kShownFindings);
  return out;
}

}  // namespace

std::string_view state_name(CheckState state) {
  switch (state) {
    case CheckState::ok:
      return "OK";
    case CheckState::warning:
      return "WARNING";
    case CheckState::critical:
      return "CRITICAL";
    case CheckState::unknown:
      return "UNKNOWN";
  }
  return "UNKNOWN";
}

std::string check_text(const ReportModel& model) {
  const Verdict& verdict = model.verdict;
  return fmt::format("{} {} - {} | {}\n", kPrefix, state_name(verdict.state), summary_text(verdict),
                     performance_text(verdict)) +
         lines_text(verdict);
}

std::string unknown_status_line(std::string_view reason) {
  return fmt::format("{} UNKNOWN - {}\n", kPrefix, one_line(reason));
}
