/*
 * Maps the enumerators for problems, severities and run statuses to the fixed words the formats
 * print, and builds the display text for backends and labels. The functions keep no state; the
 * return after each switch serves a value outside the enumerators.
 */
#include "report/vocabulary.h"

#include <algorithm>

#include "report/facts.h"

std::string_view problem_kind_name(Problem::Kind kind) {
  switch (kind) {
    case Problem::Kind::database_not_found:
      return "database_not_found";
    case Problem::Kind::table_unreadable:
      return "table_unreadable";
    case Problem::Kind::statement_failed:
      return "statement_failed";
    case Problem::Kind::history_unusable:
      return "history_unusable";
    case Problem::Kind::backend_listed_twice:
      return "backend_listed_twice";
  }
  return "statement_failed";
}

std::string_view severity_name(Severity severity) {
  switch (severity) {
    case Severity::critical:
      return "critical";
    case Severity::advice:
      return "advice";
    case Severity::warning:
      break;
  }
  return "warning";
}

// Searches through severity_name, so both directions share one spelling. The match is exact, and a
// new severity must join this list to be found.
std::optional<Severity> severity_named(std::string_view name) {
  for (const Severity severity : {Severity::critical, Severity::warning, Severity::advice}) {
    if (severity_name(severity) == name) return severity;
  }
  return std::nullopt;
}

std::string_view run_status_name(RunStatus status) {
  switch (status) {
    case RunStatus::complete:
      return "complete";
    case RunStatus::partial:
      return "partial";
    case RunStatus::failed:
      return "failed";
  }
  return "failed";
}

std::string backend_display_name(std::string_view id, const std::optional<std::string>& host) {
  // An empty host counts as unknown, otherwise id 10003 would show as " (10003)" instead of
  // "10003".
  if (!host || host->empty()) return std::string(id);
  return *host + " (" + std::string(id) + ")";
}

std::string spaced(std::string_view name) {
  std::string label(name);
  std::replace(label.begin(), label.end(), '_', ' ');
  return label;
}
