#pragma once
// A command-line parser driven by a table of option rows: long options and
// their unique prefixes (an older generation of options keeping the prefixes
// it had), "--name=value", one-dash short options with glued text, values
// that look like negative numbers, flags that end the parse (help, version),
// and the usage line and help text written from the same rows. It knows
// nothing of what the options mean: each row stores its value through its
// own setter, which may refuse it with a message.

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

enum class Arity {
  flag,      // takes no value
  required,  // the value must follow
  optional,  // the value may follow; without one the setter gets std::nullopt
};

// How a parse ends: with values to run on, with a text to print (help or
// version), or refused.
enum class ParseOutcome { run, help, version, usage_error };

// What the engine reads of a row.
struct OptionSpec {
  std::string long_name{};   // "--config"
  std::string short_name{};  // "-h", or empty
  Arity arity = Arity::required;
  std::string metavar{};
  std::string help{};
  // The generation the option came with, oldest lowest: of several options
  // a prefix matches, those of the oldest generation among them keep it.
  int era = 0;
  // A flag that ends the parse with help or version; every other option
  // leaves it at `run` and has its value stored.
  ParseOutcome ends_parse = ParseOutcome::run;
};

// The texts of the program around its options.
struct ProgramText {
  std::string name{};         // "healthy_report": the usage line and error lines
  std::string description{};  // the line under the usage line in the help
  std::string version{};      // what the version flag prints after the name
};

struct ParseResult {
  ParseOutcome outcome = ParseOutcome::run;
  // Help text (help), program name and version (version) or usage line plus
  // error line (usage error), each ending with a line break; empty for a run.
  std::string message{};
  // For a usage error: the error alone, without the usage line.
  std::string error{};
};

// Stores one occurrence of the option of row `index`; `value` is
// std::nullopt for a flag, or an optional value not given. Returns the
// refusal (without the option's name) when the value is refused.
using StoreValue =
    std::function<std::optional<std::string>(size_t index, const std::optional<std::string>&)>;

// `text` between single quotes, or double quotes when it holds a single
// quote and no double quote; the quote and backslashes escaped.
std::string quoted_value(std::string_view text);

class OptionEngine {
 public:
  OptionEngine(std::vector<OptionSpec> specs, ProgramText program);

  // Parses `args` (without the program name) in order, storing each value as
  // it is met: the first refusal, or a flag that ends the parse, ends it
  // there. Ambiguous abbreviations are refused before anything is stored,
  // unknown options and positionals (anything from "--" on) only after the
  // whole scan, so that a help flag later on still prints help.
  ParseResult parse(const std::vector<std::string>& args, const StoreValue& store) const;

  // The refusal of a parsed command line for `error`, as `parse` words it.
  ParseResult usage_error(const std::string& error) const;

  std::string usage_line() const;
  std::string help_text() const;

  // Every name the parser accepts in full, short before long, in row order.
  std::vector<std::string> option_names() const;
  // The long option that `prefix` names ("--c" names "--config"), or nothing
  // when it names none or several.
  std::optional<std::string> long_option_named(const std::string& prefix) const;
  // Whether an argument before "--" names the option `long_name`, each read
  // on its own: also for a command line that is refused as a whole.
  bool mentions(const std::vector<std::string>& args, std::string_view long_name) const;

  const std::vector<OptionSpec>& specs() const { return specs_; }

 private:
  struct Classified;
  Classified classify(const std::string& arg) const;
  const OptionSpec* find_exact(std::string_view name) const;
  std::vector<const OptionSpec*> long_options_named(const std::string& name) const;
  std::string display_name(const OptionSpec& option) const;
  void parse_items(const std::vector<std::string>& args, const StoreValue& store,
                   ParseResult& result) const;

  std::vector<OptionSpec> specs_;
  ProgramText program_;
};

// A row of an option table over `Target`: what the engine reads, and the
// setter that stores the option's value into the target.
template <typename Target>
using Setter =
    std::function<std::optional<std::string>(Target&, const std::optional<std::string>&)>;

template <typename Target>
struct OptionRow {
  std::string long_name{};
  std::string short_name{};
  Arity arity = Arity::required;
  std::string metavar{};
  std::string help{};
  int era = 0;
  ParseOutcome ends_parse = ParseOutcome::run;
  // Empty only for the flags that end the parse.
  Setter<Target> set{};
};

// The rows and the engine that reads them.
template <typename Target>
class OptionTable {
 public:
  OptionTable(std::vector<OptionRow<Target>> rows, ProgramText program)
      : rows_(std::move(rows)), engine_(specs_of(rows_), std::move(program)) {}

  // `given`, when not null, receives the long name of every option stored.
  ParseResult parse(const std::vector<std::string>& args, Target& target,
                    std::set<std::string>* given = nullptr) const {
    return engine_.parse(args, [&](size_t index, const std::optional<std::string>& value) {
      if (given) given->insert(rows_[index].long_name);
      return rows_[index].set(target, value);
    });
  }

  // The row of the long option named exactly `long_name`; null for none.
  const OptionRow<Target>* row_named(std::string_view long_name) const {
    for (const OptionRow<Target>& row : rows_) {
      if (row.long_name == long_name) return &row;
    }
    return nullptr;
  }

  const OptionEngine& engine() const { return engine_; }

 private:
  static std::vector<OptionSpec> specs_of(const std::vector<OptionRow<Target>>& rows) {
    std::vector<OptionSpec> specs;
    for (const OptionRow<Target>& row : rows)
      specs.push_back(OptionSpec{row.long_name, row.short_name, row.arity, row.metavar, row.help,
                                 row.era, row.ends_parse});
    return specs;
  }

  std::vector<OptionRow<Target>> rows_;
  OptionEngine engine_;
};
