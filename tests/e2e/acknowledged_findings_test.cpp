// Findings acknowledged in the configuration's [check] section, over the
// wire: left out of the verdict and the alerts, shown apart with their
// reason, kept in JSON; an acknowledgement past its date or covering nothing
// is named on standard error.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using namespace tool_run;

// The date `offset_days` from today (UTC), as the configuration writes it.
std::string day_text(int offset_days) {
  using namespace std::chrono;
  // The clock is cut to whole days before the offset is added, so the result doesn't depend on the
  // time of day. Adding on the day count, not on the fields of the date, carries over month ends:
  // 30 days from 2025-01-31 give 2025-03-02.
  const year_month_day day(floor<days>(system_clock::now()) + days(offset_days));
  char text[16];
  // The chrono types need explicit casts, since snprintf takes plain int and unsigned for these
  // formats. The zero padding gives ten characters, which fit the buffer with their terminator.
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
  return text;
}

// One run against its own frontend with `check_lines` as the
// configuration's [check] section.
ProcessResult run_acknowledging(const json& cluster, const std::string& check_lines,
                                const std::vector<std::string>& args) {
  // The frontend must outlive run_program, so it is a local of this function and ends only when
  // the result is returned. Each call starts from a fresh one, so two runs in a test share no
  // state.
  FrontendProcess frontend(cluster);
  TempDir dir;
  const std::string config = frontend.write_config(dir);
  // Append mode keeps the settings that write_config put there; a plain ofstream would empty the
  // file first. The stream is a temporary, closed and flushed at the end of this statement, before
  // the program reads the file. Empty check_lines leave a bare section header, the baseline
  // without acknowledgements.
  std::ofstream(config, std::ios::app) << "\n[check]\n" << check_lines;
  std::vector<std::string> all = {"--config", config};
  all.insert(all.end(), args.begin(), args.end());
  return run_program(built_program("healthy_report"), all, {}, dir.path());
}

// Text without a line break comes back whole, since substr takes npos as up to the end.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// One table whose tablet spread is critical by default.
json skewed_cluster() { return skew_cluster({"1.9 GB", "0.1 GB"}); }

// Writes the key with its entry on an indented line below, while the HTML test uses the form on
// one line. An offset of 0 ends the acknowledgement today, a negative one in the past.
std::string acknowledging(const std::string& place, int until_offset) {
  return "acknowledge =\n    skewed " + place + " until " + day_text(until_offset) +
         ": split planned\n";
}

TEST(AcknowledgedFindings, TheCheckLeavesThemOutUntilTheirDayIsOver) {
  struct Case {
    const char* what;
    std::string check_lines;
    int status;
    std::string verdict_start;
    std::string diagnostic;  // on standard error after the run's lines; empty: none
  };
  // The offsets 0 and -1 pin the boundary: the last day named still counts as covered, the day
  // after no longer. The entry for db.* also shows that a pattern covers the table. The two
  // entries without effect must leave the verdict exactly as with no entry at all.
  const std::vector<Case> cases = {
      {"none", "", 2, "HEALTHY_REPORT CRITICAL - 1 table, 1 skewed table", ""},
      {"holding", acknowledging("db.big", 30), 0, "HEALTHY_REPORT OK - 1 table", ""},
      {"holding through today", acknowledging("db.*", 0), 0, "HEALTHY_REPORT OK - 1 table", ""},
      {"ended yesterday", acknowledging("db.big", -1), 2,
       "HEALTHY_REPORT CRITICAL - 1 table, 1 skewed table",
       "healthy_report: the acknowledgement of skewed at db.big until " + day_text(-1) +
           " has ended: its findings count again\n"},
      {"covering nothing", acknowledging("other.big", 30), 2,
       "HEALTHY_REPORT CRITICAL - 1 table, 1 skewed table",
       "healthy_report: the acknowledgement of skewed at other.big until " + day_text(30) +
           " matches no finding\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProcessResult run = run_acknowledging(skewed_cluster(), c.check_lines, {"--check"});
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_TRUE(run.out.starts_with(c.verdict_start)) << first_line(run.out);
    // The expected start of the OK verdict is also a prefix of a line that goes on with a skewed
    // table, so starts_with alone would not notice the finding being counted.
    if (c.status == 0) {
      EXPECT_EQ(first_line(run.out).find("skewed table"), std::string::npos);
    }
    // With --check the connection lines go to standard error, before the
    // diagnostics.
    EXPECT_EQ(run.err, "connect successful\nconnect successful\n" + c.diagnostic);
  }
}

// Two runs over equal clusters, one without an acknowledgement, are compared entry by entry.
// Without --check both exit with 0 although the finding is critical.
TEST(AcknowledgedFindings, JsonKeepsThemWithTheAcknowledgement) {
  const ProcessResult plain = run_acknowledging(skewed_cluster(), "", {"--format", "json"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out.find("\"acknowledged\""), std::string::npos);

  const ProcessResult run =
      run_acknowledging(skewed_cluster(), acknowledging("db.big", 30), {"--format", "json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json document = json::parse(run.out);
  // Stops the test here on an empty list, because indexing a const json array past its end is
  // undefined.
  ASSERT_EQ(document["findings"].size(), 1u) << run.out;
  const json& finding = document["findings"][0];
  EXPECT_EQ(finding["kind"], "skewed");
  EXPECT_EQ(finding["table"], "big");
  EXPECT_EQ(finding["acknowledged"], (json{{"until", day_text(30)}, {"reason", "split planned"}}));
  // The rest of the entry is as without the acknowledgement.
  json unacknowledged = finding;
  // Erases from a copy, since finding refers into the const document.
  unacknowledged.erase("acknowledged");
  EXPECT_EQ(unacknowledged, json::parse(plain.out)["findings"][0]);
}

TEST(AcknowledgedFindings, TheTerminalShowsThemApartWithTheirReason) {
  const ProcessResult run =
      run_acknowledging(skewed_cluster(), acknowledging("db.big", 30), {"--findings"});
  ASSERT_EQ(run.status, 0) << run.err;
  const size_t findings = run.out.find("The Findings");
  // The first heading's text does not occur inside this one, so the two searches cannot hit the
  // same place, and the text between them is the list of open findings.
  const size_t acknowledged = run.out.find("The Acknowledged Findings");
  ASSERT_NE(findings, std::string::npos) << run.out;
  ASSERT_NE(acknowledged, std::string::npos) << run.out;
  EXPECT_LT(findings, acknowledged);
  const std::string open = run.out.substr(findings, acknowledged - findings);
  EXPECT_NE(open.find("No findings."), std::string::npos) << open;
  const std::string apart = run.out.substr(acknowledged);
  EXPECT_NE(apart.find("split planned"), std::string::npos) << apart;
  EXPECT_NE(apart.find(day_text(30)), std::string::npos) << apart;
  EXPECT_NE(apart.find("skewed"), std::string::npos) << apart;
}

// The reason carries markup, which must reach the page escaped and still readable as text.
TEST(AcknowledgedFindings, ThePageShowsThemInASectionOfTheirOwn) {
  const ProcessResult run = run_acknowledging(
      skewed_cluster(), "acknowledge = skewed db.big until " + day_text(30) + ": <b>planned</b>\n",
      {"--format", "html"});
  ASSERT_EQ(run.status, 0) << run.err;
  const size_t findings = run.out.find("<section id=\"findings\">");
  const size_t acknowledged = run.out.find("<section id=\"acknowledged\">");
  ASSERT_NE(findings, std::string::npos);
  ASSERT_NE(acknowledged, std::string::npos);
  EXPECT_LT(findings, acknowledged);
  // The closing tag is searched from the section's own start; from the beginning of the page it
  // would be that of an earlier section.
  const std::string section =
      run.out.substr(acknowledged, run.out.find("</section>", acknowledged));
  EXPECT_NE(section.find("&lt;b&gt;planned&lt;/b&gt;"), std::string::npos) << section;
  EXPECT_NE(section.find(day_text(30)), std::string::npos) << section;

  const ProcessResult plain = run_acknowledging(skewed_cluster(), "", {"--format", "html"});
  EXPECT_EQ(plain.out.find("id=\"acknowledged\""), std::string::npos);
}

TEST(AcknowledgedFindings, PrometheusCountsThemApart) {
  const ProcessResult plain = run_acknowledging(skewed_cluster(), "", {"--format", "prometheus"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out.find("healthy_report_findings_acknowledged"), std::string::npos);

  const ProcessResult run =
      run_acknowledging(skewed_cluster(), acknowledging("db.big", 30), {"--format", "prometheus"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string& out = run.out;
  EXPECT_NE(out.find("# TYPE healthy_report_findings_acknowledged gauge\n"), std::string::npos)
      << out;
  // The leading line break ties the match to a sample line, and the trailing one fixes the whole
  // value, so that 10 would not pass for 1.
  EXPECT_NE(out.find("\nhealthy_report_findings_acknowledged{kind=\"skewed\"} 1\n"),
            std::string::npos)
      << out;
  // Every kind, 0 included.
  EXPECT_NE(out.find("\nhealthy_report_findings_acknowledged{kind=\"backend_down\"} 0\n"),
            std::string::npos)
      << out;
  // The brace matters: without it the search would also hit healthy_report_findings, which stays
  // in the output. The acknowledged finding loses its own sample, while its severity count below
  // remains, at 0.
  EXPECT_EQ(out.find("healthy_report_finding{"), std::string::npos) << out;
  EXPECT_NE(out.find("healthy_report_findings{kind=\"skewed\",severity=\"critical\"} 0\n"),
            std::string::npos)
      << out;

  TempDir dir;
  const std::string file = dir.write("metrics.prom", out);
  // The path is passed as the shell's $0, so it needs no quoting inside the script. The test needs
  // promtool on the path; without it the shell exits with 127 and the check fails.
  const ProcessResult check =
      run_program("/bin/sh", {"-c", "promtool check metrics < \"$0\"", file});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

}  // namespace
