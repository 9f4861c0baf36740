#pragma once
// The report formats by name in the code; each has its row in formats.h.

enum class ReportFormat { table, json, prometheus, html };

// The format of a run that names none.
constexpr ReportFormat kDefaultFormat = ReportFormat::table;
