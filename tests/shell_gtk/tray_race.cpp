// Loaded into the harness (LD_PRELOAD) by the backend test: holds back the
// answer to the tray indicator's first g_bus_get until the indicator, which
// also watches for the tray host's name, has heard of the host and tried to
// reach it without a bus connection, as it can on a loaded machine. Held
// until then rather than for a fixed time: on a loaded machine the host's
// name can come late too.
#include <dlfcn.h>
#include <gio/gio.h>

#include <cstdlib>
#include <cstring>

namespace {

// A bound on the hold, should the indicator never try: the test then fails
// on the missing warning, not on a missing item.
constexpr guint kLongestHoldMs = 60000;

struct Held {
  GAsyncReadyCallback callback;
  gpointer data;
  GAsyncResult* result = nullptr;
  bool tried = false;  // the indicator tried to reach the host
  bool delivered = false;
};
Held* held = nullptr;  // main thread only

gboolean deliver(gpointer) {
  if (held->delivered || !held->result) return G_SOURCE_REMOVE;
  held->delivered = true;
  held->callback(nullptr, held->result, held->data);
  g_object_unref(held->result);
  return G_SOURCE_REMOVE;
}

void hold(GObject*, GAsyncResult* result, gpointer) {
  held->result = G_ASYNC_RESULT(g_object_ref(result));
  if (held->tried) g_idle_add(deliver, nullptr);
  g_timeout_add(kLongestHoldMs, deliver, nullptr);
}

bool from_indicator(void* return_address) {
  Dl_info caller{};
  return dladdr(return_address, &caller) && caller.dli_fname &&
         std::strstr(caller.dli_fname, "appindicator");
}

// The program's own processes (WebKit's) do not load this.
__attribute__((constructor)) void forget_preload() {
  unsetenv("LD_PRELOAD");
}

}  // namespace

extern "C" void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback,
                          gpointer data) {
  using Real = void (*)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "g_bus_get"));
  if (held || !from_indicator(__builtin_return_address(0))) {
    real(type, cancellable, callback, data);
    return;
  }
  held = new Held{callback, data};
  real(type, cancellable, hold, nullptr);
}

// The indicator heard of the host while its connection was held back: the
// race is lost (GLib warns of the missing connection); the answer may come.
extern "C" void g_dbus_proxy_new(GDBusConnection* connection, GDBusProxyFlags flags,
                                 GDBusInterfaceInfo* info, const gchar* name,
                                 const gchar* object_path, const gchar* interface_name,
                                 GCancellable* cancellable, GAsyncReadyCallback callback,
                                 gpointer data) {
  using Real = void (*)(GDBusConnection*, GDBusProxyFlags, GDBusInterfaceInfo*, const gchar*,
                        const gchar*, const gchar*, GCancellable*, GAsyncReadyCallback, gpointer);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "g_dbus_proxy_new"));
  if (held && !held->tried && !connection && from_indicator(__builtin_return_address(0))) {
    held->tried = true;
    if (held->result) g_idle_add(deliver, nullptr);
  }
  real(connection, flags, info, name, object_path, interface_name, cancellable, callback, data);
}
