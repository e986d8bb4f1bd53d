/*
 * Describes the tray menu as a fixed list of ids and labels, hands it to the shell with the icon
 * and two handlers, and routes each chosen id to an action. Menu ids double as commands: "open",
 * "sync", "search" and "quit" are matched exactly, and any id starting "page:" opens the site page
 * named by the rest, so "page:/deals" opens "/deals". A "Vede now" click runs a forced, notifying
 * upload pass on a thread of its own.
 */
#include "main/tray.h"

#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "main/search_keys.h"
#include "main/search_window.h"
#include "main/site_pages.h"
#include "main/upload.h"
#include "main/windows.h"

namespace vede {

namespace {
constexpr std::string_view kPagePrefix = "page:";
}

std::vector<shell::MenuEntry> tray_menu_entries() {
  auto item = [](const char* id, std::string text) {
    return shell::MenuEntry{false, id, std::move(text)};
  };
  const shell::MenuEntry separator{true, "", ""};
  return {
      item("open", std::string("Open ") + build::kProductName),
      item("sync", "Vede now"),
      separator,
      item("search", "Search varnok"),
      item("page:/market", "My market"),
      item("page:/deals", "Deals"),
      item("page:/movers", "Price movers"),
      separator,
      item("page:/vivure", "My ledger"),
      item("page:/vivure/auctions", "My auctions"),
      item("page:/watchlist", "My watchlist"),
      item("page:/alerts", "Price alerts"),
      separator,
      item("quit", "Quit"),
  };
}

base::Result<void> build_tray_icon(shell::App& app, SharedHandle shared,
                                   const std::vector<shell::MenuEntry>& menu,
                                   const shell::WindowIcon* icon) {
  shell::TraySpec spec;
  spec.menu = menu;
  spec.tooltip = kTrayTooltip;
  // The icon is copied only when given; a null pointer leaves spec.icon untouched.
  if (icon) spec.icon = *icon;
  // The handler keeps the shared state alive for as long as the shell keeps it.
  spec.on_menu = [shared = std::move(shared)](shell::App& a, const std::string& id) {
    on_tray_menu(a, shared, id);
  };
  spec.on_icon = on_tray_icon;
  return shell::build_tray_icon(app, spec);
}

void run_tray_sync(shell::App& app, SharedHandle shared) {
  upload_saved_files(app, std::move(shared), /*force=*/true, /*notify=*/true);
}

void on_tray_menu(shell::App& app, const SharedHandle& shared, const std::string& id) {
  // An id that matches no branch, such as a separator's empty id, is ignored.
  if (id == "open") {
    show_main_window(app);
  } else if (id == "sync") {
    // Each click gets its own pass; sync_lock makes a second one wait for the first.
    try {
      // The thread gets its own copy of the handle, but app is captured by reference, so the app
      // must outlive the pass.
      shared->seams().start_thread([&app, shared] { run_tray_sync(app, shared); });
    } catch (const std::system_error&) {
      // No thread could be started: this click does nothing.
    }
  } else if (id == "quit") {
    shell::exit_app(app, 0);
  } else if (id == "search") {
    show_search_window(app);
  } else if (id.starts_with(kPagePrefix)) {
    open_site_page(app, id.substr(kPagePrefix.size()));
  }
}

void on_tray_icon(shell::App& app, const shell::TrayIconEvent& event) {
  // Only the release of a left click shows the window; presses, other buttons and other event
  // kinds do nothing.
  if (event.kind == shell::TrayIconEvent::Kind::Click &&
      event.button == shell::TrayIconEvent::Button::Left &&
      event.state == shell::TrayIconEvent::State::Up) {
    show_main_window(app);
  }
}

}  // namespace vede
