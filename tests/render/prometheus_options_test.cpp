// The Prometheus report as the options shape it: constant labels on every
// sample (the short document of a failed run included), the choice of
// bytes-per-backend series, and backends named by their hosts.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "render/prometheus.h"
#include "support/records.h"

namespace {

constexpr double kGiB = 1073741824.0;

TableHealthRecord table(const std::string& tb, std::vector<std::pair<std::string, double>> bytes) {
  return records::Table("shop", tb)
      .data_bytes(2 * kGiB)
      .replica_count(2)
      .tablets(2)
      .tablet_spread(kGiB, 0, 1)
      .cv(0)
      .backend_bytes(std::move(bytes));
}

// Two tables on backends 10002 and 10003; the listing names 10002 and 10004
// (a backend down, holding none of the measured tablets), not 10003.
RunReport cluster() {
  RunReport report;
  report.generated_at = std::chrono::system_clock::time_point(std::chrono::seconds(1781500000));
  report.tables = {table("a", {{"10002", 1.5 * kGiB}, {"10003", 0.5 * kGiB}}),
                   table("b", {{"10002", kGiB}})};
  report.backends = {{"10002", "be1.example", true, 30, 3 * kGiB},
                     {"10004", "be3.example", false, 10, kGiB}};
  return report;
}

std::string exposition(const RunReport& report, const Presentation& presentation) {
  std::ostringstream out;
  render_prometheus(build_report_model(report, CheckThresholds{}, presentation), out);
  return out.str();
}

std::vector<std::string> sample_lines(const std::string& text) {
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("#")) found.push_back(line);
  }
  return found;
}

std::vector<std::string> samples(const std::string& text, const std::string& name) {
  std::vector<std::string> found;
  for (const std::string& line : sample_lines(text)) {
    if (line.starts_with(name + "{") || line.starts_with(name + " ")) found.push_back(line);
  }
  return found;
}

Presentation series(BackendSeries kind) {
  Presentation presentation;
  presentation.backend_series = kind;
  return presentation;
}

TEST(PrometheusLabels, EverySampleCarriesTheConstantLabelsFirst) {
  Presentation presentation;
  presentation.labels = {{"cluster", "we\"ird\\\nname\xff"}, {"env", "prod"}};
  const std::string prefix = "{cluster=\"we\\\"ird\\\\\\nname\\\\xff\",env=\"prod\"";
  for (BackendSeries kind : {BackendSeries::cluster, BackendSeries::table, BackendSeries::none}) {
    presentation.backend_series = kind;
    const std::string text = exposition(cluster(), presentation);
    const std::vector<std::string> lines = sample_lines(text);
    ASSERT_GT(lines.size(), 20u);
    for (const std::string& line : lines) {
      const std::string name = line.substr(0, line.find_first_of("{ "));
      EXPECT_TRUE(line.starts_with(name + prefix)) << line;
    }
  }
  // A sample of its own labels keeps them after the constant ones.
  presentation.backend_series = BackendSeries::cluster;
  EXPECT_EQ(samples(exposition(cluster(), presentation), "healthy_report_up"),
            (std::vector<std::string>{"healthy_report_up" + prefix + "} 1"}));
  EXPECT_EQ(
      samples(exposition(cluster(), presentation), "healthy_report_backend_tablets")[0],
      "healthy_report_backend_tablets" + prefix + ",backend=\"10002\",host=\"be1.example\"} 30");
}

// The document of a failed run is the same series as a good run's, so that
// an alert on the last success of one cluster still finds it.
TEST(PrometheusLabels, TheDownDocumentCarriesThemAndTheirLastSuccessReadsBack) {
  const std::vector<std::pair<std::string, std::string>> labels = {{"cluster", "a b}"}};
  std::ostringstream down;
  render_prometheus_down(std::chrono::system_clock::time_point(std::chrono::seconds(1781500100)),
                         1781500000.5, labels, down);
  EXPECT_EQ(sample_lines(down.str()),
            (std::vector<std::string>{
                "healthy_report_up{cluster=\"a b}\"} 0",
                "healthy_report_last_run_timestamp_seconds{cluster=\"a b}\"} 1781500100",
                "healthy_report_last_success_timestamp_seconds{cluster=\"a b}\"} 1781500000.5"}));

  std::istringstream again(down.str());
  EXPECT_EQ(read_last_success(again), 1781500000.5);
  std::istringstream plain("healthy_report_last_success_timestamp_seconds 12\n");
  EXPECT_EQ(read_last_success(plain), 12.0);
  // Another metric whose name begins the same is not it.
  std::istringstream other("healthy_report_last_success_timestamp_seconds_x 12\n");
  EXPECT_EQ(read_last_success(other), std::nullopt);
}

TEST(PrometheusBackendSeries, EachChoiceAndTheHostLabel) {
  struct Case {
    BackendSeries kind;
    std::vector<std::string> cluster_bytes;
    std::vector<std::string> table_bytes;
  };
  const Case cases[] = {
      {BackendSeries::cluster,
       {"healthy_report_backend_bytes{backend=\"10002\",host=\"be1.example\"} 2684354560",
        // Not in the listing: no host label.
        "healthy_report_backend_bytes{backend=\"10003\"} 536870912"},
       {}},
      {BackendSeries::table,
       {},
       {"healthy_report_table_backend_bytes{database=\"shop\",table=\"b\",backend=\"10002\","
        "host=\"be1.example\"} 1073741824",
        "healthy_report_table_backend_bytes{database=\"shop\",table=\"a\",backend=\"10002\","
        "host=\"be1.example\"} 1610612736",
        "healthy_report_table_backend_bytes{database=\"shop\",table=\"a\",backend=\"10003\"} "
        "536870912"}},
      {BackendSeries::none, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const std::string text = exposition(cluster(), series(c.kind));
    EXPECT_EQ(samples(text, "healthy_report_backend_bytes"), c.cluster_bytes);
    EXPECT_EQ(samples(text, "healthy_report_table_backend_bytes"), c.table_bytes);
    // The listing's own figures, whatever the choice: one series per backend.
    EXPECT_EQ(samples(text, "healthy_report_backend_alive"),
              (std::vector<std::string>{
                  "healthy_report_backend_alive{backend=\"10002\",host=\"be1.example\"} 1",
                  "healthy_report_backend_alive{backend=\"10004\",host=\"be3.example\"} 0"}));
    EXPECT_EQ(samples(text, "healthy_report_backend_data_used_bytes").size(), 2u);
    // 30 and 10 tablets: 1.5 times the mean; 3 GB and 1 GB likewise.
    EXPECT_EQ(samples(text, "healthy_report_backend_tablets_max_over_mean"),
              (std::vector<std::string>{"healthy_report_backend_tablets_max_over_mean 1.5"}));
    EXPECT_EQ(samples(text, "healthy_report_backend_data_used_max_over_mean"),
              (std::vector<std::string>{"healthy_report_backend_data_used_max_over_mean 1.5"}));
  }
  // Without the listing: ids alone, and none of the listing's families.
  RunReport unlisted = cluster();
  unlisted.backends.reset();
  const std::string text = exposition(unlisted, {});
  EXPECT_EQ(
      samples(text, "healthy_report_backend_bytes"),
      (std::vector<std::string>{"healthy_report_backend_bytes{backend=\"10002\"} 2684354560",
                                "healthy_report_backend_bytes{backend=\"10003\"} 536870912"}));
  EXPECT_EQ(text.find("healthy_report_backend_alive"), std::string::npos);
}

// Two backends down are two findings; their series differ in the backend.
TEST(PrometheusFindings, BackendFindingsAreDistinctSeries) {
  RunReport report = cluster();
  report.backends->push_back({"10005", std::nullopt, false, 10, kGiB});
  const std::string text = exposition(report, {});
  EXPECT_EQ(samples(text, "healthy_report_finding"),
            (std::vector<std::string>{
                "healthy_report_finding{kind=\"backend_down\",severity=\"critical\",database=\"\","
                "table=\"\",partition=\"\",backend=\"10004\"} 1",
                "healthy_report_finding{kind=\"backend_down\",severity=\"critical\",database=\"\","
                "table=\"\",partition=\"\",backend=\"10005\"} 1",
                "healthy_report_finding{kind=\"backends_unbalanced\",severity=\"warning\","
                "database=\"\",table=\"\",partition=\"\",backend=\"10002\"} 1"}));
}

TEST(BackendNames, HostAndIdWhereTheListingGivesAHost) {
  RunReport report = cluster();
  report.backends->push_back({"10005", "", true, 1, 1});
  const ReportModel model = build_report_model(report, CheckThresholds{});
  EXPECT_EQ(model.backend_name("10002"), "be1.example (10002)");
  EXPECT_EQ(model.backend_name("10003"), "10003");  // measured, not listed
  EXPECT_EQ(model.backend_name("10005"), "10005");  // an empty host is none
  EXPECT_EQ(model.backend_name("99"), "99");
  ASSERT_NE(model.backend_host("10004"), nullptr);
  EXPECT_EQ(*model.backend_host("10004"), "be3.example");
  // Every backend once, by id: the measured and the listed.
  std::vector<std::string> ids;
  for (const BackendView& backend : model.backends) ids.push_back(backend.name);
  EXPECT_EQ(ids, (std::vector<std::string>{"be1.example (10002)", "10003", "be3.example (10004)",
                                           "10005"}));
  // The finding of a backend down names it the same way.
  bool down = false;
  for (const Finding& finding : model.findings) {
    if (finding.kind != FindingKind::backend_down) continue;
    down = true;
    EXPECT_EQ(finding.text(), "backend be3.example (10004) is not alive");
    ASSERT_NE(finding.backend(), nullptr);
    EXPECT_EQ(*finding.backend(), "10004");
  }
  EXPECT_TRUE(down);
}

}  // namespace
