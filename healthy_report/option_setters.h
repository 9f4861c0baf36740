#pragma once
// The setters an option table's rows store their values with: each reads
// the option's text, refuses it with the message the command line shows, or
// stores it into a place of the target. A place is a member pointer
// (&RunOptions::config) or a path of them (at(&RunOptions::thresholds,
// &CheckThresholds::skew_warn)).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "healthy_report/option_engine.h"
#include "utils/whole_number.h"

// A place inside a member of the target: at(&A::b, &B::c) is target.b.c.
template <typename... Members>
constexpr auto at(Members... members) {
  return [=](auto& target) -> auto& { return (target.*....*members); };
}

namespace option_values {

// The range a whole number must fall in; no highest: "or more".
struct Bounds {
  int64_t lowest = 0;
  std::optional<int64_t> highest;
  // What the number counts, named in the refusal ("seconds"); may be empty.
  std::string_view unit;
};

// Each reader gives the value, or std::nullopt with `refusal` set.
std::optional<int64_t> whole_number(std::string_view text, const Bounds& bounds,
                                    std::string& refusal);
// A decimal number, finite, of `lowest` or more.
std::optional<double> ratio(std::string_view text, int lowest, std::string& refusal);
// A size such as "1GB" or "500 MB" in bytes, read whole (see
// whole_size_in_bytes), of 0 or more (above 0 when `above_zero`).
std::optional<double> size(std::string_view text, bool above_zero, std::string& refusal);
// Any text but the empty one.
bool file_name(std::string_view text, std::string& refusal);

// "'a', 'b', 'c'" for the choices of an option.
std::string choice_list(const std::vector<std::string>& names);

template <typename Place, typename Target>
decltype(auto) field(Place place, Target& target) {
  return std::invoke(place, target);
}

template <typename Field>
void assign_number(Field& field, int64_t number) {
  if constexpr (std::is_same_v<Field, int>) {
    // Bounds keep the number within int wherever the field is an int.
    field = static_cast<int>(number);
  } else {
    field = number;
  }
}

}  // namespace option_values

using SetterResult = std::optional<std::string>;
using OptionValue = std::optional<std::string>;

// A flag: sets its place to true.
template <typename Place>
auto flag_setter(Place place) {
  return [place](auto& target, const OptionValue&) -> SetterResult {
    option_values::field(place, target) = true;
    return std::nullopt;
  };
}

// The text as given; an optional value not given leaves it absent.
template <typename Place>
auto text_setter(Place place) {
  return [place](auto& target, const OptionValue& value) -> SetterResult {
    option_values::field(place, target) = value;
    return std::nullopt;
  };
}

// A value of a repeatable option, added to the list.
template <typename Place>
auto list_adder(Place place) {
  return [place](auto& target, const OptionValue& value) -> SetterResult {
    option_values::field(place, target).push_back(*value);
    return std::nullopt;
  };
}

// A truth value by emptiness: any non-empty text is true, an empty or
// missing one false.
template <typename Place>
auto non_empty_setter(Place place) {
  return [place](auto& target, const OptionValue& value) -> SetterResult {
    option_values::field(place, target) = value && !value->empty();
    return std::nullopt;
  };
}

// Any whole number; an optional value not given leaves it absent.
template <typename Place>
auto whole_number_setter(Place place) {
  return [place](auto& target, const OptionValue& value) -> SetterResult {
    if (!value) {
      option_values::field(place, target) = std::nullopt;
      return std::nullopt;
    }
    const auto number = parse_whole_number(*value);
    if (!number) return "invalid whole number: " + quoted_value(*value);
    option_values::field(place, target) = *number;
    return std::nullopt;
  };
}

// A whole number within `bounds`.
template <typename Place>
auto bounded_number_setter(Place place, option_values::Bounds bounds) {
  return [place, bounds](auto& target, const OptionValue& value) -> SetterResult {
    std::string refusal;
    const auto number = option_values::whole_number(*value, bounds, refusal);
    if (!number) return refusal;
    option_values::assign_number(option_values::field(place, target), *number);
    return std::nullopt;
  };
}

// A decimal number of `lowest` or more.
template <typename Place>
auto ratio_setter(Place place, int lowest) {
  return [place, lowest](auto& target, const OptionValue& value) -> SetterResult {
    std::string refusal;
    const auto number = option_values::ratio(*value, lowest, refusal);
    if (!number) return refusal;
    option_values::field(place, target) = *number;
    return std::nullopt;
  };
}

// A size in bytes; `above_zero` refuses 0 where the size divides.
template <typename Place>
auto size_setter(Place place, bool above_zero = false) {
  return [place, above_zero](auto& target, const OptionValue& value) -> SetterResult {
    std::string refusal;
    const auto bytes = option_values::size(*value, above_zero, refusal);
    if (!bytes) return refusal;
    option_values::field(place, target) = *bytes;
    return std::nullopt;
  };
}

// What "-" names for a file option: a file of that name, or the standard
// stream, which leaves the place absent.
enum class Dash { file, standard_stream };

// A file name: any text but the empty one.
template <typename Place>
auto file_name_setter(Place place, Dash dash = Dash::file) {
  return [place, dash](auto& target, const OptionValue& value) -> SetterResult {
    std::string refusal;
    if (!option_values::file_name(*value, refusal)) return refusal;
    if (dash == Dash::standard_stream && *value == "-") {
      option_values::field(place, target).reset();
    } else {
      option_values::field(place, target) = value;
    }
    return std::nullopt;
  };
}

// Any text but the empty one, which is refused with `refusal`.
template <typename Place>
auto non_empty_text_setter(Place place, std::string refusal) {
  return [place, refusal](auto& target, const OptionValue& value) -> SetterResult {
    if (value->empty()) return refusal;
    option_values::field(place, target) = value;
    return std::nullopt;
  };
}

// One of named choices, in the order the refusal lists them.
template <typename Place, typename Choice>
auto choice_setter(Place place, std::vector<std::pair<std::string, Choice>> choices) {
  return [place, choices](auto& target, const OptionValue& value) -> SetterResult {
    std::vector<std::string> names;
    for (const auto& [name, choice] : choices) {
      if (name == *value) {
        option_values::field(place, target) = choice;
        return std::nullopt;
      }
      names.push_back(name);
    }
    return "invalid choice: " + quoted_value(*value) + " (choose from " +
           option_values::choice_list(names) + ")";
  };
}
