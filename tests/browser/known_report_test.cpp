// The HTML report of a known run, opened in a real headless browser: what the
// browser built from the page (charts, their bars and labels, the tables),
// that names from the cluster stay text, that the page reads completely
// without JavaScript, and that opening it asks the network for nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "render/html_page.h"
#include "support/browser.h"
#include "support/process.h"
#include "support/records.h"

namespace {

constexpr double kGiB = 1073741824.0;

// A table whose tablets grow evenly and end in one tablet `spike` times the
// others; its spread figures are given, not derived.
TableHealthRecord measured(std::string db, std::string tb, double gib, double cv, int64_t tablets,
                           double spike = 1) {
  TableHealthRecord r;
  r.db_name = std::move(db);
  r.tb_name = std::move(tb);
  r.data_size_bytes = gib * kGiB;
  r.data_size = std::round(gib * 1024 * 100) / 100;
  r.replica_counts = tablets * 3;
  r.figures.tablet_count = tablets;
  r.figures.cv = cv;
  r.figures.mean_bytes = r.data_size_bytes / static_cast<double>(tablets);
  r.figures.stddev_bytes = cv * r.figures.mean_bytes;
  const int64_t points = std::min<int64_t>(tablets, kSizeProfilePoints);
  for (int64_t i = 0; i < points; ++i) {
    const double base = r.figures.mean_bytes * (0.5 + static_cast<double>(i) / points);
    r.figures.size_profile.push_back(i + 1 == points ? base * spike : base);
  }
  r.mean = std::round(r.figures.mean_bytes / 1048576 * 100) / 100;
  r.sqrt = std::round(r.figures.stddev_bytes / 1048576 * 100) / 100;
  return r;
}

const std::string kHostileScript = "<script>alert(1)</script>";
const std::string kHostileImage = "<img src=x onerror=\"document.title='pwned'\">";

// 25 tables in three databases: 23 with a spread (20 of them charted), one
// with a single tablet, one without tablets; two name their backends.
RunReport known_report() {
  RunReport report;
  report.frontend_host = "127.0.0.1";
  report.frontend_port = 9030;
  report.generated_at = std::chrono::system_clock::from_time_t(1765782000);
  report.duration_seconds = 2.5;
  report.tables.push_back(measured("sales", "orders", 48, 1.8, 1000, 40));
  report.tables.back().figures.backend_bytes = {
      {"10001", 30 * kGiB}, {"10002", 10 * kGiB}, {"10003", 8 * kGiB}};
  report.tables.push_back(measured("web", kHostileScript, 3, 1.2, 8, 6));
  report.tables.push_back(measured("web", kHostileImage, 2, 0.9, 4, 4));
  for (int i = 18; i >= 1; --i) {
    report.tables.push_back(
        measured("logs", "t" + std::to_string(100 + i).substr(1), 1, 0.04 * i, 10, 1 + 0.1 * i));
    if (i == 18) {
      report.tables.push_back(measured("sales", "items", 6, 0.7, 32, 3));
      report.tables.back().figures.backend_bytes = {{"10001", 2 * kGiB}, {"10003", 4 * kGiB}};
    }
  }
  report.tables.push_back(measured("sales", "customers", 2, 0.15, 16));
  report.tables.push_back(measured("logs", "single", 0.5, 0, 1));
  TableHealthRecord empty;
  empty.db_name = "logs";
  empty.tb_name = "empty";
  report.tables.push_back(empty);

  // Thirteen partitions with the replication number: more than a kind
  // shows in view.
  TableHealthRecord replicated = report.tables[1];
  for (int i = 1; i <= 13; ++i) replicated.replica_partitions.push_back("p" + std::to_string(i));
  replicated.is_schema = true;
  report.replica_tables = {records::second_pass_record(replicated)};
  report.problems = {
      {Problem::Kind::table_unreadable, "web", kHostileScript, "table " + kHostileScript + " lost"},
      {Problem::Kind::database_not_found, "gone", "", "database gone not found"}};
  return report;
}

// The known run as given labels.
std::string known_page() {
  std::ostringstream page;
  const RunReport facts = known_report();
  Presentation presentation;
  presentation.labels = {{"env", "prod"}, {"team", kHostileScript}};
  render_html(build_report_model(facts, CheckThresholds{}, presentation), page);
  return page.str();
}

std::string write_known_page(const TempDir& dir) { return dir.write("report.html", known_page()); }

size_t count(std::string_view text, std::string_view what) {
  size_t found = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
    ++found;
  }
  return found;
}

struct ChartCount {
  std::string kind;
  size_t bars = 0;
  size_t labels = 0;
  bool operator==(const ChartCount&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ChartCount& c) {
  return out << "{" << c.kind << ", " << c.bars << " bars, " << c.labels << " labels}";
}

// Every chart the browser built, in page order, with its bars and labels.
std::vector<ChartCount> chart_counts(const std::string& dom) {
  std::vector<ChartCount> found;
  const std::string_view start = "<figure class=\"chart\" data-chart=\"";
  for (size_t at = dom.find(start); at != std::string::npos; at = dom.find(start, at + 1)) {
    const size_t kind_start = at + start.size();
    const std::string_view chart = std::string_view(dom).substr(at, dom.find("</figure>", at) - at);
    found.push_back({dom.substr(kind_start, dom.find('"', kind_start) - kind_start),
                     count(chart, "<rect class=\"bar"), count(chart, "<text class=\"label\"")});
  }
  return found;
}

std::string section(const std::string& dom, std::string_view id) {
  const size_t start = dom.find("<section id=\"" + std::string(id) + "\">");
  if (start == std::string::npos) return "";
  return dom.substr(start, dom.find("</section>", start) - start);
}

// What the known report must show, whether or not scripts run.
void expect_complete_known_page(const std::string& dom) {
  // The skew chart, the detail charts of the ten tables with a finding (in
  // the findings' order, compared here as a set), then the cluster's backends.
  std::vector<ChartCount> charts = chart_counts(dom);
  ASSERT_EQ(charts.size(), 14u);
  EXPECT_EQ(charts.front(), (ChartCount{"skew", 20, 20}));
  EXPECT_EQ(charts.back(), (ChartCount{"backends", 3, 3}));
  std::vector<ChartCount> cards(charts.begin() + 1, charts.end() - 1);
  std::vector<ChartCount> expected = {{"sizes", 256, 0}, {"backends", 3, 3}, {"sizes", 8, 0},
                                      {"sizes", 4, 0},   {"sizes", 32, 0},   {"backends", 2, 2}};
  for (int table = 13; table <= 18; ++table) expected.push_back({"sizes", 10, 0});
  const auto order = [](const ChartCount& a, const ChartCount& b) {
    return std::tie(a.kind, a.bars, a.labels) < std::tie(b.kind, b.bars, b.labels);
  };
  std::sort(cards.begin(), cards.end(), order);
  std::sort(expected.begin(), expected.end(), order);
  EXPECT_EQ(cards, expected);

  // The page opens with the state, the cluster and the labels (names stay
  // text there too).
  const size_t body = dom.find("<body>");
  ASSERT_NE(body, std::string::npos);
  const std::string opening = dom.substr(body, dom.find("<p class=\"meta\">") - body);
  EXPECT_NE(opening.find("<body>\n<header>\n<h1><span class=\"badge critical\""), std::string::npos)
      << opening;
  EXPECT_NE(opening.find(">CRITICAL</span> Table health report of 127.0.0.1:9030</h1>"),
            std::string::npos)
      << opening;
  EXPECT_NE(opening.find("<li>env=prod</li><li>team=&lt;script&gt;alert(1)&lt;/script&gt;</li>"),
            std::string::npos)
      << opening;
  EXPECT_NE(opening.find("<p class=\"verdict\">25 tables, 10 skewed tables, 13 partitions with "
                         "replication number 1, 1 unreadable table, 1 database not found.</p>"),
            std::string::npos)
      << opening;

  // Then the findings, by kind: the ten skewed tables, then the thirteen
  // partitions, ten in view and three behind a closed <details>; each a row
  // with its severity, place and what to do.
  const size_t main_start = dom.find("<main>");
  ASSERT_NE(main_start, std::string::npos);
  EXPECT_EQ(dom.find("<section", main_start), dom.find("<section id=\"findings\">"));
  const std::string findings = section(dom, "findings");
  EXPECT_EQ(count(findings, "<tr class="), 23u);
  EXPECT_EQ(count(findings, "<tr class=\"crit\""), 2u);
  EXPECT_NE(findings.find("2 critical, 21 warning: 10 skewed, 13 replica partitions."),
            std::string::npos)
      << findings;
  const size_t skewed = findings.find(">skewed: 10 (2 critical, 8 warning)</h3>");
  const size_t replicas = findings.find(">replica partitions: 13 warning</h3>");
  const size_t folded = findings.find("<details>");
  ASSERT_NE(skewed, std::string::npos) << findings;
  ASSERT_NE(replicas, std::string::npos) << findings;
  ASSERT_NE(folded, std::string::npos) << findings;
  EXPECT_LT(skewed, replicas);
  EXPECT_LT(replicas, folded);
  EXPECT_EQ(count(findings, "<details"), 1u);
  EXPECT_EQ(count(findings.substr(skewed, replicas - skewed), "<tr class="), 10u);
  EXPECT_EQ(count(findings.substr(replicas, folded - replicas), "<tr class="), 10u);
  EXPECT_EQ(count(findings.substr(folded), "<tr class="), 3u);
  EXPECT_NE(findings.find("<summary>The other 3 replica partitions findings</summary>"),
            std::string::npos);
  // A table's place leads to its detail charts.
  EXPECT_NE(findings.find("<a href=\"#table-"), std::string::npos);

  EXPECT_EQ(count(section(dom, "overview"), "<tr"), 1u + 25u);
  EXPECT_EQ(count(section(dom, "partitions"), "<tr"), 1u + 13u);
  EXPECT_EQ(count(section(dom, "problems"), "<tr"), 1u + 2u);

  // The hostile names are text in every place they appear, never elements.
  EXPECT_EQ(count(dom, "<script"), 1u);
  EXPECT_EQ(count(dom, "<img"), 0u);
  EXPECT_GE(count(dom, "&lt;script&gt;alert(1)&lt;/script&gt;"), 5u);
  EXPECT_GE(count(dom, "&lt;img src=x onerror=\"document.title='pwned'\"&gt;"), 2u);
  EXPECT_NE(dom.find("<title>Table health of 127.0.0.1:9030</title>"), std::string::npos);
  EXPECT_NE(dom.find("<text class=\"label\" x=\"294.0\" y=\"38.0\">sales.orders</text>"),
            std::string::npos);
  EXPECT_TRUE(dom.ends_with("</html>\n"))
      << dom.substr(dom.size() - std::min<size_t>(200, dom.size()));
}

TEST(BrowserKnownReport, PageIsCompleteAndItsScriptRunsUnderThePolicy) {
  TempDir dir;
  const LoadedPage page = load_in_browser(write_known_page(dir));
  expect_complete_known_page(page.dom);
  // The sorting script ran (the policy admits it by its hash) and turned
  // the overview's column titles into buttons.
  EXPECT_NE(page.dom.find("<table data-sortable=\"ready\">"), std::string::npos);
  EXPECT_EQ(count(section(page.dom, "overview"), "<th class=\"num\"><button type=\"button\">"), 5u);
  EXPECT_EQ(page.page_requests, std::vector<std::string>{});
}

// The known page with its own script stopped by its policy: what a reader
// without JavaScript gets. (The browser's switch that turns scripts off also
// stops the serializer and the screenshot, which run as scripts.)
std::string write_known_page_without_script(const TempDir& dir) {
  std::string text = known_page();
  const size_t policy = text.find("script-src 'sha256-");
  if (policy == std::string::npos) throw std::runtime_error("the page has no script policy");
  text.replace(policy, text.find(';', policy) - policy, "script-src 'none'");
  return dir.write("no-script.html", text);
}

TEST(BrowserKnownReport, PageReadsCompletelyWithoutItsScript) {
  TempDir dir;
  const LoadedPage page = load_in_browser(write_known_page_without_script(dir));
  expect_complete_known_page(page.dom);
  EXPECT_NE(page.dom.find("<table data-sortable=\"\">"), std::string::npos);
  EXPECT_EQ(count(page.dom, "<button"), 0u);
  EXPECT_EQ(page.page_requests, std::vector<std::string>{});
}

// The check above would see a request: every kind of reference to something
// outside shows up as a request the page started.
TEST(BrowserKnownReport, RequestsThatAPageStartsAreSeen) {
  TempDir dir;
  const LoadedPage page = load_in_browser(dir.write(
      "outside.html",
      "<!DOCTYPE html><html><head><link rel=\"stylesheet\" href=\"http://assets.invalid/a.css\">"
      "<style>body { background: url(http://assets.invalid/c.png) }</style></head>"
      "<body><img src=\"http://assets.invalid/b.png\"><script>fetch('http://assets.invalid/d')"
      "</script></body></html>"));
  std::vector<std::string> requests = page.page_requests;
  std::sort(requests.begin(), requests.end());
  EXPECT_EQ(requests,
            (std::vector<std::string>{"http://assets.invalid/a.css", "http://assets.invalid/b.png",
                                      "http://assets.invalid/c.png", "http://assets.invalid/d"}));
}

// Screenshots with and without the page's script, kept in the build folder
// for a person to look at: the script only adds behaviour, so both look the
// same to the pixel.
TEST(BrowserKnownReport, ScreenshotLooksTheSameWithoutTheScript) {
  TempDir dir;
  std::vector<std::string> pictures;
  for (bool javascript : {true, false}) {
    const std::string page =
        javascript ? write_known_page(dir) : write_known_page_without_script(dir);
    const std::string png = built_program(javascript ? "browser-known-report.png"
                                                     : "browser-known-report-no-script.png");
    std::filesystem::remove(png);
    browser_screenshot(page, png, 2000);
    std::ifstream in(png, std::ios::binary);
    ASSERT_TRUE(in) << "no screenshot at " << png;
    std::string picture((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(picture.size(), 24u);
    EXPECT_EQ(picture.substr(0, 8), "\x89PNG\r\n\x1a\n");
    const auto be32 = [&](size_t at) {
      uint32_t value = 0;
      for (size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(picture[at + i]);
      return value;
    };
    EXPECT_EQ(be32(16), 1200u);
    EXPECT_EQ(be32(20), 2000u);
    pictures.push_back(std::move(picture));
  }
  EXPECT_TRUE(pictures[0] == pictures[1]) << "the page looks different without its script";
}

}  // namespace
