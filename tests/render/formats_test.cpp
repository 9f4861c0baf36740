// The machine-readable renderings of a run report.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "render/check_text.h"
#include "render/json.h"
#include "render/prometheus.h"
#include "support/recorded_history.h"
#include "support/records.h"

namespace {

// Stands for a mean or deviation that has no value, as for a table without tablets.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The figures are chosen so that a mix-up shows. The size ends in .5, which the 3072 megabytes
// beside it have lost, so output made from the megabytes would differ. The backend ratio 1.5 is
// handed in, while the listed bytes would give 1500.5 / 1000.25, about 1.5001, so a renderer that
// recomputed it for the table would be noticed.
TableHealthRecord table(const std::string& db, const std::string& tb) {
  return records::Table(db, tb)
      .data_bytes(3221225472.5)
      .data_megabytes(3072.0)
      .replica_count(6)
      .tablets(2)
      .tablet_spread(1000.25, 500, 1.25)
      .cv(500 / 1000.25)
      .backend_bytes({{"9", 1500.5}, {"10", 500}}, 1.5);
}

// A table without tablets: every spread figure undefined.
TableHealthRecord empty_table(const std::string& db, const std::string& tb) {
  // Mean and deviation are set to NaN by hand; the spread and the two ratios keep the record's
  // initial values, which must count as undefined too. The JSON test expects null for all five.
  TableHealthRecord r;
  r.db_name = db;
  r.tb_name = tb;
  r.replica_counts = 3;
  r.mean = kNaN;
  r.sqrt = kNaN;
  return r;
}

// One run with something for each part of the output: a table with figures and one without, a
// second pass that found two partitions in one of them, and two problems of different kinds. Tests
// copy it and change what they need, so a change here moves the expected values of many tests.
RunReport sample_report() {
  RunReport report;
  report.frontend_host = "127.0.0.1";
  report.frontend_port = 9030;
  report.generated_at = std::chrono::system_clock::time_point(std::chrono::seconds(1781500000));
  report.duration_seconds = 0.5;
  report.replica = 1;
  report.tables = {table("sales", "orders"), empty_table("sales", "empty")};
  // The second pass sees the same table again, now with the partitions that have the replication
  // number 1. is_schema is what the JSON shows as declares_replica.
  TableHealthRecord second = table("sales", "orders");
  second.replica_partitions = {"p1", "p2"};
  second.is_schema = true;
  report.replica_tables = records::second_pass_records({second, empty_table("sales", "empty")});
  // A problem of a whole database has an empty table name, and the JSON then leaves the key out
  // instead of writing an empty string.
  Problem missing{Problem::Kind::database_not_found, "ghost", "",
                  "The database ghost not found,please check config.ini."};
  Problem failed{Problem::Kind::statement_failed, "sales", "x", "Errno 1105: tablet meta lost"};
  report.problems = {missing, failed};
  return report;
}

std::string json_text(const RunReport& report) {
  std::ostringstream out;
  render_json(build_report_model(report, CheckThresholds{}), out);
  return out.str();
}

// Without a presentation the backends appear as totals for the cluster; a test that wants one
// series per table and backend passes backend_series(BackendSeries::table).
std::string prometheus_text(const RunReport& report, const Presentation& presentation = {}) {
  std::ostringstream out;
  render_prometheus(build_report_model(report, CheckThresholds{}, presentation), out);
  return out.str();
}

Presentation backend_series(BackendSeries series) {
  Presentation presentation;
  presentation.backend_series = series;
  return presentation;
}

TEST(JsonReport, EveryFieldOfTheDocument) {
  const std::string text = json_text(sample_report());
  // One document and one final line break.
  ASSERT_TRUE(text.ends_with("}\n")) << text;
  // parse() throws if anything but white space follows the first value, so this also proves that
  // the text holds a single document. As doc is const, reading an absent key with [] is undefined
  // instead of adding a null; sizes are therefore asserted before elements are used.
  const auto doc = nlohmann::json::parse(text);
  EXPECT_EQ(doc["schema_version"], 2);
  // Some databases or statements could not be read.
  EXPECT_EQ(doc["status"], "partial");
  EXPECT_EQ(doc["generated_at"], "2026-06-15T05:06:40Z");
  EXPECT_EQ(doc["frontend"], (nlohmann::json{{"host", "127.0.0.1"}, {"port", 9030}}));
  EXPECT_EQ(doc["replica"], 1);

  ASSERT_EQ(doc["tables"].size(), 2u);
  const auto& orders = doc["tables"][0];
  EXPECT_EQ(orders["database"], "sales");
  EXPECT_EQ(orders["table"], "orders");
  EXPECT_EQ(orders["data_size_bytes"], 3221225472.5);  // bytes, not rounded megabytes
  EXPECT_EQ(orders["replica_count"], 6);
  EXPECT_EQ(orders["tablet_count"], 2);
  EXPECT_EQ(orders["tablet_mean_bytes"], 1000.25);
  EXPECT_EQ(orders["tablet_stddev_bytes"], 500.0);
  // Compared without a tolerance: both sides evaluate the same expression, and the number has to
  // survive being written and parsed without losing a bit.
  EXPECT_EQ(orders["tablet_cv"], 500 / 1000.25);
  EXPECT_EQ(orders["tablet_max_to_mean"], 1.25);
  EXPECT_EQ(orders["backends"], (nlohmann::json{{"9", 1500.5}, {"10", 500.0}}));
  EXPECT_EQ(orders["backend_max_to_mean"], 1.5);

  // Undefined figures are null, never NaN (which JSON cannot hold).
  const auto& empty = doc["tables"][1];
  for (const char* field : {"tablet_mean_bytes", "tablet_stddev_bytes", "tablet_cv",
                            "tablet_max_to_mean", "backend_max_to_mean"}) {
    EXPECT_TRUE(empty[field].is_null()) << field;
  }
  EXPECT_EQ(empty["backends"], nlohmann::json::object());

  // One entry per partition, not per table, so orders gives two and the empty table none. Both
  // repeat the table-level declares_replica.
  const nlohmann::json partitions = nlohmann::json::array({{{"database", "sales"},
                                                            {"table", "orders"},
                                                            {"partition", "p1"},
                                                            {"declares_replica", true}},
                                                           {{"database", "sales"},
                                                            {"table", "orders"},
                                                            {"partition", "p2"},
                                                            {"declares_replica", true}}});
  EXPECT_EQ(doc["replica_partitions"], partitions);

  const nlohmann::json problems =
      nlohmann::json::array({{{"kind", "database_not_found"},
                              {"database", "ghost"},
                              {"message", "The database ghost not found,please check config.ini."}},
                             {{"kind", "statement_failed"},
                              {"database", "sales"},
                              {"table", "x"},
                              {"message", "Errno 1105: tablet meta lost"}}});
  EXPECT_EQ(doc["problems"], problems);

  // Each partition with the requested replication number is a finding.
  const auto finding = [](const char* partition) {
    // The whole object is compared, so an unexpected key fails as well: no backend, and no
    // first_seen, because this run has no history. Value is the replication number found,
    // threshold the one the run asked for; both are 1 here.
    return nlohmann::json{{"kind", "replica_partitions"},
                          {"severity", "warning"},
                          {"database", "sales"},
                          {"table", "orders"},
                          {"partition", partition},
                          {"value", 1},
                          {"threshold", 1},
                          {"text", "partition with replication number 1"},
                          {"advice", "raise its replication number unless 1 is meant"}};
  };
  EXPECT_EQ(doc["findings"], nlohmann::json::array({finding("p1"), finding("p2")}));
}

// The document names the cluster (its name, else the frontend); with
// --history each finding says when it was first seen.
TEST(JsonReport, TheClusterAlwaysAndFirstSightingsWithTheHistory) {
  RunReport report = sample_report();
  // Makes the orders table skewed as well, so the document holds findings of more than one kind
  // when the first sightings are checked.
  report.tables[0].figures.cv = 2.0;
  // Passing nullptr means a run without --history. The result is an ordered_json because the
  // position of a key is checked further down, and the plain json type would sort the keys by
  // name.
  const auto document = [&](const RunReport& facts, const HistoryInput* history) {
    std::ostringstream out;
    CheckThresholds thresholds;
    thresholds.min_size_bytes = 0;
    render_json(build_report_model(facts, thresholds, {}, history), out);
    return nlohmann::ordered_json::parse(out.str());
  };
  const auto plain = document(report, nullptr);
  EXPECT_EQ(plain["cluster"], "127.0.0.1:9030");
  // Without this the loop below would pass on an empty list and prove nothing.
  ASSERT_FALSE(plain["findings"].empty());
  for (const auto& finding : plain["findings"]) EXPECT_FALSE(finding.contains("first_seen"));

  HeldRuns runs;
  // Answers for the history with one time per finding of the run, each 30 hours before the run
  // started. From 2026-06-15 05:06:40 that leads back to 2026-06-13 23:06:40, the value expected
  // below.
  runs.seen = [](const history::RunSource& run) {
    return std::vector<history::Seconds>(run.finding_count(),
                                         run.header().started_at - std::chrono::hours(30));
  };
  const HistoryInput input = runs.input();
  const auto recorded = document(report, &input);
  EXPECT_EQ(recorded["cluster"], "127.0.0.1:9030");
  std::vector<std::string> keys;
  for (const auto& [key, value] : recorded.items()) keys.push_back(key);
  // Looks up where frontend stands and takes the key after it: the cluster's name has to follow
  // the frontend directly.
  EXPECT_EQ(keys[std::find(keys.begin(), keys.end(), "frontend") - keys.begin() + 1], "cluster");
  for (const auto& finding : recorded["findings"])
    EXPECT_EQ(finding["first_seen"], "2026-06-13T23:06:40Z") << finding.dump();

  // A given name takes the place of host and port. Its control character must be escaped in the
  // JSON and come back unchanged when parsed.
  RunReport named = report;
  named.cluster_name = "east \x01";
  EXPECT_EQ(document(named, &input)["cluster"], "east \x01");
  // A name alone must not bring in first_seen; only the history does.
  const auto name_only = document(named, nullptr);
  EXPECT_EQ(name_only["cluster"], "east \x01");
  for (const auto& finding : name_only["findings"]) EXPECT_FALSE(finding.contains("first_seen"));
}

// The verdict's state and summary are those of --check with the same
// options: its status line without the performance data, whatever decides
// the state (a critical finding outranks a part that could not be read).
TEST(JsonReport, TheVerdictIsTheChecksStatusLineWithoutPerformanceData) {
  // Four gigabytes in four tablets are enough to be judged, so the spread alone decides. The bar
  // in the table's name must not disturb the summary, which the test takes from the check's text
  // by cutting at the first " | ".
  const auto skewed = [](double cv) {
    return records::Table("sales", "t|x").data_bytes(4.0 * 1073741824).tablets(4).cv(cv);
  };
  // The last value marks the connection as lost, which is what makes the state unknown and puts
  // the lost connection first in the summary.
  const Problem lost{Problem::Kind::statement_failed, "sales", "y", "Lost connection", true};
  const struct Case {
    const char* name;
    std::vector<TableHealthRecord> tables;
    std::vector<Problem> problems;
    std::string_view state;
    std::string summary;
  } cases[] = {
      {"healthy", {skewed(0.1)}, {}, "OK", "HEALTHY_REPORT OK - 1 table"},
      {"skewed", {skewed(0.7)}, {}, "WARNING", "HEALTHY_REPORT WARNING - 1 table, 1 skewed table"},
      {"unreadable part only",
       {skewed(0.1)},
       {lost},
       "UNKNOWN",
       "HEALTHY_REPORT UNKNOWN - connection to the frontend lost, 1 table, 1 failed statement"},
      {"critical despite an unreadable part",
       {skewed(2.5)},
       {lost},
       "CRITICAL",
       "HEALTHY_REPORT CRITICAL - connection to the frontend lost, 1 table, 1 skewed table, "
       "1 failed statement"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunReport report;
    report.database_listing_read = true;
    report.tables = c.tables;
    report.problems = c.problems;
    // One model feeds both renderers, so a difference between the two texts can only come from the
    // rendering.
    const ReportModel model = build_report_model(report, CheckThresholds{});
    std::ostringstream out;
    render_json(model, out);
    const auto verdict = nlohmann::json::parse(out.str())["verdict"];
    EXPECT_EQ(verdict, (nlohmann::json{{"state", c.state}, {"summary", c.summary}}));
    const std::string check = check_text(model);
    // Everything before the separator has to equal the JSON summary. Were the separator absent,
    // find() would return npos and the whole text would be compared, which then fails.
    EXPECT_EQ(check.substr(0, check.find(" | ")), c.summary) << check;
  }
}

// The --label names and values, in the order given; {} without any.
TEST(JsonReport, LabelsAreAnObjectOfTheirNamesAndValues) {
  // Returns the object by value, since the parsed document it is taken from is gone when the call
  // ends. The ordered type keeps the labels in the order in which they were written.
  const auto labels = [](const Presentation& presentation) {
    std::ostringstream out;
    render_json(build_report_model(sample_report(), CheckThresholds{}, presentation), out);
    return nlohmann::ordered_json::parse(out.str())["labels"];
  };
  EXPECT_EQ(labels({}), nlohmann::ordered_json::object());
  Presentation labelled;
  // The names are deliberately not in alphabetical order, so sorting them would show. The values
  // cover a quote, a line break, a valid two-byte character followed by a byte that is not UTF-8,
  // and an empty value, whose label must still be written.
  labelled.labels = {{"zone", "eu \"1\"\n"}, {"env", "caf\xc3\xa9\xff"}, {"empty", ""}};
  const auto given = labels(labelled);
  // Comparing the dumped text checks order and content together. The stray byte has become the
  // four characters \xff, whose backslash JSON doubles, while the valid é stays as it is.
  EXPECT_EQ(given.dump(), R"({"zone":"eu \"1\"\n","env":"café\\xff","empty":""})");
}

TEST(JsonReport, BackendsOfTheListing) {
  RunReport report = sample_report();
  // Without a listing the key is absent altogether, which differs from a listing with no backends
  // in it.
  EXPECT_FALSE(nlohmann::json::parse(json_text(report)).contains("backends"));
  // Backend 9 is known to be down and has a host name with a byte that is not UTF-8. Of backend 10
  // only the id is known: its other fields must be null, and not knowing whether it is alive must
  // not count as down.
  report.backends = {{"9", "be\xff", false, 12, 1024.5},
                     {"10", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
  const auto doc = nlohmann::json::parse(json_text(report));
  EXPECT_EQ(doc["backends"], nlohmann::json::parse(R"([
      {"id": "9", "host": "be\\xff", "alive": false, "tablets": 12, "data_bytes": 1024.5},
      {"id": "10", "host": null, "alive": null, "tablets": null, "data_bytes": null}])"));
  size_t down = 0;
  for (const auto& finding : doc["findings"]) {
    // The run also has findings about partitions; those must not carry a backend key at all.
    if (finding["kind"] != "backend_down") {
      EXPECT_FALSE(finding.contains("backend"));
      continue;
    }
    ++down;
    EXPECT_EQ(finding["backend"], "9");
    EXPECT_EQ(finding["text"], "backend be\\xff (9) is not alive");
  }
  // Exactly one, so the loop did meet backend 9, and backend 10 with its unknown state was not
  // reported.
  EXPECT_EQ(down, 1u);
}

TEST(JsonReport, AbsentReplicaAndTextThatIsNotUtf8) {
  RunReport report;
  report.replica = std::nullopt;
  // The two names differ in a single byte that is not UTF-8, so replacing such bytes with one
  // common character would make them equal. The quote and the line break check that JSON's own
  // escaping still works beside this.
  report.tables = {empty_table("caf\xc3\xa9", "bad\xff\"\n"),
                   empty_table("caf\xc3\xa9", "bad\xfe\"\n")};
  // A partition is listed even though the run asks for no replication number. is_schema is left
  // unset, so declares_replica must be false, the opposite of the sample report.
  TableHealthRecord partitioned = empty_table("d\xe9", "t");
  partitioned.replica_partitions = {"p\xff"};
  report.replica_tables = {records::second_pass_record(partitioned)};
  report.problems = {{Problem::Kind::statement_failed, "d\xe9", "t\xff", "no \xfe here"}};
  const auto doc = nlohmann::json::parse(json_text(report));
  EXPECT_TRUE(doc["replica"].is_null());
  EXPECT_EQ(doc["tables"][0]["database"], "caf\xc3\xa9");
  // Bad bytes are shown, so the two tables keep apart.
  EXPECT_EQ(doc["tables"][0]["table"], "bad\\xff\"\n");
  EXPECT_EQ(doc["tables"][1]["table"], "bad\\xfe\"\n");
  EXPECT_EQ(doc["replica_partitions"][0], (nlohmann::json{{"database", "d\\xe9"},
                                                          {"table", "t"},
                                                          {"partition", "p\\xff"},
                                                          {"declares_replica", false}}));
  // Names and message get the same treatment: one raw byte in any of them would make the document
  // invalid JSON.
  EXPECT_EQ(doc["problems"][0], (nlohmann::json{{"kind", "statement_failed"},
                                                {"database", "d\\xe9"},
                                                {"table", "t\\xff"},
                                                {"message", "no \\xfe here"}}));
}

// The lines of one metric family's samples.
std::vector<std::string> samples(const std::string& text, const std::string& name) {
  // A sample line goes on with '{' or a blank after its name. Requiring one of them keeps
  // healthy_report_finding from also matching healthy_report_findings, and the # HELP and # TYPE
  // lines start differently and drop out.
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + "{", 0) == 0 || line.rfind(name + " ", 0) == 0) found.push_back(line);
  }
  return found;
}

TEST(PrometheusReport, SeriesOfEveryFamily) {
  RunReport report = sample_report();
  // A database configured twice measures its tables twice: one series each.
  report.tables.push_back(table("sales", "orders"));
  // push_back copes with a reference into its own vector even when it has to reallocate, so the
  // first record can be appended directly.
  report.replica_tables.push_back(report.replica_tables.front());
  const std::string text = prometheus_text(report);

  // Leaves the label set open, so that the caller either closes it or adds further labels first.
  const auto orders = [](const std::string& rest) {
    return "{database=\"sales\",table=\"orders\"" + rest;
  };
  EXPECT_EQ(samples(text, "healthy_report_table_data_bytes"),
            (std::vector<std::string>{
                "healthy_report_table_data_bytes" + orders("} 3221225472.5"),
                "healthy_report_table_data_bytes{database=\"sales\",table=\"empty\"} 0"}));
  // Counts exist for the table without tablets as well, so both tables have a series; the figures
  // undefined for it leave only the one of orders.
  EXPECT_EQ(samples(text, "healthy_report_table_tablet_replicas").size(), 2u);
  EXPECT_EQ(samples(text, "healthy_report_table_tablets").size(), 2u);
  // Undefined figures are left out.
  EXPECT_EQ(samples(text, "healthy_report_table_tablet_size_mean_bytes"),
            (std::vector<std::string>{"healthy_report_table_tablet_size_mean_bytes" +
                                      orders("} 1000.25")}));
  EXPECT_EQ(samples(text, "healthy_report_table_tablet_size_stddev_bytes").size(), 1u);
  EXPECT_EQ(samples(text, "healthy_report_table_tablet_size_cv").size(), 1u);
  EXPECT_EQ(samples(text, "healthy_report_table_tablet_size_max_over_mean"),
            (std::vector<std::string>{"healthy_report_table_tablet_size_max_over_mean" +
                                      orders("} 1.25")}));
  EXPECT_EQ(
      samples(text, "healthy_report_table_backend_max_over_mean"),
      (std::vector<std::string>{"healthy_report_table_backend_max_over_mean" + orders("} 1.5")}));
  // By default the cluster's totals per backend, not one series per table
  // and backend; no backend listing was read, so no host and no listing
  // series.
  EXPECT_EQ(samples(text, "healthy_report_table_backend_bytes"), std::vector<std::string>{});
  // The repeated table must not be added twice: backend 9 stays at 1500.5 and does not become
  // 3001. Backend 9 also comes before 10, where sorting the ids as text would put 10 first.
  EXPECT_EQ(samples(text, "healthy_report_backend_bytes"),
            (std::vector<std::string>{"healthy_report_backend_bytes{backend=\"9\"} 1500.5",
                                      "healthy_report_backend_bytes{backend=\"10\"} 500"}));
  // The largest total over the mean of the totals: 1500.5 / 1000.25. This one is computed, unlike
  // the ratio of 1.5 that the table brings along.
  EXPECT_EQ(samples(text, "healthy_report_backend_bytes_max_over_mean"),
            (std::vector<std::string>{fmt::format("healthy_report_backend_bytes_max_over_mean {}",
                                                  1500.5 / ((1500.5 + 500) / 2))}));
  EXPECT_EQ(samples(text, "healthy_report_backend_alive"), std::vector<std::string>{});
  // Two partitions, not four, although the record was given twice. A table that was looked at
  // without a match gets a 0 instead of no series.
  EXPECT_EQ(samples(text, "healthy_report_table_partitions_with_replication_number"),
            (std::vector<std::string>{"healthy_report_table_partitions_with_replication_number" +
                                          orders(",replication_number=\"1\"} 2"),
                                      "healthy_report_table_partitions_with_replication_number{"
                                      "database=\"sales\",table=\"empty\","
                                      "replication_number=\"1\"} 0"}));
  EXPECT_EQ(samples(text, "healthy_report_tables"),
            (std::vector<std::string>{"healthy_report_tables 2"}));
  // Kinds that did not occur are written as 0, so a series does not vanish when its problem does.
  EXPECT_EQ(samples(text, "healthy_report_problems"),
            (std::vector<std::string>{"healthy_report_problems{kind=\"database_not_found\"} 1",
                                      "healthy_report_problems{kind=\"table_unreadable\"} 0",
                                      "healthy_report_problems{kind=\"statement_failed\"} 1"}));
  EXPECT_EQ(samples(text, "healthy_report_last_run_timestamp_seconds"),
            (std::vector<std::string>{"healthy_report_last_run_timestamp_seconds 1781500000"}));
  EXPECT_EQ(samples(text, "healthy_report_run_duration_seconds"),
            (std::vector<std::string>{"healthy_report_run_duration_seconds 0.5"}));
  // The run had problems and still counts as a success: up is 1, and the last success is the time
  // of this very run.
  EXPECT_EQ(samples(text, "healthy_report_up"), (std::vector<std::string>{"healthy_report_up 1"}));
  EXPECT_EQ(samples(text, "healthy_report_last_success_timestamp_seconds"),
            (std::vector<std::string>{"healthy_report_last_success_timestamp_seconds 1781500000"}));
  // One series per finding, and the counts by kind and severity, zeros included.
  EXPECT_EQ(samples(text, "healthy_report_finding"),
            (std::vector<std::string>{
                "healthy_report_finding{kind=\"replica_partitions\",severity=\"warning\","
                "database=\"sales\",table=\"orders\",partition=\"p1\",backend=\"\"} 1",
                "healthy_report_finding{kind=\"replica_partitions\",severity=\"warning\","
                "database=\"sales\",table=\"orders\",partition=\"p2\",backend=\"\"} 1"}));
  // Eight kinds with three severities each give 24 series, and only the two partition warnings are
  // not zero.
  EXPECT_EQ(samples(text, "healthy_report_findings"),
            (std::vector<std::string>{
                "healthy_report_findings{kind=\"skewed\",severity=\"warning\"} 0",
                "healthy_report_findings{kind=\"skewed\",severity=\"critical\"} 0",
                "healthy_report_findings{kind=\"skewed\",severity=\"advice\"} 0",
                "healthy_report_findings{kind=\"replica_partitions\",severity=\"warning\"} 2",
                "healthy_report_findings{kind=\"replica_partitions\",severity=\"critical\"} 0",
                "healthy_report_findings{kind=\"replica_partitions\",severity=\"advice\"} 0",
                "healthy_report_findings{kind=\"under_replicated\",severity=\"warning\"} 0",
                "healthy_report_findings{kind=\"under_replicated\",severity=\"critical\"} 0",
                "healthy_report_findings{kind=\"under_replicated\",severity=\"advice\"} 0",
                "healthy_report_findings{kind=\"tablets_too_small\",severity=\"warning\"} 0",
                "healthy_report_findings{kind=\"tablets_too_small\",severity=\"critical\"} 0",
                "healthy_report_findings{kind=\"tablets_too_small\",severity=\"advice\"} 0",
                "healthy_report_findings{kind=\"tablets_too_large\",severity=\"warning\"} 0",
                "healthy_report_findings{kind=\"tablets_too_large\",severity=\"critical\"} 0",
                "healthy_report_findings{kind=\"tablets_too_large\",severity=\"advice\"} 0",
                "healthy_report_findings{kind=\"replicas_not_normal\",severity=\"warning\"} 0",
                "healthy_report_findings{kind=\"replicas_not_normal\",severity=\"critical\"} 0",
                "healthy_report_findings{kind=\"replicas_not_normal\",severity=\"advice\"} 0",
                "healthy_report_findings{kind=\"backend_down\",severity=\"warning\"} 0",
                "healthy_report_findings{kind=\"backend_down\",severity=\"critical\"} 0",
                "healthy_report_findings{kind=\"backend_down\",severity=\"advice\"} 0",
                "healthy_report_findings{kind=\"backends_unbalanced\",severity=\"warning\"} 0",
                "healthy_report_findings{kind=\"backends_unbalanced\",severity=\"critical\"} 0",
                "healthy_report_findings{kind=\"backends_unbalanced\",severity=\"advice\"} 0"}));

  // Every family has its HELP and TYPE lines, once.
  std::istringstream in(text);
  size_t help = 0;
  size_t type = 0;
  for (std::string line; std::getline(in, line);) {
    // The comparison yields a bool, which adds 1 for each line that starts with the prefix. For
    // TYPE the line must also end in gauge, so a family of another type would lower the count.
    help += line.rfind("# HELP ", 0) == 0;
    type += line.rfind("# TYPE ", 0) == 0 && line.ends_with(" gauge");
  }
  // Nineteen families have samples in this run. The number leaves no room for headers of those
  // without any, such as healthy_report_table_backend_bytes and healthy_report_backend_alive.
  EXPECT_EQ(help, 19u);
  EXPECT_EQ(type, 19u);
}

TEST(PrometheusReport, LabelValuesAreEscaped) {
  EXPECT_EQ(prometheus_label_value("plain"), "plain");
  // Backslash, quote and line break are the three characters the label syntax needs escaped; the
  // tab in the next case stays as it is.
  EXPECT_EQ(prometheus_label_value("a\\b\"c\nd"), "a\\\\b\\\"c\\nd");
  EXPECT_EQ(prometheus_label_value("caf\xc3\xa9\ttab"), "caf\xc3\xa9\ttab");
  // Bytes that are not UTF-8 are shown as \xff, whose backslash the label
  // syntax doubles.
  EXPECT_EQ(prometheus_label_value("bad\xff"), "bad\\\\xff");
  // A name that really contains the characters \xff must not look like one with the byte ff. Its
  // backslash is shown as \x5c first and then doubled by the label syntax. The backslash in a\b
  // above, which cannot be taken for such an escape, is only doubled.
  EXPECT_EQ(prometheus_label_value("a\\xff"), "a\\\\x5cxff");
}

// Whole numbers take a shorter path than other doubles; both must give what
// fmt's shortest form gives, at the edges of that path too.
TEST(PrometheusReport, SampleValuesAreTheShortestForm) {
  // The values sit on both sides of 1e15, include a large number with a fraction, and end with one
  // that a double cannot hold exactly: 9007199254740993 is stored as 9007199254740992. Negative
  // zero is included because turning it into an integer would lose its sign.
  const double values[] = {0.0,      -0.0, 1.0,    -7.0,    1200.0,       123456789012.0,
                           1e15 - 1, 1e15, -1e15,  1e16,    1e21,         0.5,
                           -2.25,    1e-5, 0.0001, 1.0 / 3, 4.0e14 + 0.5, 9007199254740993.0};
  for (double value : values) {
    SCOPED_TRACE(fmt::format("{}", value));
    EXPECT_EQ(prometheus_sample_value(value), fmt::format("{}", value));
  }
  // Literal texts for two special cases, so they do not rest on a comparison with fmt alone.
  EXPECT_EQ(prometheus_sample_value(-0.0), "-0");
  EXPECT_EQ(prometheus_sample_value(1e16), "1e+16");
}

// Two tables whose names differ only in bytes that are not UTF-8 are two
// series (they were one series with two values when those bytes were
// replaced by the same repair character).
TEST(PrometheusReport, NamesDifferingInBadBytesStayDistinctSeries) {
  RunReport report = sample_report();
  // Four tables in two pairs: one pair differs in the last byte of the table name, the other in
  // that of the database name, so both labels are tested.
  report.tables = {table("d", "t\xff"), table("d", "t\xfe"), table("d\xc3", "t"),
                   table("d\xc4", "t")};
  // Only the first table gets backends back, two whose ids differ in one bad byte, so the expected
  // list of backend series stays at two.
  for (TableHealthRecord& record : report.tables) record.figures.backend_bytes.clear();
  report.tables[0].figures.backend_bytes = {{"b\xff", 1}, {"b\xfe", 2}};
  // The second-pass records still name the sample's sales tables, which are no longer among the
  // tables of this report.
  report.replica_tables.clear();
  // Series per table and backend have to be asked for; by default there would be only totals, and
  // the last check would find nothing.
  const std::string text = prometheus_text(report, backend_series(BackendSeries::table));
  // In the overview's order: names descending, byte by byte.
  EXPECT_EQ(samples(text, "healthy_report_table_tablets"),
            (std::vector<std::string>{
                "healthy_report_table_tablets{database=\"d\\\\xc4\",table=\"t\"} 2",
                "healthy_report_table_tablets{database=\"d\\\\xc3\",table=\"t\"} 2",
                "healthy_report_table_tablets{database=\"d\",table=\"t\\\\xff\"} 2",
                "healthy_report_table_tablets{database=\"d\",table=\"t\\\\xfe\"} 2"}));
  EXPECT_EQ(samples(text, "healthy_report_table_backend_bytes"),
            (std::vector<std::string>{
                "healthy_report_table_backend_bytes{database=\"d\",table=\"t\\\\xff\",backend="
                "\"b\\\\xff\"} 1",
                "healthy_report_table_backend_bytes{database=\"d\",table=\"t\\\\xff\",backend="
                "\"b\\\\xfe\"} 2"}));
}

}  // namespace
