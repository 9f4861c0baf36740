#include "inspection/statement_runner.h"

#include <utility>

#include "utils/errors.h"

void StatementRunner::note(const StatementStatus& status, Subject subject) {
  if (status.connection_lost) connection_lost_ = true;
  if (!status.failed) return;
  // A table's statement that timed out costs that table alone: the pass
  // logs in again, so the run did not lose the frontend by it.
  const bool table_timed_out = status.timed_out && !subject.catalog;
  Problem problem{Problem::Kind::statement_failed, std::string(subject.database),
                  std::string(subject.table), status.description};
  problem.connection_lost = status.connection_lost && !table_timed_out;
  problem.catalog_statement = subject.catalog;
  console_.record(std::move(problem));
  if (table_timed_out) throw StatementTimedOut(status.description);
}
