/*
 * Opens a site page in the browser only when the path is one of kSitePages. Any other path is
 * ignored without a message.
 */
#include "main/site_pages.h"

#include "site/http.h"

namespace vede {

void open_site_page(shell::App& app, const std::string& page) {
  for (const char* listed : kSitePages) {
    if (page == listed) {
      shell::open_url(app, site::site_base() + page, shell::OpenerVerdict::Ignore);
      return;
    }
  }
}

}  // namespace vede
