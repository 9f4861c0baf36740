#pragma once
// The cluster description (see CLUSTER_FORMAT.md) turned into ready answers:
// a table from exact statement text to what the frontend replies.

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace frontend {

class RowEncoder;

// One reply to a statement. Result sets produce their rows on demand, so a
// large listing is generated while it is written instead of being held.
struct Answer {
  enum class Kind { ResultSet, Error, Ok, Drop };
  Kind kind = Kind::Ok;

  // Kind::ResultSet
  std::vector<std::string> columns;
  std::function<void(RowEncoder&)> rows;

  // Kind::Error
  uint16_t error_code = 0;
  std::string sqlstate;
  std::string message;
};

using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

// An answer whose rows are all known in advance.
std::shared_ptr<const Answer> make_table_answer(std::vector<std::string> columns,
                                                std::vector<Row> rows);
std::shared_ptr<const Answer> make_error_answer(uint16_t code, std::string sqlstate,
                                                std::string message);

// An entry of `overrides`: a replacement answer, an extra delay, or both,
// and the faults that stage a misbehaving frontend.
struct Override {
  std::shared_ptr<const Answer> answer;  // null: the cluster's own answer
  int delay_ms = 0;
  // Never answers: holds the connection until the client leaves.
  bool stall = false;
  // Closes the connection right after the answer.
  bool close_after = false;
  // Sends the rows of a result one at a time with this pause before each.
  int row_delay_ms = 0;
  // With a drop or error answer: the cluster's own result set is sent first,
  // cut after this many rows, and the drop or error follows it.
  std::optional<size_t> after_rows;
  // Applies to the first `times` statements with this text (over all
  // connections), then the cluster answers as usual; always when absent.
  std::optional<int> times;
  std::shared_ptr<std::atomic<int>> used = std::make_shared<std::atomic<int>>(0);

  // Counts one use; false once the override is used up.
  bool take() const { return !times || used->fetch_add(1) < *times; }
};

// Thrown for a description file that cannot be used; the text says where.
class DescriptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Column sets of the listings, in the order the frontend sends them.
const std::vector<std::string>& database_listing_columns();
const std::vector<std::string>& table_listing_columns();
const std::vector<std::string>& partition_listing_columns();
const std::vector<std::string>& tablet_listing_columns();
const std::vector<std::string>& backend_listing_columns();

// The part after the first colon up to the next one, or the whole name.
std::string database_key(std::string_view listed_name);
// `db`.`table` with backticks inside the names doubled.
std::string qualified_name(std::string_view db, std::string_view table);

class Cluster {
 public:
  // Throws DescriptionError.
  static Cluster from_json(const nlohmann::json& description);
  static Cluster from_file(const std::string& path);

  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  int latency_ms() const { return latency_ms_; }
  // The mechanism the frontend switches every login to; empty: none.
  const std::string& auth_switch() const { return auth_switch_; }
  // Clients logged in at once; a login beyond is refused. 0: no limit.
  int max_connections() const { return max_connections_; }
  // Clients greeted at once; a client connected beyond gets no greeting and
  // is held until it leaves. 0: no limit.
  int max_greeted() const { return max_greeted_; }
  // Logins accepted over the frontend's life; later ones are refused. 0: no
  // limit.
  int max_logins() const { return max_logins_; }
  // Every login request (and request for TLS) is recorded in the statement log.
  bool log_logins() const { return log_logins_; }

  // The cluster's own answer to a statement, or null. A text is looked up
  // as it is and then with its trailing semicolon added or removed, because
  // command-line clients strip the semicolon they use as a delimiter.
  std::shared_ptr<const Answer> model_answer(const std::string& sql) const;
  // The override for a statement (looked up the same way), or null.
  const Override* find_override(const std::string& sql) const;

 private:
  std::string user_ = "root";
  std::string password_;
  int latency_ms_ = 0;
  std::string auth_switch_;
  int max_connections_ = 0;
  int max_greeted_ = 0;
  int max_logins_ = 0;
  bool log_logins_ = false;
  std::unordered_map<std::string, std::shared_ptr<const Answer>> answers_;
  std::unordered_map<std::string, Override> overrides_;
};

}  // namespace frontend
