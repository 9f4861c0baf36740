#pragma once
// Statements answered in-process, for testing the inspection parts without a
// frontend: each statement text gets a fixed answer (columns and rows, or a
// failure after some rows), and every statement received is kept.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/statements.h"

using Cells = std::vector<std::optional<std::string>>;

class FakeStatements : public Statements {
 public:
  // The answer to `sql`: these columns and rows.
  void answer(const std::string& sql, std::vector<std::string> columns, std::vector<Cells> rows) {
    answers_[sql] = Answer{std::move(columns), std::move(rows), std::nullopt};
  }
  // `sql` fails after handing over `rows` (none by default).
  void fail(const std::string& sql, StatementStatus failure, std::vector<std::string> columns = {},
            std::vector<Cells> rows = {}) {
    failure.failed = true;
    answers_[sql] = Answer{std::move(columns), std::move(rows), std::move(failure)};
  }

  StatementStatus stream(std::string_view sql, RowReader& reader) override {
    received_.emplace_back(sql);
    const auto found = answers_.find(std::string(sql));
    if (found == answers_.end()) {
      ADD_FAILURE() << "unexpected statement: " << sql;
      return StatementStatus{true, 1064, false, false, "unexpected statement"};
    }
    const Answer& answer = found->second;
    std::vector<Field> fields;
    for (const std::string& name : answer.columns) fields.push_back(Field{name});
    reader.columns(fields);
    const Rows rows = Rows::from_values(answer.rows);
    for (Row row : rows) reader.row(row);
    if (answer.failure) {
      if (answer.failure->connection_lost) lost_ = true;
      return *answer.failure;
    }
    return StatementStatus{false, 0, lost_, false, {}};
  }

  QueryResult query(std::string_view sql) override {
    struct Collector : RowReader {
      QueryResult result;
      void columns(const std::vector<Field>& fields) override { result.fields = fields; }
      void row(const Row& row) override { result.data.add_row(row); }
    } collector;
    collector.result.status = stream(sql, collector);
    if (collector.result.status.failed) return QueryResult{{}, {}, collector.result.status};
    return std::move(collector.result);
  }

  // The statements received since the last call, in order.
  std::vector<std::string> take_received() { return std::exchange(received_, {}); }

 private:
  struct Answer {
    std::vector<std::string> columns;
    std::vector<Cells> rows;
    std::optional<StatementStatus> failure;
  };
  std::map<std::string, Answer> answers_;
  std::vector<std::string> received_;
  bool lost_ = false;
};

// A failure as the connection reports it.
inline StatementStatus failure(unsigned int error, const std::string& description,
                               bool connection_lost = false) {
  return StatementStatus{true, error, connection_lost, false, description};
}
