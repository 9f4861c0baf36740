#pragma once
// A history held in memory for the model's tests: what a recorded run would
// give the model when it compares the run at hand with it.

#include <optional>
#include <utility>

#include "history/comparison.h"
#include "history/run_record.h"
#include "history/run_source.h"

// HistoryInput::changes comparing with `earlier`.
inline auto changes_since(history::RunRecord earlier) {
  return [earlier = std::move(earlier)](
             const history::RunSource& run,
             const history::ReplicaRules& rules) -> std::optional<history::Changes> {
    history::RecordedRun recorded(earlier);
    return history::compare_runs(recorded, run, rules);
  };
}
