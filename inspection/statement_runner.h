#pragma once
// StatementRunner: the statements of one connection as the inspection layer
// runs them. The connection prints a failed statement's line; this records
// that failure as a problem and notes when the connection was lost.

#include <string>
#include <string_view>

#include "inspection/console.h"
#include "inspection/listings.h"
#include "utils/statements.h"

class StatementRunner {
 public:
  StatementRunner(Statements& statements, Console& console)
      : statements_(statements), console_(console) {}

  // What a statement is about, for the problem a failure of it becomes.
  struct Subject {
    std::string_view database;
    std::string_view table;
    bool catalog = false;
  };

  // Runs a catalog statement, collecting its result.
  QueryResult query(const std::string& sql, Subject subject) {
    QueryResult result = statements_.query(sql);
    note(result.status, subject);
    return result;
  }
  // Streams one listing into `reader` (see read_listing). A table's
  // statement that timed out throws StatementTimedOut once its failure is
  // recorded: the table cannot be measured, and the pass decides what comes
  // next.
  template <class Reader>
  void read(const std::string& sql, Reader& reader, Subject subject) {
    note(read_listing(statements_, sql, reader), subject);
  }

  // True once a statement failed because the connection was lost; every
  // later statement on it fails too.
  bool connection_lost() const { return connection_lost_; }
  // The connection logged in again after it was lost.
  void logged_in_again() { connection_lost_ = false; }

 private:
  void note(const StatementStatus& status, Subject subject);

  Statements& statements_;
  Console& console_;
  bool connection_lost_ = false;
};
