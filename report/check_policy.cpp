/*
 * Reads the severity and acknowledgement lines of the configuration into typed values, and tells
 * whether an acknowledgement covers a finding and whether it still holds on a day. Both parsers
 * split the value into trimmed lines and walk each with a LineReader, whose position moves on with
 * every step, so the reading functions must be called in the order of the words. A malformed line
 * throws ConfigError and no partial list is returned. matches does not look at the date and
 * holds_on looks at nothing else, so a full answer needs both.
 */
#include "report/check_policy.h"

#include <fmt/format.h>

#include <algorithm>

#include "report/vocabulary.h"
#include "utils/errors.h"
#include "utils/ini_interpolation.h"
#include "utils/text.h"

namespace {

// The lines of a multi-line value that hold something, trimmed.
std::vector<std::string_view> value_lines(std::string_view value) {
  // The views point into `value`, which must outlive them.
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= value.size()) {
    // Without a further line feed find gives npos, which min cuts to the size; `start` then
    // becomes size + 1 and ends the loop. For "a\n\nb" the passes give "a", an empty line that is
    // dropped, and "b".
    const size_t end = std::min(value.find('\n', start), value.size());
    const std::string_view line = trim_blanks(value.substr(start, end - start));
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// One line being read, word by word; its failures name the line.
class LineReader {
 public:
  // Neither the line nor `where` is copied, so both must outlive the reader.
  LineReader(std::string_view line, const std::string& where) : line_(line), where_(where) {}

  // Being noreturn, it lets kind_named and quoted_part end on a failure without a return value.
  // The message shows the whole line, not just the part still unread.
  [[noreturn]] void fail(const std::string& problem) const {
    throw ConfigError(where_ + ": " + problem + " in line " + shown(line_));
  }

  void skip_blanks() {
    while (pos_ < line_.size() && is_blank(line_[pos_])) ++pos_;
  }
  bool at_end() const { return pos_ >= line_.size(); }
  // The '\0' at the end lets callers compare with a character without asking at_end first.
  char peek() const { return at_end() ? '\0' : line_[pos_]; }
  std::string_view rest() const { return line_.substr(std::min(pos_, line_.size())); }
  // Does not check the end: callers step only over characters they have already seen.
  void advance(size_t count) { pos_ += count; }

  // The text up to the next blank (or the end).
  std::string_view word() {
    // On a blank or at the end the word is empty and the position stays, so callers skip blanks
    // first. The first word of a line needs no skip because value_lines has trimmed it.
    const size_t start = pos_;
    while (pos_ < line_.size() && !is_blank(line_[pos_])) ++pos_;
    return line_.substr(start, pos_ - start);
  }

  // One part of a place: a double-quoted text (a doubled quote stands for
  // one) or bare text up to a blank, a slash or a colon.
  std::string place_part(std::string_view what) {
    if (peek() == '"') return quoted_part(what);
    const size_t start = pos_;
    while (pos_ < line_.size() && !is_blank(line_[pos_]) && line_[pos_] != '/' &&
           line_[pos_] != ':' && line_[pos_] != '"')
      ++pos_;
    if (pos_ == start) fail(fmt::format("expected {}", what));
    // A blank or a slash may end a bare part, but a colon or a double quote may not: `db.t:x`
    // fails with the advice to use quotes, while `db.t/p1` gives "db.t" and leaves the slash for
    // read_place.
    if (peek() == '"' || peek() == ':') {
      fail(
          fmt::format("{} holding a blank, a slash, a colon or a double quote is written in "
                      "double quotes",
                      what));
    }
    return std::string(line_.substr(start, pos_ - start));
  }

 private:
  std::string quoted_part(std::string_view what) {
    std::string text;
    // The first step passes the opening quote.
    for (++pos_; pos_ < line_.size(); ++pos_) {
      if (line_[pos_] != '"') {
        text += line_[pos_];
        continue;
      }
      // Both quotes of a pair are passed, one here and one by the loop, so `"a""b"` gives a"b.
      if (pos_ + 1 < line_.size() && line_[pos_ + 1] == '"') {
        text += '"';
        ++pos_;
        continue;
      }
      // Moves past the closing quote, so that the next read starts behind it.
      ++pos_;
      if (text.empty()) fail(fmt::format("expected {} between the quotes", what));
      return text;
    }
    fail(fmt::format("{} has no closing double quote", what));
  }

  std::string_view line_;
  const std::string& where_;
  size_t pos_ = 0;
};

std::vector<std::string_view> kind_names() {
  std::vector<std::string_view> names;
  for (const FindingKindRow& row : finding_kind_rows()) names.push_back(row.name);
  return names;
}

// The name must match exactly, case included; the closest known name only helps the error message.
FindingKind kind_named(std::string_view name, const LineReader& line) {
  for (const FindingKindRow& row : finding_kind_rows()) {
    if (row.name == name) return row.kind;
  }
  const std::vector<std::string_view> names = kind_names();
  line.fail(fmt::format("unknown kind of finding {} (did you mean '{}'?)", shown(name),
                        closest_name(name, names)));
}

// Kinds that point at one backend and kinds that point at several are both written with the
// backend: prefix.
bool points_at_backends(FindingKind kind) {
  const FindingTarget target = finding_kind(kind).target;
  return target == FindingTarget::backend || target == FindingTarget::backends;
}

// The form of the place must agree with what the kind points at. `backend:*` sets `backend` and
// the pattern "*"; `sales.orders/p1` gives the pattern "sales.orders" and the partition "p1".
AcknowledgedPlace read_place(LineReader& line, FindingKind kind) {
  AcknowledgedPlace place;
  const std::string_view name = finding_kind_name(kind);
  constexpr std::string_view kBackend = "backend:";
  // Tested before place_part, which would refuse the colon in a bare text.
  if (line.rest().substr(0, kBackend.size()) == kBackend) {
    if (!points_at_backends(kind))
      line.fail(fmt::format("{} points at a table: expected DATABASE.TABLE", name));
    line.advance(kBackend.size());
    place.backend = true;
    place.pattern = line.place_part("a backend's id");
    return place;
  }
  if (points_at_backends(kind))
    line.fail(fmt::format("{} points at backends: expected backend:ID or backend:*", name));
  // Database and table stay one text with its dot, the same form that matches builds from a
  // finding.
  place.pattern = line.place_part("DATABASE.TABLE");
  if (line.peek() == '/') {
    if (finding_kind(kind).target != FindingTarget::partition)
      line.fail(fmt::format("{} points at a table, not at a partition", name));
    line.advance(1);
    place.partition = line.place_part("a partition after '/'");
  }
  return place;
}

std::string date_text_of(std::chrono::year_month_day date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

// YYYY-MM-DD, a day of the calendar.
std::optional<std::chrono::year_month_day> date_named(std::string_view text) {
  // The fixed length keeps the indexes used below inside the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  // Takes digits alone, so a sign or a blank fails; with at most four of them the number cannot
  // overflow.
  const auto digits = [&](size_t from, size_t count) -> std::optional<unsigned> {
    unsigned number = 0;
    for (size_t i = from; i < from + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      number = number * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return number;
  };
  const auto year = digits(0, 4);
  const auto month = digits(5, 2);
  const auto day = digits(8, 2);
  if (!year || !month || !day) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)),
                                         std::chrono::month(*month), std::chrono::day(*day)};
  // Refuses days the calendar lacks, such as 2023-02-29 or a month 13.
  if (!date.ok()) return std::nullopt;
  return date;
}

// Starts right behind the place and leaves the reader just past the colon, so that what remains is
// the reason.
std::chrono::year_month_day read_until(LineReader& line, std::chrono::sys_days today) {
  line.skip_blanks();
  if (line.word() != "until") line.fail("expected 'until YYYY-MM-DD:' after the place");
  line.skip_blanks();
  const std::string_view rest = line.rest();
  // The date ends at a colon or a blank, or with the line. The colon must follow it directly: in
  // "2025-01-31 : moved" the blank fails the check below.
  const std::string_view date_text = rest.substr(0, rest.find_first_of(": \t"));
  const std::optional<std::chrono::year_month_day> until = date_named(date_text);
  if (!until) line.fail("expected a date YYYY-MM-DD after 'until'");
  line.advance(date_text.size());
  if (line.peek() != ':') line.fail("expected ':' and the reason after the date");
  line.advance(1);
  // The last allowed day itself passes. A date already past is accepted here too; holds_on is what
  // tells that it has ended.
  const std::chrono::sys_days last_allowed = today + std::chrono::days(kLongestAcknowledgementDays);
  if (std::chrono::sys_days(*until) > last_allowed) {
    line.fail(fmt::format("the date {} is more than {} days after the run's date {}", date_text,
                          kLongestAcknowledgementDays,
                          date_text_of(std::chrono::year_month_day(today))));
  }
  return *until;
}

Acknowledgement read_acknowledgement(std::string_view text, const std::string& where,
                                     std::chrono::sys_days today) {
  LineReader line(text, where);
  Acknowledgement acknowledgement;
  acknowledgement.line = std::string(text);
  acknowledgement.kind = kind_named(line.word(), line);
  line.skip_blanks();
  acknowledgement.place = read_place(line, acknowledgement.kind);
  // Catches text stuck to the place, such as a word right after a closing quote or a second slash.
  // A line that ends here passes, and read_until then reports the missing 'until'.
  if (!line.at_end() && !is_blank(line.peek()))
    line.fail("expected a blank and 'until' after the place");
  acknowledgement.until = read_until(line, today);
  acknowledgement.reason = std::string(trim_blanks(line.rest()));
  if (acknowledgement.reason.empty()) line.fail("expected the reason after the date");
  acknowledgement.place_pattern = NamePattern(acknowledgement.place.pattern);
  // Left unset without a partition, which matches takes as the whole table.
  if (acknowledgement.place.partition)
    acknowledgement.partition_pattern.emplace(*acknowledgement.place.partition);
  return acknowledgement;
}

}  // namespace

std::vector<std::pair<FindingKind, Severity>> parse_severity_lines(std::string_view value,
                                                                   const std::string& where) {
  std::vector<std::pair<FindingKind, Severity>> severities;
  for (const std::string_view text : value_lines(value)) {
    LineReader line(text, where);
    const FindingKind kind = kind_named(line.word(), line);
    line.skip_blanks();
    const std::string_view severity_text = line.word();
    line.skip_blanks();
    // Exactly two words are allowed: a missing severity and a third word fail alike.
    if (severity_text.empty() || !line.at_end()) line.fail("expected KIND SEVERITY");
    const std::optional<Severity> severity = severity_named(severity_text);
    if (!severity) {
      line.fail(fmt::format("unknown severity {} (choose from critical, warning, advice)",
                            shown(severity_text)));
    }
    // A later line for the same kind replaces the earlier one, so the result holds a kind at most
    // once.
    std::erase_if(severities, [kind](const auto& given) { return given.first == kind; });
    severities.emplace_back(kind, *severity);
  }
  return severities;
}

std::vector<Acknowledgement> parse_acknowledgement_lines(std::string_view value,
                                                         const std::string& where,
                                                         std::chrono::sys_days today) {
  std::vector<Acknowledgement> acknowledgements;
  // Repeated lines are all kept, in the order of the configuration.
  for (const std::string_view text : value_lines(value))
    acknowledgements.push_back(read_acknowledgement(text, where, today));
  return acknowledgements;
}

bool matches(const Acknowledgement& acknowledgement, const Finding& finding) {
  if (acknowledgement.kind != finding.kind) return false;
  const FindingPlace place = finding.place();
  // A backend acknowledgement never matches a finding that has no backend.
  if (acknowledgement.place.backend) {
    return place.backend && acknowledgement.place_pattern.matches(place.backend->id);
  }
  // The pattern is tested against the joined name, "sales" and "orders" as "sales.orders", so it
  // can span the dot.
  std::string name;
  name.reserve(place.database.size() + 1 + place.table.size());
  name.append(place.database).append(".").append(place.table);
  if (!acknowledgement.place_pattern.matches(name)) return false;
  // Without a partition pattern every partition of the table is covered, and so is a finding that
  // names none.
  if (!acknowledgement.partition_pattern) return true;
  return place.partition && acknowledgement.partition_pattern->matches(*place.partition);
}

// The last day counts: until 2025-03-31 holds on that day and no longer on 2025-04-01.
bool holds_on(const Acknowledgement& acknowledgement, std::chrono::sys_days day) {
  return day <= std::chrono::sys_days(acknowledgement.until);
}

// Gives the place without the quotes it may have had in the configuration, so the text is for
// messages and may not read back as the same place.
std::string place_text(const Acknowledgement& acknowledgement) {
  const AcknowledgedPlace& place = acknowledgement.place;
  if (place.backend) return "backend:" + place.pattern;
  if (place.partition) return place.pattern + "/" + *place.partition;
  return place.pattern;
}

std::string until_text(const Acknowledgement& acknowledgement) {
  return date_text_of(acknowledgement.until);
}

namespace {

// Shared by both messages below, so that they name an acknowledgement alike, as in
// "acknowledgement of KIND at sales.orders until 2025-03-31".
std::string acknowledgement_name(const Acknowledgement& acknowledgement) {
  return fmt::format("acknowledgement of {} at {} until {}",
                     finding_kind_name(acknowledgement.kind), place_text(acknowledgement),
                     until_text(acknowledgement));
}

}  // namespace

// Only words the message; whether the acknowledgement has ended is for the caller to find out.
std::string acknowledgement_expired_text(const Acknowledgement& acknowledgement) {
  return fmt::format("the {} has ended: its findings count again",
                     acknowledgement_name(acknowledgement));
}

std::string acknowledgement_unmatched_text(const Acknowledgement& acknowledgement) {
  return fmt::format("the {} matches no finding", acknowledgement_name(acknowledgement));
}
