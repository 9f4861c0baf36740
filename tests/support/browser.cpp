#include "support/browser.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "support/process.h"

namespace {

// Seconds a browser run may take before it counts as hung.
constexpr const char* kBrowserTimeout = "100";

std::vector<std::string> browser_args(const TempDir& profile) {
  // A fresh profile and as few background services as the flags allow; a
  // proxy on the discard port of the loopback address (loopback included,
  // which the browser would otherwise bypass) catches whatever remains.
  return {
      kBrowserTimeout,
      browser_program(),
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-extensions",
      "--disable-breakpad",
      "--hide-scrollbars",
      "--user-data-dir=" + profile.path(),
      "--proxy-server=http://127.0.0.1:9",
      "--proxy-bypass-list=<-loopback>",
  };
}

std::string file_url(const std::string& path) {
  return "file://" + std::filesystem::absolute(path).string();
}

ProcessResult run_browser(const std::vector<std::string>& args) {
  ProcessResult result = run_program("/usr/bin/timeout", args);
  if (result.status != 0) {
    throw std::runtime_error("the browser failed with status " + std::to_string(result.status) +
                             ":\n" + result.err);
  }
  return result;
}

// A request's initiator is the origin of the document that asked for it;
// the browser's own services start theirs with "not an origin".
std::vector<std::string> requests_started_by_pages(const std::string& net_log_path) {
  std::ifstream in(net_log_path);
  const nlohmann::json log = nlohmann::json::parse(in);
  const int start_job = log.at("constants").at("logEventTypes").at("URL_REQUEST_START_JOB");
  std::vector<std::string> urls;
  for (const auto& event : log.at("events")) {
    if (event.value("type", -1) != start_job || !event.contains("params")) continue;
    const auto& params = event["params"];
    if (!params.contains("url")) continue;
    if (params.value("initiator", "not an origin") == "not an origin") continue;
    urls.push_back(params["url"]);
  }
  return urls;
}

}  // namespace

std::string browser_program() {
  const char* chosen = std::getenv("HR_BROWSER");
  return (chosen && *chosen) ? chosen : "/usr/lib/chromium/chromium";
}

LoadedPage load_in_browser(const std::string& path) {
  TempDir profile;
  const std::string net_log = profile.path() + "/net-log.json";
  std::vector<std::string> args = browser_args(profile);
  args.push_back("--log-net-log=" + net_log);
  args.push_back("--dump-dom");
  args.push_back(file_url(path));
  LoadedPage page;
  page.dom = run_browser(args).out;
  if (page.dom.empty()) throw std::runtime_error("the browser returned no document for " + path);
  page.page_requests = requests_started_by_pages(net_log);
  return page;
}

void browser_screenshot(const std::string& path, const std::string& png_path, int height) {
  TempDir profile;
  std::vector<std::string> args = browser_args(profile);
  args.push_back("--window-size=1200," + std::to_string(height));
  args.push_back("--screenshot=" + std::filesystem::absolute(png_path).string());
  args.push_back(file_url(path));
  run_browser(args);
}
