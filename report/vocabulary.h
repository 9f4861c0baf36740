#pragma once
// The names the machine-readable formats and the HTML page share: kinds of
// problems, severities and run statuses. A name here is part of the formats'
// interface: JSON fields, Prometheus label values and HTML labels all come
// from these functions, as the names of finding kinds come from their rows
// (report/finding_kinds.h) and those of table figures from theirs
// (report/table_figures.h).

#include <optional>
#include <string>
#include <string_view>

#include "inspection/records.h"
#include "report/finding_kinds.h"
#include "report/run_status.h"

// "database_not_found", "table_unreadable", "statement_failed",
// "history_unusable", "backend_listed_twice".
std::string_view problem_kind_name(Problem::Kind kind);

// "warning", "critical".
std::string_view severity_name(Severity severity);

// The severity named "critical", "warning" or "advice"; none for another name.
std::optional<Severity> severity_named(std::string_view name);

// "complete", "partial", "failed".
std::string_view run_status_name(RunStatus status);

// A backend as every format names it: "host (id)" when its host is known
// (and not empty), else the id alone.
std::string backend_display_name(std::string_view id, const std::optional<std::string>& host);

// A name from a format's vocabulary for people: underscores shown as blanks
// ("database not found").
std::string spaced(std::string_view name);
