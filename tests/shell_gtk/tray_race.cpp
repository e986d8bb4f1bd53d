// Loaded into the harness (LD_PRELOAD) by the backend test: holds back the
// answer to the tray indicator's first g_bus_get, so the indicator, which
// also watches for the tray host's name, hears of the host before it has its
// bus connection, as it can on a loaded machine.
#include <dlfcn.h>
#include <gio/gio.h>

#include <cstdlib>
#include <cstring>

namespace {

struct Held {
  GAsyncReadyCallback callback;
  gpointer data;
  GAsyncResult* result = nullptr;
};

gboolean deliver(gpointer p) {
  auto* held = static_cast<Held*>(p);
  held->callback(nullptr, held->result, held->data);
  g_object_unref(held->result);
  delete held;
  return G_SOURCE_REMOVE;
}

void hold(GObject*, GAsyncResult* result, gpointer p) {
  auto* held = static_cast<Held*>(p);
  held->result = G_ASYNC_RESULT(g_object_ref(result));
  g_timeout_add(2000, deliver, held);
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
  static bool held_one = false;
  Dl_info caller{};
  const bool indicator = dladdr(__builtin_return_address(0), &caller) && caller.dli_fname &&
                         std::strstr(caller.dli_fname, "appindicator");
  if (held_one || !indicator) {
    real(type, cancellable, callback, data);
    return;
  }
  held_one = true;
  real(type, cancellable, hold, new Held{callback, data});
}
