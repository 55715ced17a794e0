// zs-drop-target: a window that accepts text/uri-list drops with the copy
// action and prints "DROP <uri>" for each URI it receives. Test tool.
// Arguments: X Y W H of the window.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Flushes each line so that a program reading through a pipe sees it at once, not when the buffer
// fills.
void line(const char* text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

// The window is registered without GTK's default drag handling, so each motion must be answered
// here; TRUE marks the pointer as over a valid drop zone.
gboolean on_motion(GtkWidget*, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

// Only requests the data, which arrives in on_data; the drag stays open until gtk_drag_finish is
// called there.
gboolean on_drop(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
  gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_data(GtkWidget*, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint, guint time, gpointer) {
  int n = 0;
  // A null list, from data that holds no URIs, leaves n at 0, so the drop is reported as failed.
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u; ++u, ++n) {
      gchar* text = g_strconcat("DROP ", *u, nullptr);
      line(text);
      g_free(text);
    }
    g_strfreev(uris);
  }
  // FALSE tells the source not to delete its data, since the action is a copy.
  gtk_drag_finish(ctx, n > 0, FALSE, time);
}

}  // namespace

int main(int argc, char** argv) {
  // GTK removes the options it recognises from argv, so the positions are read afterwards.
  gtk_init(&argc, &argv);
  int x = argc > 1 ? std::atoi(argv[1]) : 0, y = argc > 2 ? std::atoi(argv[2]) : 0;
  int w = argc > 3 ? std::atoi(argv[3]) : 300, h = argc > 4 ? std::atoi(argv[4]) : 200;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "zs-drop-target");
  gtk_window_set_default_size(GTK_WINDOW(window), w, h);
  gtk_window_move(GTK_WINDOW(window), x, y);
  static GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_dest_set(window, GtkDestDefaults(0), targets, 1, GDK_ACTION_COPY);
  g_signal_connect(window, "drag-motion", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(window, "drag-drop", G_CALLBACK(on_drop), nullptr);
  g_signal_connect(window, "drag-data-received", G_CALLBACK(on_data), nullptr);
  // READY comes when the window is mapped, so a caller can wait for it before starting a drag.
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     line("READY");
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
