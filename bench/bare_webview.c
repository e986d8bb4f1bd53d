/* The floor of this platform: a minimal WebKitGTK window of our own that loads
 * one short static page. By default its web view is set up as the program's
 * (sandbox on, document-viewer cache, no hardware acceleration, no page cache,
 * ephemeral website data, the page process's memory measured every 5 minutes);
 * --webkit-defaults leaves WebKit's defaults. With
 * --ping the native side calls a one-line function in the page every 10
 * seconds: the least a program pays for a page it updates at that pace. The
 * window has the main window's size. Closing it hides it, as the program's main
 * window does; the process ends on a signal. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><meta charset=utf-8><title>bare</title>"
    "<body style=\"font:14px system-ui;background:#0f1512;color:#e9e6d8\">"
    "<h1>A page</h1><p>Nothing else happens here.</p></body>";

static gboolean ping(gpointer view) {
  webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(view), "return 1;", -1, NULL, NULL,
                                                 NULL, NULL, NULL, NULL);
  return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  gboolean defaults = FALSE, pings = FALSE;
  for (int i = 1; i < argc; ++i) {
    defaults = defaults || g_strcmp0(argv[i], "--webkit-defaults") == 0;
    pings = pings || g_strcmp0(argv[i], "--ping") == 0;
  }
  WebKitWebContext* context = webkit_web_context_get_default();
  WebKitSettings* settings = webkit_settings_new();
  if (!defaults) {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, 300);
    context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                              "memory-pressure-settings", memory, NULL));
    webkit_memory_pressure_settings_free(memory);
    g_object_unref(data);
    webkit_web_context_set_sandbox_enabled(context, TRUE);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_page_cache(settings, FALSE);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare");
  gtk_window_set_default_size(GTK_WINDOW(window), 980, 590);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "settings", settings, NULL));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "bare://page/");
  gtk_widget_show_all(window);
  if (pings) g_timeout_add_seconds(10, ping, view);
  gtk_main();
  return 0;
}
