#include "healthy_report/option_engine.h"

#include <algorithm>
#include <climits>

namespace {

struct UsageFailure {
  std::string message;
};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A dash followed by digits, or by digits (maybe none), a point and digits.
// One pass over the text: arguments may be as long as the system allows.
bool is_negative_number(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return false;
  const std::string_view rest = arg.substr(1);
  const size_t point = rest.find('.');
  const std::string_view whole = rest.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : rest.substr(point + 1);
  if (point != std::string_view::npos && fraction.empty()) return false;
  if (point == std::string_view::npos && whole.empty()) return false;
  return std::all_of(whole.begin(), whole.end(), is_ascii_digit) &&
         std::all_of(fraction.begin(), fraction.end(), is_ascii_digit);
}

// Of several options a prefix matches, the one of the oldest generation
// among them; all of them when that does not single one out.
std::vector<const OptionSpec*> keeping_abbreviations(
    const std::vector<const OptionSpec*>& matches) {
  int oldest = INT_MAX;
  for (const OptionSpec* option : matches) oldest = std::min(oldest, option->era);
  std::vector<const OptionSpec*> kept;
  for (const OptionSpec* option : matches) {
    if (option->era == oldest) kept.push_back(option);
  }
  return kept.size() == 1 ? kept : matches;
}

std::string value_form(const OptionSpec& option) {
  switch (option.arity) {
    case Arity::flag:
      return "";
    case Arity::required:
      return " " + option.metavar;
    case Arity::optional:
      return " [" + option.metavar + "]";
  }
  return "";
}

// Width of a help column: code points, which is what the terminal shows for
// the ASCII option names and metavars.
size_t code_points(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

// One argument, classified before any value is read.
struct OptionEngine::Classified {
  // `positional` is "--" or an argument after it: no option takes it as a value.
  enum class Kind { value, positional, option, unknown_option } kind = Kind::value;
  const OptionSpec* option = nullptr;
  std::string option_string;                  // the name as matched, e.g. "--replica" or "-h"
  std::optional<std::string> explicit_value;  // text after '=' (or glued to "-h")
  bool glued = false;                         // the text was glued, not attached with '='

  // A one-dash flag may carry more copies of itself ("-hh"); anything else
  // glued to it is refused.
  bool is_repeated_short_flag() const {
    if (!glued || !explicit_value) return false;
    const std::string& rest = *explicit_value;
    return !rest.empty() &&
           std::all_of(rest.begin(), rest.end(), [&](char c) { return c == option_string[1]; });
  }
};

std::string quoted_value(std::string_view text) {
  // Single quotes unless the text holds one and no double quote.
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  for (char c : text) {
    if (c == '\\' || c == quote) out += '\\';
    out += c;
  }
  out += quote;
  return out;
}

OptionEngine::OptionEngine(std::vector<OptionSpec> specs, ProgramText program)
    : specs_(std::move(specs)), program_(std::move(program)) {}

const OptionSpec* OptionEngine::find_exact(std::string_view name) const {
  for (const OptionSpec& option : specs_) {
    if (option.long_name == name || (!option.short_name.empty() && option.short_name == name))
      return &option;
  }
  return nullptr;
}

// The options a long option's name or prefix names, as the parser reads it:
// one, none, or several when the prefix is ambiguous.
std::vector<const OptionSpec*> OptionEngine::long_options_named(const std::string& name) const {
  std::vector<const OptionSpec*> matches;
  for (const OptionSpec& option : specs_) {
    if (option.long_name == name) return {&option};
    if (option.long_name.compare(0, name.size(), name) == 0) matches.push_back(&option);
  }
  return matches.size() > 1 ? keeping_abbreviations(matches) : matches;
}

OptionEngine::Classified OptionEngine::classify(const std::string& arg) const {
  Classified result;
  result.option_string = arg;
  // An empty text, a lone dash and anything not starting with a dash are values.
  if (arg.size() < 2 || arg[0] != '-') return result;
  if (const OptionSpec* option = find_exact(arg)) {
    result.kind = Classified::Kind::option;
    result.option = option;
    return result;
  }
  const size_t equals = arg.find('=');
  const std::string name = arg.substr(0, equals);
  std::optional<std::string> attached;
  if (equals != std::string::npos) attached = arg.substr(equals + 1);
  if (equals != std::string::npos) {
    if (const OptionSpec* option = find_exact(name)) {
      result.kind = Classified::Kind::option;
      result.option = option;
      result.option_string = name;
      result.explicit_value = attached;
      return result;
    }
  }
  if (arg[1] == '-') {
    // Long options: a unique prefix names the option.
    const std::vector<const OptionSpec*> matches = long_options_named(name);
    if (matches.size() > 1) {
      std::string names;
      for (const OptionSpec* option : matches)
        names += (names.empty() ? "" : ", ") + option->long_name;
      throw UsageFailure{"ambiguous option: " + arg + " could match " + names};
    }
    if (matches.size() == 1) {
      result.kind = Classified::Kind::option;
      result.option = matches[0];
      result.option_string = matches[0]->long_name;
      result.explicit_value = attached;
      return result;
    }
  } else {
    // A one-dash option with text glued to it, as in "-hx".
    for (const OptionSpec& option : specs_) {
      if (!option.short_name.empty() &&
          arg.compare(0, option.short_name.size(), option.short_name) == 0) {
        result.kind = Classified::Kind::option;
        result.option = &option;
        result.option_string = option.short_name;
        result.explicit_value = arg.substr(option.short_name.size());
        result.glued = true;
        return result;
      }
    }
  }
  if (is_negative_number(arg)) return result;
  result.kind = Classified::Kind::unknown_option;
  return result;
}

std::string OptionEngine::display_name(const OptionSpec& option) const {
  return option.short_name.empty() ? option.long_name : option.short_name + "/" + option.long_name;
}

void OptionEngine::parse_items(const std::vector<std::string>& args, const StoreValue& store,
                               ParseResult& result) const {
  // Classify every argument first: an ambiguous abbreviation is reported
  // before anything else. "--" ends the options; it and everything after
  // it are positionals, which no option takes as its value.
  std::vector<Classified> items;
  bool terminated = false;
  for (const std::string& arg : args) {
    Classified item;
    if (!terminated && arg == "--") terminated = true;
    if (terminated) {
      item.kind = Classified::Kind::positional;
      item.option_string = arg;
    } else {
      item = classify(arg);
    }
    items.push_back(std::move(item));
  }

  const auto argument_error = [&](const OptionSpec& option, const std::string& problem) {
    return UsageFailure{"argument " + display_name(option) + ": " + problem};
  };
  std::vector<std::string> unrecognized;
  for (size_t i = 0; i < items.size(); ++i) {
    const Classified& item = items[i];
    if (item.kind != Classified::Kind::option) {
      unrecognized.push_back(item.option_string);
      continue;
    }
    const OptionSpec& option = *item.option;
    const size_t index = static_cast<size_t>(&option - specs_.data());
    if (option.arity == Arity::flag) {
      if (item.explicit_value && !item.is_repeated_short_flag()) {
        throw argument_error(option,
                             "ignored explicit argument " + quoted_value(*item.explicit_value));
      }
      if (option.ends_parse == ParseOutcome::run) {
        store(index, std::nullopt);
        continue;
      }
      result.outcome = option.ends_parse;
      result.message = result.outcome == ParseOutcome::help
                           ? help_text()
                           : program_.name + " " + program_.version + "\n";
      return;
    }
    std::optional<std::string> value = item.explicit_value;
    if (!value && i + 1 < items.size() && items[i + 1].kind == Classified::Kind::value) {
      value = items[++i].option_string;
    }
    if (!value && option.arity == Arity::required) {
      throw argument_error(option, "expected one argument");
    }
    if (auto problem = store(index, value)) throw argument_error(option, *problem);
  }
  if (!unrecognized.empty()) {
    std::string joined;
    for (const std::string& arg : unrecognized) joined += (joined.empty() ? "" : " ") + arg;
    throw UsageFailure{"unrecognized arguments: " + joined};
  }
}

ParseResult OptionEngine::parse(const std::vector<std::string>& args,
                                const StoreValue& store) const {
  ParseResult result;
  try {
    parse_items(args, store, result);
  } catch (const UsageFailure& failure) {
    return usage_error(failure.message);
  }
  return result;
}

ParseResult OptionEngine::usage_error(const std::string& error) const {
  ParseResult result;
  result.outcome = ParseOutcome::usage_error;
  result.error = error;
  result.message = usage_line() + program_.name + ": error: " + error + "\n";
  return result;
}

std::string OptionEngine::usage_line() const {
  std::string line = "usage: " + program_.name;
  for (const OptionSpec& option : specs_) {
    line += " [" + (option.short_name.empty() ? option.long_name : option.short_name) +
            value_form(option) + "]";
  }
  return line + "\n";
}

std::string OptionEngine::help_text() const {
  std::vector<std::string> invocations;
  size_t widest = 0;
  for (const OptionSpec& option : specs_) {
    std::string invocation = option.short_name.empty()
                                 ? option.long_name + value_form(option)
                                 : option.short_name + ", " + option.long_name + value_form(option);
    widest = std::max(widest, code_points(invocation));
    invocations.push_back(std::move(invocation));
  }
  // Help texts start two columns after the widest invocation, at most at column 24.
  const size_t help_column = std::min<size_t>(widest + 4, 24);
  std::string text = usage_line() + "\n" + program_.description + "\n\noptions:\n";
  for (size_t i = 0; i < invocations.size(); ++i) {
    std::string line = "  " + invocations[i];
    if (code_points(line) + 2 <= help_column) {
      line += std::string(help_column - code_points(line), ' ');
    } else {
      // Appended in two steps: GCC 12 warns falsely (-Wrestrict) of
      // "\n" + std::string at -O3.
      line += '\n';
      line.append(help_column, ' ');
    }
    text += line + specs_[i].help + "\n";
  }
  return text;
}

std::vector<std::string> OptionEngine::option_names() const {
  std::vector<std::string> names;
  for (const OptionSpec& option : specs_) {
    if (!option.short_name.empty()) names.push_back(option.short_name);
    names.push_back(option.long_name);
  }
  return names;
}

std::optional<std::string> OptionEngine::long_option_named(const std::string& prefix) const {
  if (prefix.rfind("--", 0) != 0 || prefix.size() < 3) return std::nullopt;
  const std::vector<const OptionSpec*> matches = long_options_named(prefix);
  if (matches.size() != 1) return std::nullopt;
  return matches[0]->long_name;
}

bool OptionEngine::mentions(const std::vector<std::string>& args,
                            std::string_view long_name) const {
  for (const std::string& arg : args) {
    if (arg == "--") break;
    try {
      const Classified item = classify(arg);
      if (item.kind == Classified::Kind::option && item.option->long_name == long_name) return true;
    } catch (const UsageFailure&) {
      // An ambiguous abbreviation names no option.
    }
  }
  return false;
}
