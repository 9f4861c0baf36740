#pragma once
// What the [check] section of the configuration says besides thresholds:
// the severity given to a kind of finding (`severity`, lines "KIND
// SEVERITY") and findings acknowledged for a while (`acknowledge`, lines
// "KIND PLACE until YYYY-MM-DD: REASON"). Each multi-line value is read line
// by line here; blank lines are skipped.
//
// PLACE is DATABASE.TABLE, a pattern matched against "database.table" as
// --include matches (see NamePattern), optionally followed by /PARTITION (a
// pattern matched against the partition's name), or backend:ID (a pattern
// matched against the backend's id; backend:* for any). A part holding a
// blank, a slash, a colon or a double quote is written whole in double
// quotes, with a double quote inside it doubled: "db.my table"/"p 1". The
// quotes only delimit: wildcards keep their meaning inside them, and a
// backslash is the pattern's own escape.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inspection/table_filter.h"
#include "report/finding_kinds.h"
#include "report/findings.h"

// The longest an acknowledgement may hold: until at most this many days
// after the run's date.
inline constexpr int kLongestAcknowledgementDays = 366;

// Where an acknowledgement applies.
struct AcknowledgedPlace {
  // backend:ID; otherwise DATABASE.TABLE with its optional partition.
  bool backend = false;
  // The pattern as written, without its quotes: "database.table" or the
  // backend's id.
  std::string pattern;
  // The partition's pattern, when one is given.
  std::optional<std::string> partition;
};

struct Acknowledgement {
  FindingKind kind = FindingKind::skewed;
  AcknowledgedPlace place;
  // The last day (UTC) the acknowledgement holds.
  std::chrono::year_month_day until{};
  std::string reason;
  // The line as written in the configuration, for messages about it.
  std::string line;

  // The patterns of `place`, read once.
  NamePattern place_pattern{""};
  std::optional<NamePattern> partition_pattern;
};

// Every "KIND SEVERITY" line of `value`, in order; a kind given twice
// keeps its last line. Throws ConfigError beginning with `where` (the file,
// section and key) and naming the line for an unknown kind or severity.
std::vector<std::pair<FindingKind, Severity>> parse_severity_lines(std::string_view value,
                                                                   const std::string& where);

// Every acknowledgement line of `value`, in order. `today` is the run's date
// (UTC): an `until` more than kLongestAcknowledgementDays after it is
// refused; one already past is kept (its expiry is reported when the
// findings are judged). Throws ConfigError beginning with `where` and naming
// the line.
std::vector<Acknowledgement> parse_acknowledgement_lines(std::string_view value,
                                                         const std::string& where,
                                                         std::chrono::sys_days today);

// The acknowledgement's kind is the finding's, and its place covers the
// finding's. Whether it still holds is a matter of its date alone.
bool matches(const Acknowledgement& acknowledgement, const Finding& finding);

// Whether the acknowledgement holds on `day` (it does through its `until`).
bool holds_on(const Acknowledgement& acknowledgement, std::chrono::sys_days day);

// The acknowledgement's place as written, without quotes: "sales.orders",
// "sales.orders/p1", "backend:10001".
std::string place_text(const Acknowledgement& acknowledgement);

// Its last day: "2026-01-31".
std::string until_text(const Acknowledgement& acknowledgement);

// The diagnostics of an acknowledgement past its date ("... ended ..., its
// findings count again") and of one that holds and covers no finding ("...
// matches no finding").
std::string acknowledgement_expired_text(const Acknowledgement& acknowledgement);
std::string acknowledgement_unmatched_text(const Acknowledgement& acknowledgement);
