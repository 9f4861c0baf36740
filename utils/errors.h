#pragma once
// Failure kinds of a run. The run function maps each kind to its exit status
// in one place; nothing below it ends the process.

#include <stdexcept>
#include <string>

#include "utils/text.h"

// Ends the run: its message goes to standard error and the exit status is 1.
// Configuration, connection and catalog failures, and a table that cannot be
// measured in the second pass, are of this kind.
// Messages quote names and texts from the frontend, which may hold control
// characters or NUL: they are kept in printable form (see printable_line), so
// that what() is the whole message and safe for a terminal.
class RunError : public std::runtime_error {
 public:
  explicit RunError(const std::string& message) : std::runtime_error(printable_line(message)) {}
};

class ConfigError : public RunError {
 public:
  using RunError::RunError;
};

class ConnectError : public RunError {
 public:
  using RunError::RunError;
};

class CatalogError : public RunError {
 public:
  using RunError::RunError;
};

// The run's time limit (--max-time) passed; the statements in flight were
// abandoned without a failure line.
class TimeLimitReached : public RunError {
 public:
  using RunError::RunError;
};

// One table's definition or tablets could not be read. The first pass prints
// a red line and goes on; the second pass turns it into a RunError.
class TableMeasureError : public std::runtime_error {
 public:
  explicit TableMeasureError(const std::string& message)
      : std::runtime_error(printable_line(message)) {}
};

// One of a table's statements got no answer within --timeout. The table is
// not measured in either pass, and the pass logs in again before it goes on
// (see HealthPass); the statement's own line was printed by the connection.
class StatementTimedOut : public TableMeasureError {
 public:
  using TableMeasureError::TableMeasureError;
};

// The run ends with status 1 after its reason was already printed on standard
// output (an unreadable partition listing); nothing goes to standard error.
// Deliberately not a RunError, so that no per-table guard catches it.
class RunAborted : public std::exception {
 public:
  const char* what() const noexcept override { return "run aborted"; }
};
