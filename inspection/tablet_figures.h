#pragma once
// The spread figures of one table, accumulated row by row while its tablet
// listing is read, so that no second walk over the rows is needed.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inspection/records.h"

// Tablet sizes in bytes, in listing order. A deque grows in fixed blocks and
// never copies what it holds, so a listing of millions of rows costs 8 bytes
// a row and no more at any moment.
using TabletSizes = std::deque<double>;

// Order of backend ids: they are numbers in practice, so 9 comes before 10;
// ids that are not whole numbers follow, in byte order.
bool backend_id_less(std::string_view a, std::string_view b);

class TabletFiguresBuilder {
 public:
  // `lists_backends`: the listing has a BackendId column; `lists_states`:
  // it has a State column.
  explicit TabletFiguresBuilder(bool lists_backends = false, bool lists_states = false)
      : backends_known_(lists_backends), states_known_(lists_states) {}

  // One row: its size in bytes and its BackendId (std::nullopt when null).
  void add(double bytes, std::optional<std::string_view> backend = std::nullopt);
  // One row's State, where the listing has that column.
  void note_state(std::string_view state);

  // The sizes added so far, in listing order.
  const TabletSizes& sizes() const { return sizes_; }

  // The figures of the rows added so far. `replica_counts` is the table's
  // tablet replica count: with exactly one replica the spread is 0. The
  // bytes per backend and the size profile are handed over only where
  // `kept` asks for them; the backend balance is worked out either way.
  TabletFigures finish(int64_t replica_counts, const KeptDetail& kept = {}) &&;

 private:
  // Kept in listing order for the mean and spread (summed in that order, as
  // the framed table's figures are), then sorted for the profile.
  TabletSizes sizes_;
  std::map<std::string, double, std::less<>> backend_bytes_;
  bool backends_known_;
  bool states_known_;
  int64_t not_normal_ = 0;
  std::vector<std::string> states_not_normal_;
};
