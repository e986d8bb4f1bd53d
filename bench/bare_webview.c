/* The floor of this platform: a minimal WebKitGTK window of our own that loads
 * one page, to hold the program's memory and idle CPU against. The window has
 * the main window's size; the page is a short static document. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char kPage[] =
    "<!doctype html><meta charset=utf-8><title>bare</title>"
    "<body style=\"font:14px system-ui;background:#0f1512;color:#e9e6d8\">"
    "<h1>A page</h1><p>Nothing else happens here.</p></body>";

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  if (argc > 1 && g_strcmp0(argv[1], "--sandbox") == 0)
    webkit_web_context_set_sandbox_enabled(context, TRUE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 980, 590);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "bare://page/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
