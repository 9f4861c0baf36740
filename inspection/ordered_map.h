#pragma once
// A map that remembers the order in which keys first arrived.

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

template <typename Value>
class InsertionOrderedMap {
 public:
  using Entry = std::pair<std::string, Value>;

  // Inserts or replaces; a replaced key keeps its first position.
  void assign(const std::string& key, Value value) {
    if (Value* existing = find(key)) {
      *existing = std::move(value);
      return;
    }
    index_.emplace(key, entries_.size());
    entries_.emplace_back(key, std::move(value));
  }

  // The entry for key, created with a default value at the end when missing.
  Value& operator[](const std::string& key) {
    if (Value* existing = find(key)) return *existing;
    index_.emplace(key, entries_.size());
    entries_.emplace_back(key, Value{});
    return entries_.back().second;
  }

  Value* find(const std::string& key) {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  const Value* find(const std::string& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
  }
  bool contains(const std::string& key) const { return index_.count(key) != 0; }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> index_;
};
