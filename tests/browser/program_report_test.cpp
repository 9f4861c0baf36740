// The real program against a small known cluster, writing its HTML report,
// opened in a headless browser: the charts follow from the cluster's tablet
// listings, names from the cluster stay text, and the page starts no request.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/browser.h"
#include "support/process.h"

namespace {

using nlohmann::json;

json tablet(const char* size, json backend) { return {{"DataSize", size}, {"BackendId", backend}}; }

json olap_table(const std::string& name, const char* data_size, json tablets,
                const char* replication = "3", const char* buckets = "4") {
  return {{"name", name},
          {"partitions", json::array({{{"PartitionName", "p1"},
                                       {"ReplicationNum", replication},
                                       {"Buckets", buckets},
                                       {"DataSize", data_size}}})},
          {"tablets", std::move(tablets)}};
}

// Five tables: four with two tablets or more, charted by falling spread
// (orders, the hostile name, events, items); one with a single tablet and
// a single-replica partition; both it and the hostile one have 80 buckets
// of tablets too small. The hostile table's listing names no backend;
// the generated listing of events cycles over backends 10002 to 10004.
json known_cluster() {
  json tables = json::array();
  tables.push_back(
      olap_table("orders", "2.000 GB",
                 json::array({tablet("100.000 MB", "10001"), tablet("100.000 MB", "10002"),
                              tablet("100.000 MB", "10003"), tablet("1.700 GB", "10001")})));
  tables.push_back(
      olap_table("items", "600.000 MB",
                 json::array({tablet("200.000 MB", "10001"), tablet("200.000 MB", "10002"),
                              tablet("200.000 MB", "10003")})));
  tables.push_back(
      olap_table("single", "50.000 MB", json::array({tablet("50.000 MB", "10002")}), "1", "80"));
  tables.push_back(olap_table(
      "<script>alert(1)</script>", "40.000 MB",
      json::array({tablet("10.000 MB", nullptr), tablet("30.000 MB", nullptr)}), "3", "80"));
  tables.push_back(olap_table("events", "600.000 MB",
                              {{"count", 300}, {"sizes", json::array({"1 MB", "2 MB", "3 MB"})}}));
  // The backend listing names three of the four backends by host.
  json backends = json::array({{{"BackendId", "10001"}, {"Host", "be-a.example"}},
                               {{"BackendId", "10002"}, {"Host", "be-b.example"}},
                               {{"BackendId", "10003"}, {"Host", "be-c.example"}}});
  return {{"user", "root"},
          {"password", ""},
          {"databases", json::array({{{"name", "default_cluster:shop"}, {"tables", tables}}})},
          {"backends", std::move(backends)}};
}

size_t count(std::string_view text, std::string_view what) {
  size_t found = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
    ++found;
  }
  return found;
}

// Per chart in page order: its kind, bars and labels.
std::vector<std::string> chart_counts(const std::string& dom) {
  std::vector<std::string> found;
  const std::string_view start = "<figure class=\"chart\" data-chart=\"";
  for (size_t at = dom.find(start); at != std::string::npos; at = dom.find(start, at + 1)) {
    const size_t kind_start = at + start.size();
    const std::string_view chart = std::string_view(dom).substr(at, dom.find("</figure>", at) - at);
    std::ostringstream entry;
    entry << dom.substr(kind_start, dom.find('"', kind_start) - kind_start) << ' '
          << count(chart, "<rect class=\"bar") << ' ' << count(chart, "<text class=\"label\"");
    found.push_back(entry.str());
  }
  return found;
}

std::string section(const std::string& dom, std::string_view id) {
  const size_t start = dom.find("<section id=\"" + std::string(id) + "\">");
  if (start == std::string::npos) return "";
  return dom.substr(start, dom.find("</section>", start) - start);
}

TEST(BrowserProgramReport, HtmlReportOfAKnownClusterInTheBrowser) {
  FrontendProcess frontend(known_cluster());
  TempDir dir;
  const std::string config = frontend.write_config(dir, "shop,gone");
  const std::string report = dir.path() + "/report.html";
  const ProcessResult run =
      run_program(built_program("healthy_report"),
                  {"--config", config, "--format", "html", "--output", report});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");

  const LoadedPage page = load_in_browser(report);
  // Detail charts only for the tables with a finding, in the order of their
  // worst: orders is skewed, single has one replica (a warning) and, like
  // the hostile table, tablets too small (advice).
  EXPECT_EQ(chart_counts(page.dom), (std::vector<std::string>{"skew 4 4",      // the spread chart
                                                              "sizes 4 0",     // orders
                                                              "backends 3 3",  // orders
                                                              "sizes 1 0",     // single
                                                              "backends 1 1",  // single
                                                              "sizes 2 0",     // hostile name
                                                              "backends 4 4"}));  // the cluster
  // The page opens with the run's state and the cluster, then the findings
  // by kind, the worst kind first and advice last.
  EXPECT_NE(page.dom.find("<h1><span class=\"badge critical\""), std::string::npos);
  const std::string findings = section(page.dom, "findings");
  EXPECT_EQ(count(findings, "<tr class="), 4u);
  const size_t skewed = findings.find(">skewed: 1 critical</h3>");
  const size_t replicas = findings.find(">replica partitions: 1 warning</h3>");
  const size_t small = findings.find(">tablets too small: 2 advice</h3>");
  EXPECT_LT(skewed, replicas) << findings;
  EXPECT_LT(replicas, small) << findings;
  EXPECT_NE(small, std::string::npos) << findings;
  EXPECT_LT(findings.find("<td>critical</td><td><a href=\"#table-1\">shop.orders</a></td>"),
            findings.find("<td>warning</td>"))
      << findings;
  EXPECT_NE(findings.find("use 1 bucket for new partitions"), std::string::npos) << findings;
  // Backends by their hosts where the listing names them, else by id.
  const std::string backends = section(page.dom, "backends");
  for (const char* name : {">be-a.example (10001)</text>", ">be-b.example (10002)</text>",
                           ">be-c.example (10003)</text>", ">backend 10004</text>"}) {
    EXPECT_NE(backends.find(name), std::string::npos) << name << "\n" << backends;
  }
  EXPECT_NE(backends.find("<tr><td>be-a.example (10001)</td><td>yes</td>"), std::string::npos);
  const std::string skew = section(page.dom, "skew");
  const std::vector<std::string> names = {
      "shop.orders", "shop.&lt;script&gt;alert(1)&lt;/script&gt;", "shop.events", "shop.items"};
  size_t at = 0;
  for (const auto& name : names) {
    at = skew.find(">" + name + "</text>", at);
    EXPECT_NE(at, std::string::npos) << name << " missing or out of order";
  }
  EXPECT_EQ(count(section(page.dom, "overview"), "<tr"), 1u + 5u);
  EXPECT_EQ(count(section(page.dom, "partitions"), "<tr"), 1u + 1u);
  EXPECT_NE(section(page.dom, "partitions")
                .find("<td>single(schema is 1 replica)</td><td>p1</td><td class=\"num\" "
                      "data-v=\"52428800\">50.00 MB</td>"),
            std::string::npos)
      << section(page.dom, "partitions");
  EXPECT_EQ(count(section(page.dom, "problems"), "<tr"), 1u + 1u);
  EXPECT_NE(page.dom.find("Frontend <strong>127.0.0.1:" + std::to_string(frontend.port())),
            std::string::npos);

  EXPECT_EQ(count(page.dom, "<script"), 1u);
  EXPECT_NE(page.dom.find("<table data-sortable=\"ready\">"), std::string::npos);
  EXPECT_EQ(page.page_requests, std::vector<std::string>{});
}

// Two runs with --history, the cluster changed in between (a table grew, one
// appeared, one disappeared, a partition lost replicas): the page opens with
// what is new and charts each table with a finding over the runs, and still
// starts no request.
TEST(BrowserProgramReport, HistoryOpensTheFindingsWithWhatIsNew) {
  TempDir dir;
  const std::string history = dir.path() + "/runs.db";
  const auto run_with = [&](const FrontendProcess& frontend) {
    const std::string report = dir.path() + "/report.html";
    const ProcessResult run =
        run_program(built_program("healthy_report"),
                    {"--config", frontend.write_config(dir), "--format", "html", "--output", report,
                     "--history", history, "--min-replicas", "2", "--min-size", "1MB"});
    EXPECT_EQ(run.status, 0) << run.err;
    return report;
  };
  json before = known_cluster();
  json& tables = before["databases"][0]["tables"];
  tables.push_back(
      olap_table("gone", "10.000 MB", json::array({tablet("10.000 MB", "10001")}), "3", "80"));
  int port = 0;
  {
    FrontendProcess first(before);
    port = first.port();
    run_with(first);
  }
  json after = known_cluster();
  json& changed = after["databases"][0]["tables"];
  changed[0]["partitions"][0]["DataSize"] = "3.000 GB";  // orders grew
  changed[1]["partitions"][0]["ReplicationNum"] = "1";   // items lost replicas
  changed.push_back(
      olap_table("fresh", "10.000 MB", json::array({tablet("10.000 MB", "10001")}), "3", "80"));
  FrontendProcess second(after, {"--port", std::to_string(port)});
  const LoadedPage page = load_in_browser(run_with(second));

  const std::string history_part = section(page.dom, "history");
  ASSERT_NE(history_part, "") << page.dom.substr(0, 2000);
  // What changed is one of the page's links.
  EXPECT_NE(page.dom.find("<a href=\"#history\">What changed</a>"), std::string::npos);
  EXPECT_LT(page.dom.find("<section id=\"history\">"), page.dom.find("<section id=\"skew\">"));
  EXPECT_NE(history_part.find("<h2>What changed since "), std::string::npos);
  // The findings open with what is new, and mark it.
  const std::string findings = section(page.dom, "findings");
  const size_t opening = findings.find("<p class=\"new-since\"><strong>");
  ASSERT_NE(opening, std::string::npos) << findings;
  EXPECT_LT(opening, findings.find("<table"));
  EXPECT_NE(findings.find(" new</strong> (first seen within the last 24 hours)", opening),
            std::string::npos);
  EXPECT_NE(findings.find("<small>first seen "), std::string::npos) << findings;
  EXPECT_EQ(count(findings, "<strong class=\"new\">new</strong>"),
            count(history_part.substr(0, history_part.find("<h3>Resolved")), "<tr") - 1)
      << findings;
  // items' partition: under the replica floor and at replication number 1.
  EXPECT_NE(history_part.find("<td>under replicated</td><td>shop.items partition p1</td>"),
            std::string::npos)
      << history_part;
  EXPECT_NE(history_part.find("Tables that appeared: shop.fresh."), std::string::npos);
  EXPECT_NE(history_part.find("Tables that disappeared: shop.gone."), std::string::npos);
  EXPECT_NE(history_part.find("<h3>Resolved since then</h3>"), std::string::npos);
  // Every table with a finding is charted; items, measured twice, with two
  // points of size and two of tablet_cv, fresh with its one size (a single
  // tablet has no tablet_cv: no chart of it).
  EXPECT_GE(count(history_part, "data-chart=\"history-size\""), 3u);
  const auto card = [&](const std::string& name) {
    const size_t start = history_part.find("<h3>" + name + "</h3>");
    if (start == std::string::npos) return std::string();
    return history_part.substr(start, history_part.find("</article>", start) - start);
  };
  EXPECT_EQ(count(card("shop.items"), "<circle class=\"point\""), 4u) << card("shop.items");
  EXPECT_EQ(count(card("shop.fresh"), "<circle class=\"point\""), 1u) << card("shop.fresh");
  EXPECT_EQ(count(card("shop.fresh"), "data-chart=\"history-cv\""), 0u);
  EXPECT_EQ(card("shop.gone"), "");
  EXPECT_EQ(page.page_requests, std::vector<std::string>{});
}

}  // namespace
