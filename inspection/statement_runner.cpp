#include "inspection/statement_runner.h"

#include <utility>

void StatementRunner::note(const StatementStatus& status, Subject subject) {
  if (status.connection_lost) connection_lost_ = true;
  if (!status.failed) return;
  Problem problem{Problem::Kind::statement_failed, std::string(subject.database),
                  std::string(subject.table), status.description};
  problem.connection_lost = status.connection_lost;
  problem.catalog_statement = subject.catalog;
  console_.record(std::move(problem));
}
