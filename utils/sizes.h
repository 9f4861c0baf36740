#pragma once
// Byte sizes: the binary units the cluster lists sizes in, reading a size
// text ("1.5 GB") and writing one ("1.50 GB"). Every part of the program
// that turns bytes into megabytes or back uses these.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A unit sizes are written in: its name and how many bytes it holds.
struct SizeUnit {
  const char* name;
  double bytes;
};

constexpr SizeUnit kKilobytes{"KB", 1024.0};
constexpr SizeUnit kMegabytes{"MB", 1048576.0};
constexpr SizeUnit kGigabytes{"GB", 1073741824.0};
constexpr SizeUnit kTerabytes{"TB", 1099511627776.0};
constexpr SizeUnit kPetabytes{"PB", 1125899906842624.0};

// A size text from the cluster's listings ("1.5 GB", "0B", "100") to bytes:
// the number before the first of PB, TB, GB, MB, KB found (in that order of
// preference), or before the first "B", times its factor; what follows is
// not read. Throws std::invalid_argument when the text does not read as a
// size.
double size_in_bytes(std::string_view size_text);

// A size the operator wrote ("1GB", "500 MB", "100") to bytes, read whole:
// blanks, a decimal number, blanks, optionally one of B, KB, MB, GB, TB, PB,
// blanks, and nothing else ("1GB5MB" and "1 GB GB" are no sizes). Its value
// is the one size_in_bytes gives the same text. std::nullopt when the text
// is not such a size.
std::optional<double> whole_size_in_bytes(std::string_view text);

// `bytes` in `unit` with two decimals and the unit's name ("1.50 GB"); "nan"
// when the value is not finite.
std::string size_text(double bytes, SizeUnit unit);

// The bucket count that makes a partition of `partition_bytes` come closest
// to tablets of `target_bytes` without exceeding them: rounded up, at least 1,
// and at most 2^62, beyond any count a frontend takes. A size or a target
// that is not a positive number gives 1; the count is always a whole number
// that fits in 64 bits, whatever the figures.
int64_t buckets_for_tablets(double partition_bytes, double target_bytes);
