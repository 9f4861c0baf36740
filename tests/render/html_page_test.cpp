/*
 * Builds small reports in memory, renders each to one HTML string and checks that string by
 * searching it for exact markup. Data runs from the record helpers through build_report_model to
 * render_html, and other helpers cut the page back into charts, chart labels, sections and groups
 * of findings. The checks cover escaping of names, the content policy, the header, chart geometry,
 * the grouping and folding of findings, and the tables. Since the markup is compared literally, a
 * changed class, attribute order or number format shows up here. The tests share no state beyond
 * constants and can run in any order.
 */
#include "render/html_page.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "support/recorded_history.h"
#include "support/records.h"

namespace {

constexpr double kMiB = 1048576.0;
constexpr double kGiB = 1073741824.0;

// Makes a record whose figures agree only as far as the page needs them. The size in MiB is
// rounded to two decimals; with no tablets, the mean and the size profile keep their defaults.
TableHealthRecord table(std::string db, std::string tb, double data_bytes = 0,
                        std::optional<double> cv = std::nullopt, int64_t tablets = 0) {
  TableHealthRecord r;
  r.db_name = std::move(db);
  r.tb_name = std::move(tb);
  r.data_size_bytes = data_bytes;
  r.data_size = std::round(data_bytes / kMiB * 100) / 100;
  r.figures.cv = cv;
  r.figures.tablet_count = tablets;
  if (tablets > 0) {
    r.figures.mean_bytes = data_bytes / static_cast<double>(tablets);
    for (int64_t i = 0; i < std::min<int64_t>(tablets, kSizeProfilePoints); ++i) {
      // Sizes rise in steps of a quarter of the mean, so they need not add up to data_bytes. Three
      // tablets holding 40 MiB have a mean of 13.33 and sizes of 3.33, 6.67 and 10.00.
      r.figures.size_profile.push_back(r.figures.mean_bytes * static_cast<double>(i + 1) / 4);
    }
  }
  return r;
}

// Host, port, time and duration are fixed, so tests can expect literal header text. Tests change
// the returned report before rendering it.
RunReport report_of(std::vector<TableHealthRecord> tables) {
  RunReport report;
  report.frontend_host = "127.0.0.1";
  report.frontend_port = 9030;
  report.generated_at = std::chrono::system_clock::from_time_t(1765782000);  // 2025-12-15 07:00 UTC
  report.duration_seconds = 1.25;
  report.tables = std::move(tables);
  return report;
}

// The model is built anew on each call, so a test may render, change the report and render again.
// A null history leaves the history part out.
std::string render(const RunReport& report, const CheckThresholds& thresholds = {},
                   const Presentation& presentation = {}, const HistoryInput* history = nullptr) {
  std::ostringstream out;
  render_html(build_report_model(report, thresholds, presentation, history), out);
  return out.str();
}

// The search moves on by one character after a hit, so overlapping matches would count separately.
size_t count(std::string_view text, std::string_view what) {
  size_t found = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
    ++found;
  }
  return found;
}

// The markup of every chart of one kind, in page order.
std::vector<std::string> charts(const std::string& page, std::string_view kind) {
  std::vector<std::string> found;
  // The whole opening tag is matched, closing quote included, so a kind that merely begins with
  // the same letters is not taken.
  const std::string start = "<figure class=\"chart\" data-chart=\"" + std::string(kind) + "\">";
  for (size_t at = page.find(start); at != std::string::npos; at = page.find(start, at + 1)) {
    found.push_back(page.substr(at, page.find("</figure>", at) - at));
  }
  return found;
}

// The texts of the category labels of a chart, in order.
std::vector<std::string> labels(const std::string& chart) {
  std::vector<std::string> found;
  // The tag is left open because position attributes may follow the class; the text starts after
  // the next >. It is returned as written in the page, still escaped and possibly shortened.
  const std::string_view open = "<text class=\"label\"";
  for (size_t at = chart.find(open); at != std::string::npos; at = chart.find(open, at + 1)) {
    const size_t text_start = chart.find('>', at) + 1;
    found.push_back(chart.substr(text_start, chart.find("</text>", text_start) - text_start));
  }
  return found;
}

std::string section(const std::string& page, std::string_view id) {
  const size_t start = page.find("<section id=\"" + std::string(id) + "\">");
  // A missing section gives an empty string, in which any search for text finds nothing.
  if (start == std::string::npos) return "";
  return page.substr(start, page.find("</section>", start) - start);
}

// ---- Escaping ---------------------------------------------------------------

TEST(HtmlEscape, MarkupAndControlCharactersBecomeHarmless) {
  // Escaping is not idempotent: &amp; becomes &amp;amp;. A byte that is not UTF-8 is spelled \xff,
  // so a backslash that would make a name read like such a spelling becomes \x5c, which keeps the
  // two apart. The NUL case passes its length, 5, because a plain literal would end at the NUL.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"a&b \"c\" 'd'", "a&amp;b &quot;c&quot; &#39;d&#39;"},
      {"&amp;", "&amp;amp;"},
      {std::string("nul\0x", 5), "nul\uFFFDx"},
      {"bell\a del\x7f", "bell\uFFFD del\uFFFD"},
      {"tab\tline\nend\r", "tab\tline\nend\r"},
      {"订单 ümlaut", "订单 ümlaut"},
      {"bad \xff\xfe byte", "bad \\xff\\xfe byte"},  // shown, not one repair character
      {"a\\xff<", "a\\x5cxff&lt;"},
      {"a\\xff", "a\\x5cxff"},  // no markup, yet changed
      {"sales.orders_2024 (v2)", "sales.orders_2024 (v2)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(html_escape(c.in), c.out) << c.in;
}

// A bidirectional formatting character would reorder the page's text around
// it: it is replaced as a control character is.
TEST(HtmlEscape, BidirectionalCharactersAreReplacedAsControlCharactersAre) {
  // The row that comes back unchanged holds neighbours of the replaced ranges: U+200D and U+2010
  // lie on either side of U+200E and U+200F, U+202F follows U+202E, U+2065 precedes U+2066 and
  // U+061B precedes U+061C. A range check that is off by one fails there.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"evil\u202Etxt.exe", "evil\uFFFDtxt.exe"},
      {"<\u202A\u202B\u202C\u202D>", "&lt;\uFFFD\uFFFD\uFFFD\uFFFD&gt;"},
      {"\u2066\u2067\u2068\u2069", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"\u200E\u200F\u061C", "\uFFFD\uFFFD\uFFFD"},
      {"\u200D\u2010\u2065\u202F\u061B", "\u200D\u2010\u2065\u202F\u061B"},
      {"bad \xe2\x80 \u202E", "bad \\xe2\\x80 \uFFFD"},  // a cut sequence is bytes
  };
  for (const auto& c : cases) EXPECT_EQ(html_escape(c.in), c.out) << c.in;
}

// Markup enters by each route a name takes here: database, table, backend, partition, problem and
// frontend host. Each alert has its own number, so a failure shows which route let it through.
TEST(RenderHtml, HostileNamesFromTheClusterStayText) {
  RunReport report = report_of({
      table("<script>alert(1)</script>", "<img src=x onerror=alert(2)>", 4 * kGiB, 2.0, 8),
      table("sales\" onmouseover=\"alert(3)", "orders'><svg onload=alert(4)>", 4 * kGiB, 1.0, 8),
  });
  report.tables[0].figures.backend_bytes = {{"<b>1</b>", kGiB}};
  // Copied after the backend figures are set and before the partitions are, so the hostile
  // partition name exists only in the second-pass record.
  TableHealthRecord second = report.tables[0];
  second.replica_partitions = {"</td><script>alert(5)</script>"};
  report.replica_tables = {records::second_pass_record(second)};
  report.problems = {
      {Problem::Kind::table_unreadable, "<i>db", "<u>tb", "</table><script>x</script>"}};
  report.frontend_host = "<h1>host";

  const std::string page = render(report);
  // The page's own script is the only one, and no element came from a name.
  EXPECT_EQ(count(page, "<script"), 1u);
  // The page has an h1 of its own, so that search includes the text of the host name after the
  // tag.
  for (const char* element : {"<img", "<svg onload", "<b>", "<i>", "<u>", "<h1>host"}) {
    EXPECT_EQ(count(page, element), 0u) << element;
  }
  // The word onmouseover may well appear as text; what must not appear is the word followed by a
  // raw quote, which could open an attribute. The escaped form is expected further down.
  EXPECT_EQ(count(page, "onmouseover=\""), 0u);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;.&lt;img src=x onerror=alert(2)&gt;"),
            std::string::npos);
  EXPECT_NE(page.find("sales&quot; onmouseover=&quot;alert(3)"), std::string::npos);
  EXPECT_NE(page.find("&lt;/td&gt;&lt;script&gt;alert(5)&lt;/script&gt;"), std::string::npos);
}

// ---- The page as a whole ----------------------------------------------------

std::string base64(const unsigned char* data, size_t size) {
  // Base64 takes four characters for every three bytes, rounded up: a SHA-256 digest of 32 bytes
  // needs 4 * 11 = 44. EVP_EncodeBlock also writes a NUL, which lands on the string's own
  // terminator.
  std::string out(4 * ((size + 2) / 3), '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  // The returned length leaves out the NUL, so the string ends with the last base64 character.
  out.resize(static_cast<size_t>(written));
  return out;
}

TEST(RenderHtml, ThePolicyAllowsExactlyThePagesScriptAndNothingFromOutside) {
  const std::string page = render(report_of({table("d", "t", kGiB, 0.7, 4)}));
  const std::string open = "<script>";
  const size_t start = page.find(open) + open.size();
  // A browser hashes exactly the bytes between the tags, line breaks included, so the script must
  // be cut out without trimming for the digest to match the policy.
  const std::string script = page.substr(start, page.find("</script>", start) - start);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  // An ASSERT, because the digest buffer holds nothing usable if hashing fails and the comparison
  // after it would mean nothing.
  ASSERT_EQ(EVP_Digest(script.data(), script.size(), digest, &digest_size, EVP_sha256(), nullptr),
            1);
  EXPECT_NE(page.find("script-src 'sha256-" + base64(digest, digest_size) + "'"),
            std::string::npos);
  EXPECT_NE(page.find("default-src 'none'"), std::string::npos);
  // Nothing that a browser would fetch.
  for (const char* reference : {"http:", "https:", "src=", "url(", "@import", "<link"}) {
    EXPECT_EQ(count(page, reference), 0u) << reference;
  }
}

TEST(RenderHtml, HeaderSummarizesTheRun) {
  RunReport report = report_of({
      table("d", "skewed_big", 3 * kGiB, 1.5, 10),
      table("d", "warned_big", 2 * kGiB, 0.5, 10),
      table("d", "skewed_small", 10 * kMiB, 3.0, 10),  // below the minimum size: not judged
      table("d", "even_big", 2 * kGiB, 0.1, 10),
  });
  report.replica = 2;
  // Copies of the first two tables carry 2 + 1 partitions, which gives the 3 expected in the
  // header; the tables without a second-pass record add nothing.
  std::vector<TableHealthRecord> second = {report.tables[0], report.tables[1]};
  second[0].replica_partitions = {"p1", "p2"};
  second[1].replica_partitions = {"p3"};
  report.replica_tables = records::second_pass_records(second);
  // Three problems, each its own (one problem met twice would count once).
  for (const char* message : {"a", "b", "c"})
    report.problems.push_back({Problem::Kind::statement_failed, "d", "t", message});

  const std::string page = render(report);
  // Only the header is searched, so the same figure in a table further down cannot satisfy a
  // check.
  const std::string header = page.substr(0, page.find("</header>"));
  EXPECT_NE(header.find("<strong>127.0.0.1:9030</strong>"), std::string::npos);
  EXPECT_NE(header.find("made 2025-12-15 07:00:00 UTC"), std::string::npos);
  EXPECT_NE(header.find("replication number <strong>2</strong>"), std::string::npos);
  // The total is 3 + 2 + 2 GiB plus 10 MiB, or 7.0098, shown as 7.01. The small table counts
  // towards the size and the number of tables but not towards the skewed ones, while a spread of
  // exactly 0.5 does count as skewed.
  const struct {
    const char* term;
    const char* value;
  } figures[] = {{"tables measured", "4"},
                 {"total data", "7.01 GB"},
                 {"skewed tables", "2"},
                 {"partitions with replication number 2", "3"},
                 {"problems", "3"}};
  for (const auto& f : figures) {
    EXPECT_NE(header.find(std::string("<dt>") + f.term + "</dt><dd>" + f.value + "</dd>"),
              std::string::npos)
        << f.term;
  }
  // An IPv6 address has colons of its own, so it needs brackets to keep the port apart.
  report.frontend_host = "::1";
  // With no replication number the figure keeps its place in the header and its term says None.
  report.replica = std::nullopt;
  const std::string without_replica = render(report);
  EXPECT_NE(without_replica.find("<strong>[::1]:9030</strong>"), std::string::npos);
  EXPECT_NE(without_replica.find("<dt>partitions with replication number None</dt>"),
            std::string::npos);
}

// ---- Charts -----------------------------------------------------------------

// The title and heading name the cluster: its name, else its frontend.
TEST(RenderHtml, TitleAndHeadingNameTheCluster) {
  RunReport report = report_of({});
  const std::string unnamed = render(report);
  EXPECT_NE(unnamed.find("<title>Table health of 127.0.0.1:9030</title>"), std::string::npos);
  EXPECT_NE(unnamed.find("</span> Table health report of 127.0.0.1:9030</h1>"), std::string::npos);
  // The name replaces host and port in both places, and its angle brackets must be escaped inside
  // the title element as well.
  report.cluster_name = "east <1>";
  const std::string named = render(report);
  EXPECT_NE(named.find("<title>Table health of east &lt;1&gt;</title>"), std::string::npos);
  EXPECT_NE(named.find("</span> Table health report of east &lt;1&gt;</h1>"), std::string::npos);
}

// The page opens with the state --check would give, as a badge, then the
// cluster, the labels and the check's summary, before any other content.
TEST(RenderHtml, OpensWithTheStateTheClusterAndTheLabels) {
  // A failed statement with its last field set. The summary then opens with the lost connection
  // and still counts the failed statement.
  const Problem lost{Problem::Kind::statement_failed, "d", "gone", "Lost connection", true};
  // The spreads 0.1, 0.7 and 1.5 lie below, between and above the limits of 0.5 and 1.0. A problem
  // turns a healthy result into unknown, yet critical stays critical, since what was already found
  // outweighs what could not be read.
  const struct Case {
    const char* name;
    double cv;
    std::vector<Problem> problems;
    const char* badge;
    const char* summary;
  } cases[] = {
      {"healthy", 0.1, {}, "<span class=\"badge ok\"", "1 table."},
      {"skewed", 0.7, {}, "<span class=\"badge warning\"", "1 table, 1 skewed table."},
      {"part unread",
       0.1,
       {lost},
       "<span class=\"badge unknown\"",
       "connection to the frontend lost, 1 table, 1 failed statement."},
      {"critical and part unread",
       1.5,
       {lost},
       "<span class=\"badge critical\"",
       "connection to the frontend lost, 1 table, 1 skewed table, 1 failed statement."},
  };
  Presentation labelled;
  labelled.labels = {{"env", "prod"}, {"team", "<db>"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunReport report = report_of({table("d", "t", 4 * kGiB, c.cv, 4)});
    report.problems = c.problems;
    report.cluster_name = "east";
    const std::string page = render(report, {}, labelled);
    const size_t body = page.find("<body>\n");
    ASSERT_NE(body, std::string::npos);
    // The 7 is the length of "<body>\n", so the opening starts at the first character after it and
    // ends before the meta paragraph. It has to be taken off the length too, or the cut would run
    // past that paragraph.
    const std::string opening = page.substr(body + 7, page.find("<p class=\"meta\">") - body - 7);
    EXPECT_TRUE(opening.starts_with(std::string("<header>\n<h1>") + c.badge)) << opening;
    EXPECT_NE(opening.find(c.badge), std::string::npos) << opening;
    EXPECT_NE(opening.find("Table health report of east</h1>\n<ul class=\"labels\" "
                           "aria-label=\"labels\"><li>env=prod</li><li>team=&lt;db&gt;</li></ul>"),
              std::string::npos)
        << opening;
    EXPECT_NE(opening.find(std::string("<p class=\"verdict\">") + c.summary + "</p>"),
              std::string::npos)
        << opening;
  }
  // The badge says the state in words too.
  EXPECT_NE(render(report_of({table("d", "t", 4 * kGiB, 1.5, 4)})).find(">CRITICAL</span>"),
            std::string::npos);
  // Without labels, no list of them.
  EXPECT_EQ(render(report_of({})).find("class=\"labels\""), std::string::npos);
}

TEST(RenderHtml, SkewChartShowsTheTwentyHighestSpreadsWithThresholdLines) {
  std::vector<TableHealthRecord> tables;
  for (int i = 0; i < 24; ++i) {
    // The spreads run from 0 for t0 to 2.3 for t23. From t5 (0.5) up they reach the warning limit,
    // which makes 19 skewed tables, and the two ties at 2.05 make 21.
    tables.push_back(table("db", "t" + std::to_string(i), 2 * kGiB, 0.1 * i, 4));
  }
  tables.push_back(table("db", "one_tablet", 2 * kGiB, 9.0, 1));   // needs two tablets
  tables.push_back(table("db", "undefined", 0, std::nullopt, 4));  // no spread
  // The table with the highest spread is repeated; drawing it twice would push db.t6, the
  // twentieth bar, off the chart.
  tables.push_back(tables[23]);                                    // listed twice, drawn once
  tables.push_back(table("db", "tie_first", 2 * kGiB, 2.05, 4));
  tables.push_back(table("db", "tie_second", 2 * kGiB, 2.05, 4));

  const std::string page = render(report_of(tables));
  const auto skew = charts(page, "skew");
  ASSERT_EQ(skew.size(), 1u);
  // The class is left open so that bars of any level count: ok, warn, crit or unjudged.
  EXPECT_EQ(count(skew[0], "<rect class=\"bar"), 20u);
  // Equal spreads keep the overview's order: names descending.
  std::vector<std::string> expected = {"db.t23", "db.t22", "db.t21", "db.tie_second",
                                       "db.tie_first"};
  // The ties at 2.05 fall between t21 (2.1) and t20 (2.0). Five names and the fifteen from t20
  // down to t6 make the 20 bars.
  for (int i = 20; i >= 6; --i) expected.push_back("db.t" + std::to_string(i));
  EXPECT_EQ(labels(skew[0]), expected);
  EXPECT_NE(skew[0].find("class=\"threshold warn\""), std::string::npos);
  EXPECT_NE(skew[0].find("class=\"threshold crit\""), std::string::npos);
  EXPECT_NE(skew[0].find(">warning 0.5</text>"), std::string::npos);
  EXPECT_NE(skew[0].find(">critical 1.0</text>"), std::string::npos);
  // The tables with a finding get their detail charts, at most 20 of them
  // (21 are skewed); a table without a finding none.
  EXPECT_EQ(charts(page, "sizes").size(), 20u);
  // t0 to t4 have spreads up to 0.4, below the warning limit. The closing tag in the search keeps
  // db.t1 from matching db.t10 and those after it.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(section(page, "sizes").find(". db.t" + std::to_string(i) + "</h3>"),
              std::string::npos);
  }
  // A bar's link leads to the card of its own table.
  size_t linked = 0;
  for (const std::string& name : expected) {
    const std::string link_start = "<a href=\"#";
    // The > before the name and the tag after it pin the search to the whole label text, so db.t2
    // would not stop at db.t20.
    const size_t label = skew[0].find(">" + name + "</text>");
    ASSERT_NE(label, std::string::npos) << name;
    // Looks backwards for the nearest link opened before the label. If that link closes before the
    // label, it belongs to an earlier bar, and this one has no link.
    const size_t link = skew[0].rfind(link_start, label);
    if (link == std::string::npos || skew[0].find("</a>", link) < label) continue;
    const size_t id_start = link + link_start.size();
    const std::string id = skew[0].substr(id_start, skew[0].find('"', id_start) - id_start);
    const size_t card = page.find("<article class=\"card\" id=\"" + id + "\">");
    ASSERT_NE(card, std::string::npos) << id;
    // The heading has to follow soon after the article tag; the 120 characters keep the match
    // inside this card instead of finding the name in a later one.
    EXPECT_NE(page.substr(card, 120).find(". " + name + "</h3>"), std::string::npos) << name;
    ++linked;
  }
  // Of the 21 skewed tables one has no card; it may be one of the bars.
  EXPECT_GE(linked, 19u);
}

TEST(RenderHtml, BarLengthsFollowTheValuesAndLevelsFollowTheThresholds) {
  CheckThresholds thresholds;
  // The limits differ from the defaults, so the colours and lines must follow the thresholds
  // passed in. The table named warn lies exactly on 0.4, which shows that a limit itself counts.
  // The small one reaches 0.8 but holds 1 MiB, under the minimum of 100, and stays unjudged.
  thresholds.skew_warn = 0.4;
  thresholds.skew_crit = 0.8;
  thresholds.min_size_bytes = 100 * kMiB;
  const std::string page =
      render(report_of({table("d", "crit", kGiB, 1.6, 4), table("d", "warn", kGiB, 0.4, 4),
                        table("d", "ok", kGiB, 0.2, 4), table("d", "small", kMiB, 0.8, 4)}),
             thresholds);
  // One unit of spread is 570 / 2 = 285 wide: 1.6 gives 456, 0.8 gives 228, 0.4 gives 114 and 0.2
  // gives 57. The lines stand at 300 + 114 = 414 and 300 + 228 = 528. Rows are 22 apart from y =
  // 28 in order of spread, so small comes second.
  const std::string skew = charts(page, "skew").at(0);
  // The axis ends at 2 (a round value above 1.6); the plot is 570 wide from x=300.
  EXPECT_NE(skew.find("<rect class=\"bar crit\" x=\"300.0\" y=\"28.0\" width=\"456.0\""),
            std::string::npos);
  EXPECT_NE(skew.find("<rect class=\"bar warn\" x=\"300.0\" y=\"72.0\" width=\"114.0\""),
            std::string::npos);
  EXPECT_NE(skew.find("<rect class=\"bar unjudged\" x=\"300.0\" y=\"50.0\" width=\"228.0\""),
            std::string::npos);
  EXPECT_NE(skew.find("<rect class=\"bar ok\" x=\"300.0\" y=\"94.0\" width=\"57.0\""),
            std::string::npos);
  EXPECT_NE(skew.find("<line class=\"threshold warn\" x1=\"414.0\""), std::string::npos);
  EXPECT_NE(skew.find("<line class=\"threshold crit\" x1=\"528.0\""), std::string::npos);

  // An unjudged table gets a plain row like an ok one, and the flags are counted to show that it
  // adds none.
  const std::string overview = section(page, "overview");
  EXPECT_NE(overview.find("<tr class=\"crit\"><td>d</td><td>crit</td>"), std::string::npos);
  EXPECT_NE(overview.find("<tr class=\"warn\"><td>d</td><td>warn</td>"), std::string::npos);
  EXPECT_NE(overview.find("<tr><td>d</td><td>ok</td>"), std::string::npos);
  EXPECT_NE(overview.find("<tr><td>d</td><td>small</td>"), std::string::npos);
  EXPECT_EQ(count(overview, "<span class=\"flag\">critical</span>"), 1u);
  EXPECT_EQ(count(overview, "<span class=\"flag\">warning</span>"), 1u);
}

TEST(RenderHtml, TabletSizeChartDrawsTheThinnedProfileInAFittingUnit) {
  // The mean is 20.48 MiB and the last of the 256 profile points is 64 times that, 1.28 GiB, so
  // this chart uses GB. The largest tablet of the other table is 10 MiB, which gives MB.
  TableHealthRecord many = table("d", "many", 2000 * kGiB, 3.0, 100000);
  ASSERT_EQ(many.figures.size_profile.size(), kSizeProfilePoints);
  TableHealthRecord few = table("d", "few", 40 * kMiB, 1.0, 3);
  // Both skewed, so both have their detail charts.
  CheckThresholds thresholds;
  // Lowers the minimum size so that the 40 MiB table is judged; without a finding it would have no
  // detail chart.
  thresholds.min_size_bytes = kMiB;
  const std::string page = render(report_of({many, few}), thresholds);
  const auto sizes = charts(page, "sizes");
  ASSERT_EQ(sizes.size(), 2u);
  // The class is closed here, unlike in the skew chart: these bars carry no level.
  EXPECT_EQ(count(sizes[0], "<rect class=\"bar\""), kSizeProfilePoints);
  EXPECT_NE(sizes[0].find(">size (GB)</text>"), std::string::npos);
  EXPECT_NE(sizes[0].find("100000 tablets, smallest to largest (256 evenly spaced shown)"),
            std::string::npos);
  EXPECT_EQ(count(sizes[1], "<rect class=\"bar\""), 3u);
  EXPECT_NE(sizes[1].find(">size (MB)</text>"), std::string::npos);
  EXPECT_NE(sizes[1].find(">3 tablets, smallest to largest</text>"), std::string::npos);
  // The text alternative names the table and its extremes.
  EXPECT_NE(sizes[1].find("3 tablets of d.few sorted by size: smallest 3.33 MB, median 6.67 MB, "
                          "largest 10.00 MB, mean 13.33 MB."),
            std::string::npos);
}

TEST(RenderHtml, BackendChartsForTheClusterAndEachTableThatNamesBackends) {
  TableHealthRecord a = table("d", "a", 4 * kGiB, 1.0, 4);
  // A table's own chart puts the backend with the most bytes first, so 10 comes before 9 here,
  // while the cluster chart orders by id.
  a.figures.backend_bytes = {{"10", 3 * kGiB}, {"9", kGiB}};
  TableHealthRecord b = table("d", "b", 2 * kGiB, 0.5, 4);
  b.figures.backend_bytes = {{"10", kGiB}, {"11", kGiB}};
  TableHealthRecord c = table("d", "c", 2 * kGiB, 0.3, 4);  // no backend figures
  // Table b is passed twice. Counted once, backend 10 holds 3 + 1 = 4 GiB; counted twice, it would
  // show 5.
  const std::string page = render(report_of({a, b, c, b}));

  const auto backends = charts(page, "backends");
  ASSERT_EQ(backends.size(), 3u);  // a and b (skewed), then the cluster
  // Finds a table's chart by its title, whichever order the charts have. The < after the name
  // keeps d.a from matching a longer name, and a missing chart gives an empty string, which has no
  // labels.
  const auto of_table = [&](const std::string& name) {
    for (const std::string& chart : backends)
      if (chart.find("Bytes per backend of " + name + "<") != std::string::npos) return chart;
    return std::string();
  };
  EXPECT_EQ(labels(of_table("d.a")), (std::vector<std::string>{"backend 10", "backend 9"}));
  EXPECT_EQ(labels(of_table("d.b")), (std::vector<std::string>{"backend 10", "backend 11"}));
  // The cluster sums each table once (b is listed twice) and orders ids as numbers.
  EXPECT_EQ(labels(backends[2]),
            (std::vector<std::string>{"backend 9", "backend 10", "backend 11"}));
  EXPECT_NE(backends[2].find("backend 9: 1.00 GB; backend 10: 4.00 GB; backend 11: 1.00 GB."),
            std::string::npos);

  // Rendered alone, with no spread to warn of and no backend figures, the table leaves nothing to
  // draw, and the section has to say so in words.
  c.figures.cv = 0.1;
  const std::string without = render(report_of({c}));
  EXPECT_TRUE(charts(without, "backends").empty());
  EXPECT_NE(section(without, "backends").find("named no backends"), std::string::npos);
}

// With the backend listing read, a backend is its host and id on every chart
// and in the listing's table; one the listing does not name keeps its id.
TEST(RenderHtml, BackendsAreNamedByTheirHosts) {
  TableHealthRecord a = table("d", "a", 4 * kGiB, 1.0, 4);
  a.figures.backend_bytes = {{"10", 3 * kGiB}, {"9", kGiB}};
  RunReport report = report_of({a});
  // The three rows cover a backend that is up, one that is down and one where only the id is
  // known. Backend 12 appears in the listing but not in the charts, which show only backends that
  // a table names.
  report.backends = {{"9", "be<1>", true, 7, 2 * kGiB},
                     {"10", "be2", false, 1, kGiB},
                     {"12", std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
  const std::string page = render(report);

  const auto backends = charts(page, "backends");
  ASSERT_EQ(backends.size(), 2u);  // a, then the cluster
  EXPECT_EQ(labels(backends[0]), (std::vector<std::string>{"be2 (10)", "be&lt;1&gt; (9)"}));
  EXPECT_EQ(labels(backends[1]), (std::vector<std::string>{"be&lt;1&gt; (9)", "be2 (10)"}));
  // The chart's balance comes from the bytes of the tables: 3 GiB over a mean of 2 GiB is 1.50.
  // The listing's balance below uses the listing's own figures and so differs.
  EXPECT_NE(backends[1].find("largest/mean 1.50"), std::string::npos);

  const std::string listing = section(page, "backends");
  // A balance needs the figure of every backend.
  EXPECT_NE(listing.find("data used largest/mean n/a &middot; tablets largest/mean n/a"),
            std::string::npos)
      << listing;
  // Dropping backend 12 leaves complete figures: 2 GiB over a mean of 1.5 is 1.33, and 7 tablets
  // over a mean of 4 is 1.75. The string in listing was cut from the first page and still shows
  // all three rows.
  report.backends->pop_back();
  EXPECT_NE(section(render(report), "backends")
                .find("data used largest/mean 1.33 &middot; tablets largest/mean 1.75"),
            std::string::npos);
  EXPECT_NE(listing.find("<tr class=\"crit\"><td>be2 (10)</td><td>no</td><td class=\"num\">1</"
                         "td><td class=\"num\">1.00 GB</td><td class=\"num\">3.00 GB</td></tr>"),
            std::string::npos)
      << listing;
  // Listed without a host or any figure: its id, and what is unknown said so.
  EXPECT_NE(listing.find("<tr><td>12</td><td>unknown</td><td class=\"num\">unknown</td>"),
            std::string::npos)
      << listing;
}

// The page opens with the findings: each with where it was found (a table
// and partition, or a backend by its host), what was found and what to do.
TEST(RenderHtml, FindingsOpenThePageWithWhereAndWhatToDo) {
  // One table yields two findings, skewed by its spread and under replicated by its single replica
  // against the minimum of 2. Both link to the same card, and the backend that is not alive adds
  // the third.
  TableHealthRecord skewed = table("d", "<skewed>", 4 * kGiB, 1.5, 4);
  skewed.partitions = {{"p1", 1, 4, 4 * kGiB}};
  RunReport report = report_of({skewed, table("d", "fine", 4 * kGiB, 0.1, 4)});
  report.backends = {{"7", "be7", false, 1, kGiB}};
  CheckThresholds thresholds;
  thresholds.min_replicas = 2;
  const std::string findings = section(render(report, thresholds), "findings");

  // Each row: severity, where, the kind, its figure and the model's advice.
  struct Row {
    const char* where;
    const char* what;
    const char* figure;
    const char* to_do;
  };
  const Row rows[] = {
      {"<a href=\"#table-1\">d.&lt;skewed&gt;</a>", "skewed", "tablet_cv 1.5 (limit 1)",
       "look at the bucketing column"},
      {"<a href=\"#table-1\">d.&lt;skewed&gt;, partition p1</a>", "under replicated",
       "1 replica (min 2), 4.00 GB", "raise the replication number to 2"},
      {"backend be7 (7)", "backend down", "be7 (7) not alive", "bring the backend back"},
  };
  for (const Row& row : rows) {
    // Joins neighbouring cells into one string, so severity, place, kind and figure must stand
    // together in this order.
    const std::string cells = std::string("<td>critical</td><td>") + row.where + "</td><td>" +
                              row.what + "</td><td>" + row.figure;
    const size_t at = findings.find(cells);
    ASSERT_NE(at, std::string::npos) << cells << "\n" << findings;
    const size_t row_start = findings.rfind("<tr class=\"crit\" title=\"", at);
    // The next row after the start of this one must also be the next row after the matched cells.
    // That holds only if no other row begins in between, so the cells belong to the row that was
    // found.
    EXPECT_EQ(findings.find("<tr", row_start + 1), findings.find("<tr", at)) << "one row";
    // The advice is searched for only up to the end of this row, so another row's advice cannot
    // satisfy the check.
    EXPECT_NE(findings.substr(at, findings.find("</tr>", at) - at).find(row.to_do),
              std::string::npos)
        << row.to_do;
  }
  EXPECT_EQ(count(findings, "<tr class="), 3u);
  EXPECT_NE(findings.find("<p>3 critical, 0 warning: 1 skewed, 1 under replicated, 1 backend "
                          "down.</p>"),
            std::string::npos)
      << findings;

  // Without findings the section says so; with very many of a kind it lists
  // the first 200 and counts the rest.
  EXPECT_NE(section(render(report_of({table("d", "fine", 4 * kGiB, 0.1, 4)})), "findings")
                .find("Nothing was found to look at."),
            std::string::npos);
  TableHealthRecord many = table("d", "many", 4 * kGiB, 0.1, 4);
  // Each of the 250 partitions has one replica where two are wanted. Ten rows stay in view and 240
  // go behind the summary, which lists 190 of them to reach 200 and reports the other 50 as a
  // number.
  for (int i = 0; i < 250; ++i) many.partitions.push_back({"p" + std::to_string(i), 1, 1, kGiB});
  const std::string long_list = section(render(report_of({many}), thresholds), "findings");
  EXPECT_EQ(count(long_list, "<tr class="), 200u);
  EXPECT_NE(long_list.find("<summary>The other 240 under replicated findings</summary>"),
            std::string::npos)
      << long_list.substr(0, 3000);
  EXPECT_NE(long_list.find("&hellip; and 50 more: the JSON report lists every finding.</p>\n"
                           "</details>"),
            std::string::npos);
}

// The headings of the findings' kinds, in page order, and what follows each
// up to the next.
std::vector<std::pair<std::string, std::string>> kind_blocks(const std::string& findings) {
  std::vector<std::pair<std::string, std::string>> blocks;
  // The class is left open so that both "kind" and "kind advice" headings match.
  const std::string open = "<h3 class=\"kind";
  for (size_t at = findings.find(open); at != std::string::npos;) {
    const size_t text = findings.find('>', at) + 1;
    const size_t next = findings.find(open, at + 1);
    blocks.emplace_back(findings.substr(text, findings.find("</h3>", text) - text),
                        findings.substr(at, next == std::string::npos ? next : next - at));
    // The next heading ends this block and starts the following one. After the last heading it is
    // npos, which lets the block run to the end of the text and then stops the loop.
    at = next;
  }
  return blocks;
}

// The findings are grouped by kind: each kind with its count, its ten worst
// findings in view and the rest behind a <details>; kinds with critical or
// warning findings before kinds with advice alone, whatever their number.
TEST(RenderHtml, FindingsAreGroupedByKindWorstKindsFirst) {
  std::vector<TableHealthRecord> tables;
  // 12 tables of 20 GB in one bucket: tablets too large (advice).
  for (int i = 0; i < 12; ++i) {
    TableHealthRecord large = table("d", "l" + std::to_string(i), 20 * kGiB, 0.1, 1);
    large.partitions = {{"p1", 3, 1, 20 * kGiB}};
    tables.push_back(large);
  }
  // 13 skewed tables, the two worst critical.
  for (int i = 0; i < 13; ++i)
    tables.push_back(table("d", "s" + std::to_string(i), 4 * kGiB, i < 2 ? 1.5 + i : 0.6, 4));
  // A single critical finding must still come before the twelve with advice alone, which shows
  // that severity counts before number.
  TableHealthRecord thin = table("d", "thin", 4 * kGiB, 0.1, 4);
  thin.partitions = {{"p1", 1, 4, 4 * kGiB}};
  tables.push_back(thin);
  CheckThresholds thresholds;
  thresholds.min_replicas = 2;
  const std::string findings = section(render(report_of(tables), thresholds), "findings");

  // The spreads are 1.5 for s0, 2.5 for s1 and 0.6 for the other eleven, hence 2 critical and 11
  // warning. Sorting by name or by input order would put s0 before s1.
  const auto blocks = kind_blocks(findings);
  ASSERT_EQ(blocks.size(), 3u) << findings;
  // The worst finding of each kind orders the kinds: skewed reaches 2.5.
  EXPECT_EQ(blocks[0].first, "skewed: 13 (2 critical, 11 warning)");
  EXPECT_EQ(blocks[1].first, "under replicated: 1 critical");
  EXPECT_EQ(blocks[2].first, "tablets too large: 12 advice");
  const struct {
    size_t in_view;
    size_t folded;
    const char* summary;
  } expected[] = {{10, 3, "<summary>The other 3 skewed findings</summary>"},
                  {1, 0, nullptr},
                  {10, 2, "<summary>The other 2 tablets too large findings</summary>"}};
  for (size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(blocks[i].first);
    const std::string& block = blocks[i].second;
    const size_t details = block.find("<details>");
    // When there is no details element the position is npos, and the cut takes the whole block, so
    // the same count works for a kind without folded rows.
    EXPECT_EQ(count(block.substr(0, details), "<tr class="), expected[i].in_view);
    if (!expected[i].summary) {
      EXPECT_EQ(details, std::string::npos);
      continue;
    }
    ASSERT_NE(details, std::string::npos) << block;
    EXPECT_EQ(count(block.substr(details), "<tr class="), expected[i].folded);
    EXPECT_NE(block.find(expected[i].summary), std::string::npos) << block;
  }
  // In view, the worst of the kind: the two critical skewed tables lead.
  EXPECT_LT(blocks[0].second.find("d.s1</a>"), blocks[0].second.find("d.s0</a>"));
  EXPECT_LT(blocks[0].second.find("d.s0</a>"), blocks[0].second.find("<td>warning</td>"));
  EXPECT_NE(blocks[2].second.find("<h3 class=\"kind advice\""), std::string::npos);
}

// With --history, what changed is reached from the page's links, and its
// section follows the findings; without a history there is no such link.
TEST(RenderHtml, WhatChangedIsAmongThePagesLinks) {
  const RunReport report = report_of({table("d", "t", 4 * kGiB, 1.5, 4)});
  // No earlier times are set up here: passing a history is enough for the link and the section to
  // appear.
  HeldRuns runs;
  const HistoryInput input = runs.input();
  const std::string page = render(report, {}, {}, &input);
  // Only the navigation is searched, and the two links are matched as one string, so nothing may
  // stand between them.
  const std::string nav = page.substr(page.find("<nav>"), page.find("</nav>") - page.find("<nav>"));
  EXPECT_NE(nav.find("<a href=\"#findings\">What to look at</a><a href=\"#history\">What "
                     "changed</a>"),
            std::string::npos)
      << nav;
  EXPECT_LT(page.find("<section id=\"findings\">"), page.find("<section id=\"history\">"));
  EXPECT_EQ(render(report).find("href=\"#history\""), std::string::npos);
}

TEST(RenderHtml, LongLabelsAreShortenedOnCodePointsButTooltipsKeepTheName) {
  // Labels are limited to 40 code points, counting the ellipsis. The first keeps 39 of its 60
  // letters and loses the table name.
  const std::string long_name(60, 'x');
  const std::string wide_name = "表" + std::string(50, 'y');
  const std::string page = render(
      report_of({table(long_name, "t", kGiB, 2.0, 4), table("数", wide_name, kGiB, 1.0, 4)}));
  const std::string skew = charts(page, "skew").at(0);
  // In the second label the two wide characters and the dot count as three, which leaves room for
  // 36 letters. Counting bytes would cut it sooner and could split a character.
  EXPECT_EQ(labels(skew), (std::vector<std::string>{std::string(39, 'x') + "\u2026",
                                                    "数.表" + std::string(36, 'y') + "\u2026"}));
  EXPECT_NE(skew.find("<title>" + long_name + ".t: tablet_cv 2.00"), std::string::npos);
}

// ---- Tables -----------------------------------------------------------------

TEST(RenderHtml, OverviewKeepsTheReportOrderAndTheTextReportsNumbers) {
  // Passed in the order b, a, which sorting by name would reverse. The NaN must print as nan,
  // while the missing spread of the second table prints as n/a.
  TableHealthRecord first = table("b", "big", 1.5 * kMiB, 0.25, 2);
  first.replica_counts = 12;
  first.mean = 0.75;
  first.sqrt = std::nan("");
  TableHealthRecord second = table("a", "empty", 0, std::nullopt, 0);
  second.replica_counts = 3;
  const std::string overview = section(render(report_of({first, second})), "overview");
  // Both rows are matched as one string, which checks their order and that nothing lies between
  // them. The data-v attribute repeats the spread as a bare number and is empty where there is
  // none.
  EXPECT_NE(overview.find("<tr><td>b</td><td>big</td><td class=\"num\">1.5</td>"
                          "<td class=\"num\">12</td><td class=\"num\">0.75</td>"
                          "<td class=\"num\">nan</td><td class=\"num\" data-v=\"0.25\">0.25</td>"
                          "</tr>\n<tr><td>a</td><td>empty</td><td class=\"num\">0.0</td>"
                          "<td class=\"num\">3</td><td class=\"num\">0.0</td>"
                          "<td class=\"num\">0.0</td><td class=\"num\" data-v=\"\">n/a</td></tr>"),
            std::string::npos);
  EXPECT_NE(overview.find("<th class=\"num\">tablet_cv</th>"), std::string::npos);
}

TEST(RenderHtml, PartitionsAndProblemsAreListed) {
  RunReport report = report_of({});
  TableHealthRecord declared = table("d", "declared");
  // This flag adds the note in brackets to the table's name in the partition list.
  declared.is_schema = true;
  declared.replica_partitions = {"p1", "p2"};
  // Sizes come from the partition listing, in whatever order it lists them.
  declared.partitions = {{"p2", 1, 1, 3 * kGiB}, {"p0", 3, 1, 0}, {"p1", 1, 2, 512 * kMiB}};
  TableHealthRecord plain = table("d", "plain");
  plain.replica_partitions = {"p9"};
  // The table named none has no replica partitions and adds no row, so the count of 3 comes from
  // p1, p2 and p9. Table plain has no partition listing, which makes the size of p9 unknown.
  report.replica_tables = records::second_pass_records({declared, table("d", "none"), plain});
  // The second problem names neither database nor table, and its cells must stay empty so that the
  // message keeps its column.
  report.problems = {{Problem::Kind::database_not_found, "gone", "", "database gone not found"},
                     {Problem::Kind::statement_failed, "", "", "Lost connection"}};

  const std::string page = render(report);
  const std::string partitions = section(page, "partitions");
  EXPECT_EQ(count(partitions, "<tr><td>"), 3u);
  // In the partition table's order: names descending.
  EXPECT_NE(partitions.find("<tr><td>d</td><td>plain</td><td>p9</td><td class=\"num\" "
                            "data-v=\"\">unknown</td></tr>\n"
                            "<tr><td>d</td><td>declared(schema is 1 replica)</td><td>p1</td>"
                            "<td class=\"num\" data-v=\"536870912\">512.00 MB</td></tr>\n"
                            "<tr><td>d</td><td>declared(schema is 1 replica)</td><td>p2</td>"
                            "<td class=\"num\" data-v=\"3221225472\">3.00 GB</td></tr>"),
            std::string::npos)
      << partitions;
  const std::string problems = section(page, "problems");
  EXPECT_NE(
      problems.find("<tr><td>database not found</td><td>gone</td><td></td>"
                    "<td>database gone not found</td></tr>\n"
                    "<tr><td>statement failed</td><td></td><td></td><td>Lost connection</td>"),
      std::string::npos);
  // No measured table: the charts say so instead of drawing nothing.
  EXPECT_NE(section(page, "skew").find("class=\"none\""), std::string::npos);
  EXPECT_NE(section(page, "overview").find("No table was measured."), std::string::npos);
  // The page must end with exactly these closing tags, so a render that stops early or writes
  // something after them fails.
  EXPECT_TRUE(page.ends_with("</body>\n</html>\n"));
}

}  // namespace
