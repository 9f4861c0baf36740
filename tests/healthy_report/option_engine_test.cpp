// The option engine on a small table of its own: every case an argument
// list and what the parse ends with, the values stored in order, and the
// exact message.

#include "healthy_report/option_engine.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "healthy_report/option_setters.h"

namespace {

// What the test table stores: each occurrence as "--name=value" (or
// "--name" without a value), in order.
struct Stored {
  // Holds one entry for each accepted occurrence of an option whose setter comes from log_as, so
  // repeats and their order stay visible. --number writes to its own place below instead, so an
  // accepted --number leaves no entry here.
  std::vector<std::string> occurrences;
  // The typed setters write to these places. An absent place can mean that nothing was stored or
  // that a setter cleared it, so a test of clearing has to fill the place first.
  std::optional<int64_t> number;
  std::optional<double> ratio;
  std::optional<double> size;
  std::optional<std::string> file;
};

// Builds a setter that refuses nothing and only records what it was given. The name is captured by
// value because the setter lives on in the static table, long after the argument is gone.
Setter<Stored> log_as(std::string name) {
  return [name](Stored& stored, const std::optional<std::string>& value) -> SetterResult {
    // The '=' tells a given value from an absent one: --level alone is logged as "--level", and
    // --level -1 as "--level=-1".
    stored.occurrences.push_back(value ? name + "=" + *value : name);
    // An empty result means the value is accepted. A text would end the parse as a usage error,
    // with the option's name put in front of it.
    return std::nullopt;
  };
}

// The order of the rows is part of what the tests pin: usage, help and the lists of ambiguous
// matches follow it. The eras settle prefixes. "--na" matches --name (era 0) and --narrow (era 1),
// and the lower era wins. "--ver" matches --version and --verbose, both of era 1, and
// --verify-everything-twice of era 2; the lowest era has two matches, so it is ambiguous and all
// three are named. A row without an arity requires one value.
const OptionTable<Stored>& test_table() {
  using Row = OptionRow<Stored>;
  // Built on the first call and then shared by the tests. It is const, and a parse writes only to
  // the Stored passed to it, so no test can disturb another through the table.
  static const OptionTable<Stored> table(
      {
          Row{.long_name = "--help",
              .short_name = "-h",
              .arity = Arity::flag,
              .help = "help",
              .era = 0,
              .ends_parse = ParseOutcome::help},
          Row{.long_name = "--version",
              .arity = Arity::flag,
              .help = "version",
              .era = 1,
              .ends_parse = ParseOutcome::version},
          Row{.long_name = "--name",
              .metavar = "NAME",
              .help = "a name",
              .era = 0,
              .set = log_as("--name")},
          Row{.long_name = "--level",
              .arity = Arity::optional,
              .metavar = "LEVEL",
              .help = "a level",
              .era = 0,
              .set = log_as("--level")},
          Row{.long_name = "--number",
              .metavar = "N",
              .help = "a number from 1 to 9",
              .era = 0,
              .set = bounded_number_setter(&Stored::number, {1, 9, "things"})},
          Row{.long_name = "--narrow",
              .arity = Arity::flag,
              .help = "a later flag",
              .era = 1,
              .set = log_as("--narrow")},
          Row{.long_name = "--verbose",
              .arity = Arity::flag,
              .help = "a later flag",
              .era = 1,
              .set = log_as("--verbose")},
          Row{.long_name = "--verify-everything-twice",
              .metavar = "WHAT",
              .help = "a long invocation",
              .era = 2,
              .set = log_as("--verify-everything-twice")},
      },
      ProgramText{"prog", "what prog does", "9.9"});
  return table;
}

// A single line, although the literal is split in the source. It ends with a line break because an
// error line or the rest of the help follows directly. Brackets inside an entry mark a value that
// may be left out, and -h stands for --help too.
constexpr const char* kUsage =
    "usage: prog [-h] [--version] [--name NAME] [--level [LEVEL]] [--number N] [--narrow] "
    "[--verbose] [--verify-everything-twice WHAT]\n";

// For help and version the last field is not compared, since their messages do not depend on the
// arguments; those cases leave it empty.
struct EngineCase {
  std::vector<std::string> args;
  ParseOutcome outcome;
  // The occurrences stored, joined by blanks (for a run), or the error.
  std::string stored_or_error;
};

// Puts a blank between parts but none in front while the text is still empty, so an empty list
// gives an empty text, which is what a run without options expects.
std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : " ") + part;
  return text;
}

// Parses each list into a fresh Stored and then compares according to the outcome. The cases pin
// two stages: option names are resolved for the whole list first, so "--number x --n" reports the
// ambiguous --n and not the bad x. Values are then read from left to right, and the first refusal
// ends the parse. Unknown arguments are held back to the end, which lets a later help option win
// over them.
TEST(OptionEngine, ParsesArgumentListsAsTheTableSays) {
  const ParseOutcome run = ParseOutcome::run;
  const ParseOutcome refused = ParseOutcome::usage_error;
  const std::vector<EngineCase> cases = {
      {{}, run, ""},
      // Values: following, attached with '=', empty, holding '='.
      {{"--name", "a"}, run, "--name=a"},
      {{"--name=a=b"}, run, "--name=a=b"},
      {{"--name="}, run, "--name="},
      {{"--name", ""}, run, "--name="},
      {{"--name", "-"}, run, "--name=-"},
      // Stored in order, each occurrence.
      {{"--name", "a", "--level", "--name", "b"}, run, "--name=a --level --name=b"},
      // An optional value: absent when the next argument is an option.
      {{"--level"}, run, "--level"},
      {{"--level", "--narrow"}, run, "--level --narrow"},
      // Negative-looking values are values; other dash-led text is an option.
      {{"--level", "-1"}, run, "--level=-1"},
      {{"--level", "-.5"}, run, "--level=-.5"},
      {{"--name", "-2.25"}, run, "--name=-2.25"},
      {{"--level", "-1e3"}, refused, "unrecognized arguments: -1e3"},
      {{"--name", "-x"}, refused, "argument --name: expected one argument"},
      // Prefixes: unique, or kept by the oldest generation among those
      // matched; ambiguous when the oldest generation has several.
      {{"--nam", "a"}, run, "--name=a"},
      {{"--na", "a"}, run, "--name=a"},
      {{"--nar"}, run, "--narrow"},
      {{"--verb"}, run, "--verbose"},
      {{"--vers"}, ParseOutcome::version, ""},
      {{"--ver"},
       refused,
       "ambiguous option: --ver could match --version, --verbose, --verify-everything-twice"},
      {{"--veri", "x"}, run, "--verify-everything-twice=x"},
      {{"--n", "1"}, refused, "ambiguous option: --n could match --name, --number, --narrow"},
      {{"--=1"},
       refused,
       "ambiguous option: --=1 could match --help, --version, --name, --level, --number, "
       "--narrow, --verbose, --verify-everything-twice"},
      // Ambiguity is found before any value is read.
      {{"--number", "x", "--n"},
       refused,
       "ambiguous option: --n could match --name, --number, --narrow"},
      // Flags take no value; a one-dash flag may repeat itself.
      {{"--narrow=1"}, refused, "argument --narrow: ignored explicit argument '1'"},
      {{"-hx"}, refused, "argument -h/--help: ignored explicit argument 'x'"},
      {{"-h="}, refused, "argument -h/--help: ignored explicit argument ''"},
      {{"--help=it's"}, refused, "argument -h/--help: ignored explicit argument \"it's\""},
      // A required value missing, also behind "--".
      {{"--name"}, refused, "argument --name: expected one argument"},
      {{"--name", "--", "x"}, refused, "argument --name: expected one argument"},
      // The setter's refusal, with the option's name.
      {{"--number", "0"},
       refused,
       "argument --number: not a whole number of things from 1 to 9: '0'"},
      {{"--number", "x", "-h"},
       refused,
       "argument --number: not a whole number of things from 1 to 9: 'x'"},
      // Unknown options and positionals, all named after the scan.
      {{"x", "--bogus", "--name", "a", "-5", "-"},
       refused,
       "unrecognized arguments: x --bogus -5 -"},
      {{"--", "--name", "a"}, refused, "unrecognized arguments: -- --name a"},
      {{""}, refused, "unrecognized arguments: "},
      // Flags that end the parse, and what comes before them.
      {{"-h"}, ParseOutcome::help, ""},
      {{"-hh"}, ParseOutcome::help, ""},
      {{"x", "--bogus", "--he"}, ParseOutcome::help, ""},
      {{"-h", "--number", "x"}, ParseOutcome::help, ""},
      {{"--version", "-h"}, ParseOutcome::version, ""},
  };
  for (const EngineCase& c : cases) {
    SCOPED_TRACE(joined(c.args));
    // Made anew for each case: occurrences only grows, so a shared one would carry entries into
    // the next case.
    Stored stored;
    const ParseResult result = test_table().parse(c.args, stored);
    // Stops the test at the first wrong outcome, because the checks below read different fields
    // for different outcomes.
    ASSERT_EQ(result.outcome, c.outcome) << result.message;
    switch (c.outcome) {
      case ParseOutcome::run:
        EXPECT_EQ(joined(stored.occurrences), c.stored_or_error);
        EXPECT_EQ(result.message, "");
        break;
      case ParseOutcome::usage_error:
        EXPECT_EQ(result.error, c.stored_or_error);
        // The message is the usage line followed by the same text that error holds alone, so a
        // caller can print one or reuse the other.
        EXPECT_EQ(result.message, std::string(kUsage) + "prog: error: " + c.stored_or_error + "\n");
        break;
      case ParseOutcome::help:
        EXPECT_EQ(result.message, test_table().engine().help_text());
        break;
      case ParseOutcome::version:
        EXPECT_EQ(result.message, "prog 9.9\n");
        break;
    }
  }
}

// The help column starts after 24 characters: two blanks, the invocation, then padding. "--level
// [LEVEL]" has 15 characters and gets 7 blanks. "--verify-everything-twice WHAT" has 30 and would
// run past the column, so its help moves to a line of its own, indented by 24.
TEST(OptionEngine, HelpTextLinesUpTheHelpAndBreaksLongInvocations) {
  EXPECT_EQ(test_table().engine().help_text(), std::string(kUsage) +
                                                   "\n"
                                                   "what prog does\n"
                                                   "\n"
                                                   "options:\n"
                                                   "  -h, --help            help\n"
                                                   "  --version             version\n"
                                                   "  --name NAME           a name\n"
                                                   "  --level [LEVEL]       a level\n"
                                                   "  --number N            a number from 1 to 9\n"
                                                   "  --narrow              a later flag\n"
                                                   "  --verbose             a later flag\n"
                                                   "  --verify-everything-twice WHAT\n"
                                                   "                        a long invocation\n");
}

// The names come in row order, a short name before the long one of the same row. Prefix lookup
// follows the era rule of the parse but gives no name when several options remain, when none
// matches, or when the text is a one-dash option such as -h.
TEST(OptionEngine, NamesAndPrefixesForTheDocumentation) {
  const OptionEngine& engine = test_table().engine();
  EXPECT_EQ(engine.option_names(),
            (std::vector<std::string>{"-h", "--help", "--version", "--name", "--level", "--number",
                                      "--narrow", "--verbose", "--verify-everything-twice"}));
  const std::vector<std::pair<std::string, std::optional<std::string>>> prefixes = {
      {"--na", "--name"},    {"--verb", "--verbose"}, {"--version", "--version"},
      {"--n", std::nullopt}, {"--", std::nullopt},    {"-h", std::nullopt},
      {"--x", std::nullopt},
  };
  for (const auto& [prefix, named] : prefixes) {
    SCOPED_TRACE(prefix);
    EXPECT_EQ(engine.long_option_named(prefix), named);
  }
}

// The parse's grammar is left aside here: "--name --narrow" would be refused for want of a value,
// yet it mentions --narrow. An ambiguous prefix mentions nothing, "--na" names --name, and nothing
// after "--" counts.
TEST(OptionEngine, MentionsReadsEachArgumentOnItsOwn) {
  const OptionEngine& engine = test_table().engine();
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{"--narrow"}, true},
      {{"--bogus", "--nar"}, true},
      {{"--n", "--narrow=1"}, true},
      {{"--name", "--narrow"}, true},
      {{"--", "--narrow"}, false},
      {{"--n"}, false},
      {{"--na"}, false},
  };
  for (const auto& [args, mentioned] : cases) {
    SCOPED_TRACE(joined(args));
    EXPECT_EQ(engine.mentions(args, "--narrow"), mentioned);
  }
}

// The option field is a key of the setters map in the test below, not a name from the command
// line.
struct SetterCase {
  std::string option;
  std::string value;
  // The refusal, or empty when the value is stored.
  std::string refusal;
};

// The named setters on their own: what each refuses, in the command line's words.
TEST(OptionSetters, RefuseWithTheCommandLinesWords) {
  // The bounds choose the wording as well as the range: {1, 30, "days"} gives "of days from 1 to
  // 30", and a missing upper bound gives "of 1 or more".
  const std::map<std::string, Setter<Stored>> setters = {
      {"whole", whole_number_setter(&Stored::number)},
      {"bounded", bounded_number_setter(&Stored::number, {1, 64, ""})},
      {"at least one", bounded_number_setter(&Stored::number, {1, std::nullopt, ""})},
      {"days", bounded_number_setter(&Stored::number, {1, 30, "days"})},
      {"ratio", ratio_setter(&Stored::ratio, 0)},
      {"ratio from one", ratio_setter(&Stored::ratio, 1)},
      {"size", size_setter(&Stored::size)},
      {"size above zero", size_setter(&Stored::size, /*above_zero=*/true)},
      {"file", file_name_setter(&Stored::file)},
  };
  const std::vector<SetterCase> cases = {
      {"whole", "-3", ""},
      {"whole", "x", "invalid whole number: 'x'"},
      {"bounded", " 64 ", ""},
      {"bounded", "65", "not a whole number from 1 to 64: '65'"},
      {"at least one", "0", "not a whole number of 1 or more: '0'"},
      {"days", "31", "not a whole number of days from 1 to 30: '31'"},
      {"ratio", "0", ""},
      {"ratio", "-0.1", "not a number of 0 or more: '-0.1'"},
      {"ratio", "nan", "not a number of 0 or more: 'nan'"},
      {"ratio from one", "1", ""},
      {"ratio from one", "0.99", "not a number of 1 or more: '0.99'"},
      {"ratio from one", "1e999", "not a number of 1 or more: '1e999'"},
      {"size", "0", ""},
      {"size", "12 mb", "not a size such as 1GB or 500 MB: '12 mb'"},
      {"size above zero", "0", "not a size above 0 such as 1GB or 500 MB: '0'"},
      {"file", "-", ""},
      {"file", "", "expected a file name"},
  };
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.option + " " + c.value);
    Stored stored;
    // The setters are called without an engine, so the refusals lack the "argument --number: "
    // part that a parse puts in front.
    const SetterResult refusal = setters.at(c.option)(stored, c.value);
    EXPECT_EQ(refusal.value_or(""), c.refusal);
  }
}

// The steps share one Stored on purpose, since the steps that clear a place rely on the value an
// earlier step left there.
TEST(OptionSetters, StoreIntoTheirPlace) {
  Stored stored;
  EXPECT_FALSE(bounded_number_setter(&Stored::number, {1, 64, ""})(stored, "8"));
  EXPECT_EQ(stored.number, 8);
  // The place holds 8 at this point. An option given without its value must clear it, not leave
  // the earlier number standing.
  EXPECT_FALSE(whole_number_setter(&Stored::number)(stored, std::nullopt));
  EXPECT_EQ(stored.number, std::nullopt);
  // Units are powers of 1024: 2 MB is 2 * 1048576 = 2097152 bytes.
  EXPECT_FALSE(size_setter(&Stored::size)(stored, "2 MB"));
  EXPECT_EQ(stored.size, 2097152.0);
  // "-" names a file, or the standard stream, which leaves the place absent.
  EXPECT_FALSE(file_name_setter(&Stored::file)(stored, "-"));
  EXPECT_EQ(stored.file, "-");
  // The file is "-" from the call before, so an absent value afterwards proves that the setter
  // clears the place and does not merely skip the store.
  EXPECT_FALSE(file_name_setter(&Stored::file, Dash::standard_stream)(stored, "-"));
  EXPECT_EQ(stored.file, std::nullopt);
  // A place inside a member.
  struct Outer {
    Stored inner;
  } outer;
  // at() joins two member pointers into one place, so a setter can reach inner.ratio when the
  // options object is an Outer. The 1 is the smallest ratio accepted.
  EXPECT_FALSE(ratio_setter(at(&Outer::inner, &Stored::ratio), 1)(outer, "1.5"));
  EXPECT_EQ(outer.inner.ratio, 1.5);
}

}  // namespace
