#include "shell/gtk/system_tray.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
// For XESetWireToError, Xlib's documented hook for extensions; its min and
// max macros go.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace shell {

namespace {

void note_icon_window(unsigned long window);

struct Watch {
  App* app = nullptr;
  TrayOwnerFn on_owner;
  Atom selection = 0;
  Atom xembed = 0;
  int xfixes_event_base = 0;
};

// XFixes tells when the selection changes owner or its owner goes away. The
// tray's windows (its owner, the icon's embedder) die with it too.
GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto& watch = *static_cast<Watch*>(data);
  const auto* event = static_cast<const XEvent*>(xevent);
  constexpr long kEmbeddedNotify = 0;
  if (event->type == ClientMessage && event->xclient.message_type == watch.xembed &&
      event->xclient.data.l[1] == kEmbeddedNotify) {
    note_icon_window(static_cast<unsigned long>(event->xclient.data.l[3]));
    return GDK_FILTER_CONTINUE;
  }
  if (event->type != watch.xfixes_event_base + XFixesSelectionNotify) return GDK_FILTER_CONTINUE;
  const auto* notify = reinterpret_cast<const XFixesSelectionNotifyEvent*>(event);
  if (notify->selection != watch.selection) return GDK_FILTER_CONTINUE;
  if (notify->owner != None) note_icon_window(notify->owner);
  watch.on_owner(*watch.app, notify->owner != None);
  return GDK_FILTER_CONTINUE;
}

// Main thread only, as all of GDK's X11 work. The hook is Xlib's per error
// code, which runs before any error handler: GDK's error traps replace the
// handler while they are in place, and an error that is not theirs then
// ends the program (an error of a request sent just before the tray died
// may come in then).
int render_error_base = -1;
bool icon_made = false;                        // an icon was made for a system tray this run
std::array<unsigned long, 16> icon_windows{};  // the icon's and its trays'; newest last
std::size_t next_icon = 0;
using WireToError = Bool (*)(Display*, XErrorEvent*, xError*);
std::array<WireToError, 256> earlier_hooks{};

void note_icon_window(unsigned long window) {
  if (!window) return;
  if (std::find(icon_windows.begin(), icon_windows.end(), window) != icon_windows.end()) return;
  icon_windows[next_icon++ % icon_windows.size()] = window;
}

// What is made with a dead window fails too (a pixmap for the icon's
// drawing, then what draws into it): errors about resources of our own soon
// after one about the icon's window are the icon's.
constexpr unsigned long kRequestsAfterIconError = 256;
unsigned long last_icon_error = 0;
bool icon_erred = false;

bool own_resource(const Display* display, unsigned long id) {
  return (id & ~display->resource_mask) == display->resource_base;
}

bool about_docked_icon(const Display* display, const XErrorEvent& error) {
  if (!icon_made) return false;
  constexpr int kBadPicture = 1;
  const bool bad_picture =
      render_error_base >= 0 && error.error_code == render_error_base + kBadPicture;
  if (error.error_code == BadWindow || error.error_code == BadDrawable) {
    if (std::find(icon_windows.begin(), icon_windows.end(), error.resourceid) !=
        icon_windows.end()) {
      icon_erred = true;
      last_icon_error = error.serial;
      return true;
    }
  }
  // A Render picture dies with its window, and only a docked icon's window is
  // destroyed by another program: a bad picture is the icon's drawing.
  if (bad_picture) return true;
  const bool bad_resource = error.error_code == BadDrawable || error.error_code == BadPixmap;
  return bad_resource && icon_erred && own_resource(display, error.resourceid) &&
         error.serial - last_icon_error <= kRequestsAfterIconError;
}

// False drops the error; true lets it go on to the handler (GDK's).
Bool on_wire_error(Display* display, XErrorEvent* error, xError* wire) {
  if (about_docked_icon(display, *error)) return False;
  WireToError earlier = earlier_hooks[error->error_code];
  return earlier ? earlier(display, error, wire) : True;
}

}  // namespace

bool watch_system_tray(App& app, TrayOwnerFn on_owner) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  auto watch = std::make_unique<Watch>();
  int error_base = 0;
  int major = 5;
  int minor = 0;
  if (!XFixesQueryExtension(x, &watch->xfixes_event_base, &error_base) ||
      !XFixesQueryVersion(x, &major, &minor))
    return false;
  const int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  watch->app = &app;
  watch->on_owner = std::move(on_owner);
  watch->selection = gdk_x11_get_xatom_by_name_for_display(display, name.c_str());
  watch->xembed = gdk_x11_get_xatom_by_name_for_display(display, "_XEMBED");
  // Kept for the whole run, as the filter is.
  Watch* kept = watch.release();
  gdk_window_add_filter(nullptr, on_x_event, kept);
  // Changes are asked for first, so none falls between them and the owner read.
  XFixesSelectSelectionInput(x, RootWindow(x, screen), kept->selection,
                             XFixesSetSelectionOwnerNotifyMask |
                                 XFixesSelectionWindowDestroyNotifyMask |
                                 XFixesSelectionClientCloseNotifyMask);
  const Window owner = XGetSelectionOwner(x, kept->selection);
  if (owner != None) note_icon_window(owner);
  kept->on_owner(app, owner != None);
  return true;
}

void guard_docked_icon_errors() {
  static bool guarded = false;
  if (guarded) return;
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  guarded = true;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  int opcode = 0;
  int event_base = 0;
  if (XQueryExtension(x, "RENDER", &opcode, &event_base, &render_error_base) == False)
    render_error_base = -1;
  std::vector<int> codes{BadWindow, BadDrawable, BadPixmap};
  if (render_error_base >= 0) codes.push_back(render_error_base + 1);
  for (int code : codes) {
    if (code < 0 || code >= static_cast<int>(earlier_hooks.size())) continue;
    earlier_hooks[code] = XESetWireToError(x, code, on_wire_error);
  }
}

void note_docked_icon_window(unsigned long window) {
  if (!window) return;
  icon_made = true;
  note_icon_window(window);
}

void ignoring_x_errors(const std::function<void()>& fn) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) {
    fn();
    return;
  }
  // Errors of earlier requests still on their way would come while GDK's
  // trap is in place, which takes over from our handler, and end the program:
  // they are fetched first.
  XSync(GDK_DISPLAY_XDISPLAY(display), False);
  gdk_x11_display_error_trap_push(display);
  fn();
  gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace shell
