// The page channel: how the program's pages and the program talk. The pages
// are served from the program's own scheme with HostBridge injected; a page
// call comes as a request and gets one answer, and events go down one open
// answer for each page. Main thread only, but for emit_event (shell.h).
#pragma once

#include <webkit2/webkit2.h>

#include <deque>
#include <string>

namespace shell {

// The scheme the stored pages are served under, and their origin.
inline constexpr const char* kScheme = "vede";
inline constexpr const char* kOrigin = "vede://localhost";

// A window's side of the channel. Events go down the page's open events
// answer; they wait here while it has none. A page that has not asked for
// events since it was loaded is not listening, and gets none.
struct PageChannel {
  bool listening = false;
  GInputStream* events_body = nullptr;
  std::deque<std::string> events;  // each a JSON array [name, payload]

  PageChannel() = default;
  PageChannel(const PageChannel&) = delete;
  PageChannel& operator=(const PageChannel&) = delete;
  ~PageChannel();  // ends the open events answer
};

// The scheme's handler on the web context; `data` is the App.
void serve_page(WebKitURISchemeRequest* request, gpointer data);
// Injects HostBridge into the top frame of the pages of views using `content`.
void add_page_bridge(WebKitUserContentManager* content);
// A new document (or the window closes): what waited for the old one is dropped.
void forget_page(PageChannel& channel);
// The address of a stored page.
std::string page_uri(const std::string& page);

}  // namespace shell
