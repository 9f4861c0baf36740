#pragma once
// The definition test of a table: does its definition text declare the
// requested replication number?

#include <cstdint>
#include <optional>
#include <string_view>

// True when `definition` holds `"replication_num" = "N"` (N the replica in
// plain decimal, or None when absent), letter case aside. Only ASCII letters
// are folded: the searched text is ASCII, and no other character folds onto
// one of its letters in a way that could complete a match.
bool declares_replication(std::string_view definition, std::optional<int64_t> replica);
