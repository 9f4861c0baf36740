#pragma once
// Opening a local page in a headless browser: the document after load, a
// screenshot, and the network requests that the page itself started, taken
// from the browser's own network log. Every run sends all traffic to a
// closed loopback port as its proxy, so nothing leaves the machine even when
// a page, or the browser's background services, try.

#include <string>
#include <vector>

// The browser program: HR_BROWSER when set, else Debian's chromium binary.
std::string browser_program();

struct LoadedPage {
  // The document after load, as the browser serializes it.
  std::string dom;
  // URLs of the network requests the page started (its own origin as the
  // initiator); the browser's background requests are not counted.
  std::vector<std::string> page_requests;
};

// Loads the page at `path` with scripts allowed. Throws when the browser
// fails or returns no document.
LoadedPage load_in_browser(const std::string& path);

// Writes a PNG of the page at `path`, 1200 pixels wide and `height` high.
void browser_screenshot(const std::string& path, const std::string& png_path, int height);
