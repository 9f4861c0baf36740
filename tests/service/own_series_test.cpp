// The service's own series: exact text, as the exposition format's own
// checker reads it, with the run's constant labels on every sample.

#include "service/own_series.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "http_client.h"

namespace {

using service::ServiceFigures;

// Checks the text rendered from a ServiceFigures, first through own_series_text and then through
// ServiceSeries, which holds figures that one thread replaces while another reads them. The first
// two tests also hand their text to promtool_check and expect status 0, so a change to the format
// has to satisfy both the expected strings and that checker. The last test runs a writer and a
// reader at once and looks at the final figures only after the writer has ended.
TEST(OwnSeries, WritesEveryFamily) {
  const ServiceFigures figures{.version = "1.0.0",
                               .labels = {},
                               .runs_by_status = {{"critical", 0}, {"ok", 12}},
                               .next_run_seconds = 1800000900,
                               .run_delay_seconds = 2.5};
  const std::string text = service::own_series_text(figures);
  // Comparing the whole text also fixes the order of the families, a status with count 0 still
  // being written, and 1800000900 appearing in full rather than with an exponent.
  EXPECT_EQ(text,
            "# HELP healthy_report_build_info The service's version, as a label; always 1.\n"
            "# TYPE healthy_report_build_info gauge\n"
            "healthy_report_build_info{version=\"1.0.0\"} 1\n"
            "# HELP healthy_report_service_runs_total Runs the service finished since it "
            "started, by status.\n"
            "# TYPE healthy_report_service_runs_total counter\n"
            "healthy_report_service_runs_total{status=\"critical\"} 0\n"
            "healthy_report_service_runs_total{status=\"ok\"} 12\n"
            "# HELP healthy_report_next_run_timestamp_seconds When the next run starts, in "
            "seconds since the epoch.\n"
            "# TYPE healthy_report_next_run_timestamp_seconds gauge\n"
            "healthy_report_next_run_timestamp_seconds 1800000900\n"
            "# HELP healthy_report_service_run_delay_seconds How much later than planned the "
            "last run started, as the run before it was still going.\n"
            "# TYPE healthy_report_service_run_delay_seconds gauge\n"
            "healthy_report_service_run_delay_seconds 2.5\n");
  const PromtoolResult checked = promtool_check(text);
  EXPECT_EQ(checked.status, 0) << checked.output;
}

TEST(OwnSeries, ConstantLabelsOnEverySampleAndValuesEscaped) {
  // The version holds a real quote and backslash, and the cluster label a real line break.
  const ServiceFigures figures{.version = "1.0\"x\\",
                               .labels = {{"cluster", "prod\neu"}},
                               .runs_by_status = {{"ok", 1}},
                               .next_run_seconds = std::nullopt,
                               .run_delay_seconds = 0};
  const std::string text = service::own_series_text(figures);
  // The line break must come out as a backslash and an n, since a raw one would split the sample
  // over two lines. The constant label stands before the family's own.
  EXPECT_NE(
      text.find("healthy_report_build_info{cluster=\"prod\\neu\",version=\"1.0\\\"x\\\\\"} 1\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("healthy_report_service_runs_total{cluster=\"prod\\neu\",status=\"ok\"} 1\n"),
            std::string::npos);
  EXPECT_NE(text.find("healthy_report_service_run_delay_seconds{cluster=\"prod\\neu\"} 0\n"),
            std::string::npos);
  // No run planned (one is in progress): no next-run series.
  EXPECT_EQ(text.find("next_run"), std::string::npos);
  EXPECT_EQ(promtool_check(text).status, 0) << promtool_check(text).output;
}

TEST(OwnSeries, ReadWhileUpdated) {
  // Starting with an "ok" count of 0 lets the reader find the series even before the writer's
  // first set.
  service::ServiceSeries series(ServiceFigures{.version = "1.0.0",
                                               .labels = {},
                                               .runs_by_status = {{"ok", 0}},
                                               .next_run_seconds = 100,
                                               .run_delay_seconds = 0});
  std::thread writer([&] {
    for (uint64_t i = 1; i <= 2000; ++i)
      series.set(ServiceFigures{.version = "1.0.0",
                                .labels = {},
                                .runs_by_status = {{"ok", i}},
                                .next_run_seconds = 100.0 + static_cast<double>(i),
                                .run_delay_seconds = 0});
  });
  // The searched text stops before the value, because a read may meet any count from 0 to 2000.
  for (int i = 0; i < 2000; ++i)
    ASSERT_NE(series.text().find("healthy_report_service_runs_total{status=\"ok\"} "),
              std::string::npos);
  // Joining first guarantees that the last set, with i = 2000, has happened before the final read.
  writer.join();
  EXPECT_NE(series.text().find("{status=\"ok\"} 2000\n"), std::string::npos);
}

}  // namespace
