// The GTK steps of running the application (the order is run_steps'): the
// toolkit with the web context, the services, the windows and the event loop.
#include <algorithm>

#include "shell/gtk/backend.h"
#include "shell/run_steps.h"

namespace shell {

namespace {

bool has_service(const Builder& b, Service s) {
  return std::find(b.services.begin(), b.services.end(), s) != b.services.end();
}

void set_window_icon(const WindowIcon& icon) {
  if (!icon.rgba || icon.width == 0 || icon.height == 0) return;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
      icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

}  // namespace

void prepare_process() {
  limit_page_compilers();
}

void manage(App& app, std::shared_ptr<void> state) {
  std::lock_guard lock(app.managed_mutex);
  app.managed = std::move(state);
}

std::shared_ptr<void> managed(App& app) {
  std::lock_guard lock(app.managed_mutex);
  return app.managed;
}

const std::vector<std::string>& process_args(App& app) {
  return app.args;
}

void exit_app(App& app, int code) {
  app.exit_code = code;
  app.exit_requested = true;
  post_to_main(app, [&app] {
    if (app.loop) g_main_loop_quit(app.loop);
  });
}

RunResult run(Builder builder, const AppContext& context, int argc, char** argv) {
  // Never destroyed: detached threads may hold on to it until the process ends.
  App* app = new App();
  app->context = context;
  app->builder = std::move(builder);
  app->main_thread = std::this_thread::get_id();
  for (int i = 0; i < argc; ++i) app->args.emplace_back(argv[i]);

  RunSteps steps;
  steps.claim_single_instance = [app] { return claim_single_instance(*app); };
  steps.init_toolkit = [app, &argc, &argv]() -> base::Result<void> {
    // The program name is the window's application id on Wayland and, with
    // the class, its X11 WM_CLASS: both are the desktop entry's id, so docks
    // match windows to the launcher and its icon.
    const std::string& id = app->context.identity.identifier;
    g_set_prgname(id.c_str());
    g_set_application_name(app->context.identity.product_name.c_str());
    if (!gtk_init_check(&argc, &argv)) return base::fail("cannot open the display");
    gdk_set_program_class(id.c_str());
    set_window_icon(app->context.window_icon);
    setup_web_context(*app);
    return {};
  };
  steps.init_services = [app] {
    if (has_service(app->builder, Service::Notifications)) init_notifications(*app);
    if (has_service(app->builder, Service::GlobalShortcut)) init_shortcuts(*app);
    app->loop = g_main_loop_new(nullptr, FALSE);
  };
  steps.create_window = [app](const WindowSpec& spec) { return create_window_now(*app, spec); };
  steps.run_loop = [app] {
    if (!app->exit_requested) g_main_loop_run(app->loop);
    return app->exit_code.load();
  };
  RunResult result = run_steps(*app, app->builder, app->context, steps);
  remove_tray_icon_file(*app);
  return result;
}

}  // namespace shell
