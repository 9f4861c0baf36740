#include "render/check_text.h"

#include <fmt/format.h>

#include "utils/text.h"

namespace {

constexpr std::string_view kPrefix = "HEALTHY_REPORT";

// A verdict line, and the status line of a run without a verdict, is cut to
// this many bytes; a database or table name in it to the second figure, so
// that the line still shows what it is about.
constexpr size_t kLineBytes = 300;
constexpr size_t kNameBytes = 100;

// The verdict is text read line by line, and a '|' starts performance data:
// names and messages from the cluster must not break either, nor reorder
// what is shown around them with a bidirectional formatting character.
std::string one_line(std::string_view text) {
  const std::string valid = escaped_utf8(text);
  std::string out;
  size_t bidi_end = 0;  // the end of the bidirectional character being escaped
  for (size_t pos = 0; pos < valid.size(); ++pos) {
    const auto byte = static_cast<unsigned char>(valid[pos]);
    if (pos >= bidi_end) bidi_end = pos + bidi_control_length(valid, pos);
    if (pos < bidi_end || byte < 0x20 || byte == 0x7f || byte == '|') {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out += valid[pos];
    }
  }
  return out;
}

// At most `limit` bytes of `text` (valid UTF-8), cut between characters and
// ending in an ellipsis when cut, so that a reader sees it is not whole.
std::string cut_visibly(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  constexpr std::string_view kEllipsis = "\u2026";
  size_t end = limit > kEllipsis.size() ? limit - kEllipsis.size() : 0;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + std::string(kEllipsis);
}

std::string name(std::string_view text) { return cut_visibly(one_line(text), kNameBytes); }

std::string subject(const VerdictLine& line) {
  if (!line.table.empty()) return name(line.database) + "." + name(line.table);
  if (!line.database.empty()) return "database " + name(line.database);
  return one_line(line.label);
}

// A performance-data value in plain decimal, as monitoring systems read it:
// no exponent, the shortest digits that read back as the value where those
// need none, otherwise nine decimals at most (a smaller figure shows as 0).
std::string plain_decimal(double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of("eE") == std::string::npos) return text;
  text = fmt::format("{:.9f}", value);
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text == "-0" ? "0" : text;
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
                        figure.value ? plain_decimal(*figure.value) : "U");
    if (figure.warn || figure.crit) {
      text += fmt::format(";{};{}", figure.warn ? plain_decimal(*figure.warn) : "",
                          figure.crit ? plain_decimal(*figure.crit) : "");
    }
  }
  return text;
}

std::string lines_text(const Verdict& verdict) {
  std::string out;
  const auto& lines = verdict.lines;
  for (size_t i = 0; i < lines.size() && i < kShownFindings; ++i) {
    std::string reasons;
    for (const VerdictReason& reason : lines[i].reasons)
      reasons += (reasons.empty() ? "" : "; ") + one_line(reason.text());
    const std::string line =
        fmt::format("{} {}: {}", state_name(lines[i].state), subject(lines[i]), reasons);
    out += cut_visibly(line, kLineBytes) + "\n";
  }
  if (lines.size() > kShownFindings)
    out += fmt::format("... and {} more\n", lines.size() - kShownFindings);
  return out;
}

}  // namespace

std::string check_summary_line(const ReportModel& model) {
  const Verdict& verdict = model.verdict;
  return fmt::format("{} {} - {}", kPrefix, state_name(verdict.state), summary_text(verdict));
}

std::string check_text(const ReportModel& model) {
  return fmt::format("{} | {}\n", check_summary_line(model), performance_text(model.verdict)) +
         lines_text(model.verdict);
}

std::string unknown_status_line(std::string_view reason) {
  const std::string line = fmt::format("{} UNKNOWN - {}", kPrefix, one_line(reason));
  return cut_visibly(line, kLineBytes) + "\n";
}
