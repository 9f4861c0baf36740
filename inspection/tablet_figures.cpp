/*
 * Gathers a table's tablet sizes, bytes per backend and unusual states one row at a time, then
 * works the spread figures out of them in a single closing step. Rows go in through add and
 * note_state, and finish is called on an rvalue because it moves out and reorders what was
 * gathered, which leaves the builder spent. Inside finish the mean and deviation must come before
 * the sizes are sorted, since they are summed in listing order.
 */
#include "inspection/tablet_figures.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "inspection/stats.h"
#include "utils/whole_number.h"

namespace {

bool backend_order(const std::pair<std::string, double>& a,
                   const std::pair<std::string, double>& b) {
  return backend_id_less(a.first, b.first);
}

// Largest value over the mean of the values; absent when that is undefined.
std::optional<double> max_to_mean(double largest, double mean) {
  if (!std::isfinite(mean) || mean <= 0 || !std::isfinite(largest)) return std::nullopt;
  return largest / mean;
}

// Evenly spaced ranks of the sorted sizes, the smallest and largest included.
std::vector<double> thinned(const TabletSizes& sorted) {
  // With 5 points over 9 sizes the step is 8 / 4 = 2, giving ranks 0, 2, 4, 6 and 8; rounding
  // picks the nearest rank when the step is fractional.
  if (sorted.size() <= kSizeProfilePoints) return std::vector<double>(sorted.begin(), sorted.end());
  std::vector<double> profile;
  profile.reserve(kSizeProfilePoints);
  const double step =
      static_cast<double>(sorted.size() - 1) / static_cast<double>(kSizeProfilePoints - 1);
  for (size_t i = 0; i < kSizeProfilePoints; ++i) {
    profile.push_back(sorted[static_cast<size_t>(std::llround(step * static_cast<double>(i)))]);
  }
  return profile;
}

// "NORMAL", letter case aside; compared in place, once per tablet row.
bool is_normal_state(std::string_view state) {
  constexpr std::string_view kNormal = "normal";
  return state.size() == kNormal.size() &&
         std::equal(state.begin(), state.end(), kNormal.begin(), [](char c, char lower) {
           return (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == lower;
         });
}

}  // namespace

bool backend_id_less(std::string_view a, std::string_view b) {
  const auto x = parse_whole_number(a);
  const auto y = parse_whole_number(b);
  // Different spellings of one number fall back on byte order, so two distinct ids never tie.
  if (x && y) return *x != *y ? *x < *y : a < b;
  if (x || y) return x.has_value();
  return a < b;
}

void TabletFiguresBuilder::add(double bytes, std::optional<std::string_view> backend) {
  // Stored before the backend checks, so a row without a node still counts towards the size
  // figures.
  sizes_.push_back(bytes);
  if (!backends_known_) return;
  if (!backend) {
    // One row without a node makes the node figures meaningless.
    backends_known_ = false;
    backend_bytes_.clear();
    return;
  }
  // The map's transparent comparator looks up by view, so a string is built only for a backend's
  // first row.
  auto found = backend_bytes_.find(*backend);
  if (found == backend_bytes_.end())
    found = backend_bytes_.emplace(std::string(*backend), 0.0).first;
  found->second += bytes;
}

void TabletFiguresBuilder::note_state(std::string_view state) {
  if (is_normal_state(state)) return;
  ++not_normal_;
  // The count above goes on past this limit; only the list of distinct spellings is capped.
  if (states_not_normal_.size() < kStatesKept &&
      std::find(states_not_normal_.begin(), states_not_normal_.end(), state) ==
          states_not_normal_.end())
    states_not_normal_.emplace_back(state);
}

TabletFigures TabletFiguresBuilder::finish(int64_t replica_counts, const KeptDetail& kept) && {
  TabletFigures figures;
  if (states_known_) {
    figures.replicas_not_normal = not_normal_;
    figures.states_not_normal = std::move(states_not_normal_);
  }
  figures.tablet_count = static_cast<int64_t>(sizes_.size());
  figures.mean_bytes = stats::mean(sizes_);
  figures.stddev_bytes = replica_counts == 1 ? 0.0 : stats::sample_stddev(sizes_);
  const double mean = figures.mean_bytes;
  if (std::isfinite(mean) && mean != 0 && !std::isnan(figures.stddev_bytes)) {
    figures.cv = figures.stddev_bytes == 0 ? 0.0 : figures.stddev_bytes / mean;
  }
  // An empty listing has no largest element to dereference.
  if (!sizes_.empty())
    figures.max_to_mean = max_to_mean(*std::max_element(sizes_.begin(), sizes_.end()), mean);

  if (backends_known_ && !backend_bytes_.empty()) {
    std::vector<std::pair<std::string, double>> backend_bytes(backend_bytes_.begin(),
                                                              backend_bytes_.end());
    // Summed in backend order, so that the balance is the same to the last bit.
    std::sort(backend_bytes.begin(), backend_bytes.end(), backend_order);
    double total = 0;
    double largest = 0;
    for (const auto& [backend, bytes] : backend_bytes) {
      total += bytes;
      largest = std::max(largest, bytes);
    }
    // Backends holding 300, 100 and 200 bytes have a mean of 200, so the balance is 1.5. A backend
    // with no listed tablet is not in the map and does not lower the mean.
    figures.backend_max_to_mean =
        max_to_mean(largest, total / static_cast<double>(backend_bytes.size()));
    if (kept.backend_bytes) {
      for (const auto& [backend, bytes] : backend_bytes)
        figures.backend_bytes.push_back(backend, bytes);
      figures.backend_bytes.shrink_to_fit();
    }
  }

  if (kept.size_profile) {
    // Sorting in place loses the listing order, so nothing that depends on it may follow.
    std::sort(sizes_.begin(), sizes_.end());
    figures.size_profile = thinned(sizes_);
  }
  return figures;
}
