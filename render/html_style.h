/*
 * Holds the page's fixed text: write_head places the style sheet and the hash, render_html the
 * script. Script and hash are a pair: any change to kScript, even to the line break it begins
 * with, needs a new kScriptHash, or the browser refuses to run it and the tables stay unsorted.
 * The script turns the column titles of each data-sortable table into buttons that reorder the
 * rows in place. The first click on a column sorts it descending, the next ascending; aria-sort on
 * the title keeps that state, and the style sheet draws its arrow from it.
 */
#pragma once
// The HTML page's inline style sheet and its one script, with the script's
// hash for the page's content security policy.

#include <string_view>

// The class names are shared with the page's writers: badges take theirs from state_class, finding
// rows and kind headings from severity_class, skewed rows from level_class. Renaming one on a
// single side loses the colour without an error. In a raw string the arrows' backslashes reach the
// browser as written, but a closing bracket directly followed by a double quote would end the text
// early. In the rule for title buttons the full inherit has to stay first, as it would undo the
// settings after it. For print, exact colour adjustment asks the browser to keep the backgrounds
// that mark severities.
inline constexpr std::string_view kStyle = R"(
:root { color-scheme: light; }
body { font: 14px/1.45 "DejaVu Sans", system-ui, sans-serif; color: #1b1b1b; background: #fff;
  margin: 0 auto; padding: 16px 24px; max-width: 1200px; }
h1 { font-size: 22px; margin: 0 0 4px; }
h2 { font-size: 18px; margin: 28px 0 8px; border-bottom: 2px solid #1b1b1b; padding-bottom: 2px; }
h3 { font-size: 15px; margin: 0 0 4px; overflow-wrap: anywhere; }
p.meta { margin: 0 0 12px; color: #444; }
.badge { display: inline-block; padding: 1px 10px; margin-right: 6px; border-radius: 4px;
  color: #fff; font-size: 18px; letter-spacing: 0.04em; vertical-align: 1px; }
.badge.ok { background: #2b6e3f; }
.badge.warning { background: #a35300; }
.badge.critical { background: #a4161a; }
.badge.unknown { background: #555; }
ul.labels { display: flex; flex-wrap: wrap; gap: 6px; list-style: none; margin: 4px 0; padding: 0; }
ul.labels li { border: 1px solid #888; border-radius: 10px; padding: 0 8px; font-size: 12px;
  overflow-wrap: anywhere; }
p.verdict { margin: 4px 0; font-weight: bold; overflow-wrap: anywhere; }
dl.summary { display: flex; flex-wrap: wrap; gap: 10px; margin: 0; }
dl.summary div { border: 1px solid #888; border-radius: 4px; padding: 6px 12px; min-width: 150px; }
dl.summary dt { font-size: 12px; color: #444; }
dl.summary dd { margin: 0; font-size: 20px; font-weight: bold; }
dl.summary .attention dd:not(.note) { color: #a4161a; }
dl.summary dd.note { font-size: 11px; font-weight: normal; color: #444; }
nav a { margin-right: 14px; }
figure { margin: 8px 0 16px; break-inside: avoid; }
figcaption { font-size: 12px; color: #444; }
.chart-title { font-size: 13px; font-weight: bold; margin: 0 0 2px; overflow-wrap: anywhere; }
svg { display: block; max-width: 100%; height: auto; font-family: "DejaVu Sans", system-ui, sans-serif; }
svg .label, svg .tick.y { font-size: 12px; text-anchor: end; fill: #1b1b1b; }
svg .tick { font-size: 11px; text-anchor: middle; fill: #444; }
svg .value { font-size: 11px; fill: #1b1b1b; paint-order: stroke; stroke: #fff; stroke-width: 3px; }
svg .axis-title { font-size: 12px; text-anchor: middle; fill: #1b1b1b; }
svg .grid line { stroke: #ddd; stroke-width: 1; }
svg .axis { stroke: #1b1b1b; stroke-width: 1; }
svg .bar { fill: #2f5d8a; }
svg .bar.unjudged { fill: #8397ad; }
svg .bar.warn { fill: #b25e00; }
svg .bar.crit { fill: #a4161a; }
svg .threshold { stroke-width: 2; }
svg .threshold.warn { stroke: #b25e00; stroke-dasharray: 6 4; }
svg .threshold.crit { stroke: #a4161a; }
svg .threshold-label { font-size: 11px; text-anchor: middle; }
svg .threshold-label.warn { fill: #b25e00; }
svg .threshold-label.crit { fill: #a4161a; }
svg .mean { stroke: #1b1b1b; stroke-width: 1; stroke-dasharray: 4 3; }
svg .mean-label { font-size: 11px; fill: #1b1b1b; }
svg a .label { fill: #1a4f8b; text-decoration: underline; }
.cards { display: flex; flex-wrap: wrap; gap: 16px; }
.card { border: 1px solid #888; border-radius: 4px; padding: 10px; width: 480px; break-inside: avoid; }
.card p { margin: 0 0 6px; font-size: 12px; color: #333; }
table { border-collapse: collapse; margin: 4px 0 12px; }
th, td { border: 1px solid #999; padding: 3px 8px; text-align: left; }
th { background: #eee; }
td.num, th.num { text-align: right; font-variant-numeric: tabular-nums; }
tr.warn td { background: #fff1dc; }
tr.crit td { background: #fbe3e3; }
tr.warn td:first-child { border-left: 4px solid #b25e00; }
tr.crit td:first-child { border-left: 4px solid #a4161a; }
tr.advice td { background: #eaf2fb; }
tr.advice td:first-child { border-left: 4px solid #2f5f8f; }
h3.kind { margin: 14px 0 2px; padding-left: 6px; border-left: 4px solid #b25e00; }
h3.kind.crit { border-left-color: #a4161a; }
h3.kind.advice { border-left-color: #2f5f8f; }
details { margin: 0 0 12px; }
details > summary { cursor: pointer; color: #1a4f8b; }
.flag { font-size: 11px; font-weight: bold; text-transform: uppercase; margin-left: 6px; }
tr.warn .flag { color: #8a4700; }
tr.crit .flag { color: #a4161a; }
th button { all: inherit; cursor: pointer; padding: 0; border: 0; background: none; }
th[aria-sort="ascending"] button::after { content: " \2191"; }
th[aria-sort="descending"] button::after { content: " \2193"; }
.none { color: #444; font-style: italic; }
@media print {
  body { max-width: none; padding: 0; font-size: 11px; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
  nav { display: none; }
  tr { break-inside: avoid; }
}
)";

// Sorts a table with data-sortable by a clicked column header; numeric
// columns (th.num) sort by each cell's data-v, or its text, as a number.
// The content security policy lets exactly this text run (by its hash).
inline constexpr std::string_view kScript = R"(
for (const table of document.querySelectorAll("table[data-sortable]")) {
  const body = table.tBodies[0];
  const heads = Array.from(table.tHead.rows[0].cells);
  heads.forEach((th, column) => {
    const button = document.createElement("button");
    button.type = "button";
    button.append(...th.childNodes);
    th.append(button);
    button.addEventListener("click", () => {
      const descending = th.getAttribute("aria-sort") !== "descending";
      heads.forEach((other) => other.removeAttribute("aria-sort"));
      th.setAttribute("aria-sort", descending ? "descending" : "ascending");
      const numeric = th.classList.contains("num");
      const key = (row) => {
        const cell = row.cells[column];
        const text = cell.dataset.v ?? cell.textContent;
        if (!numeric) return text;
        const value = parseFloat(text);
        return Number.isNaN(value) ? -Infinity : value;
      };
      const rows = Array.from(body.rows);
      rows.sort((a, b) => {
        const x = key(a), y = key(b);
        return (x < y ? -1 : x > y ? 1 : 0) * (descending ? -1 : 1);
      });
      body.append(...rows);
    });
  });
  table.dataset.sortable = "ready";
}
)";

// SHA-256 of kScript, base64: the only script the page allows.
inline constexpr std::string_view kScriptHash =
    "sha256-K/9vy+bDERvJS86Mum77ZYq0K+47YRpmB00+Y19ttkM=";
