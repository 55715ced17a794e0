// The drag of the platform layer's data object over a GTK drag from the main
// view: the formats come from its enumerator, the data from GetData; a nested
// main loop runs until the drag has ended, so the window keeps drawing. GTK
// ends the drag itself (Escape, button release), so the drop source is not
// consulted.
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <string>
#include <vector>

#include "gtk_platform.hpp"
#include "zs/win32/clipboard.hpp"
#include "zs/win32/drag.hpp"
#include "zs/win32/seams.hpp"

namespace zs {
namespace {

using namespace com;

constexpr HRESULT kWrongThread = hr(0x8001010E);  // RPC_E_WRONG_THREAD

GtkWidget* g_source = nullptr;

struct DragRun {
  IDataObject* data = nullptr;
  GdkDragContext* context = nullptr;
  GMainLoop* loop = nullptr;
  bool failed = false;
  GtkDragResult result = GTK_DRAG_RESULT_SUCCESS;
  bool ended = false;
};

bool ours(const DragRun& run, GdkDragContext* context) { return run.context == nullptr || run.context == context; }

// The URIs of the data object's file list.
std::vector<std::string> offered_uris(IDataObject* data) {
  std::vector<std::string> out;
  for (const auto& path : data_object_paths(data)) {
    if (gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr)) {
      out.emplace_back(uri);
      g_free(uri);
    }
  }
  return out;
}

// text/uri-list for each HGLOBAL file list the object enumerates.
GtkTargetList* targets_of(IDataObject* data) {
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  IEnumFORMATETC* formats = nullptr;
  if (data->lpVtbl->EnumFormatEtc(data, DATADIR_GET, &formats) != S_OK) return list;
  FORMATETC f{};
  while (formats->lpVtbl->Next(formats, 1, &f, nullptr) == S_OK)
    if (f.cfFormat == CF_HDROP && (f.tymed & TYMED_HGLOBAL) != 0)
      gtk_target_list_add(list, gdk_atom_intern_static_string("text/uri-list"), 0, 0);
  formats->lpVtbl->Release(formats);
  return list;
}

void on_data_get(GtkWidget* w, GdkDragContext* context, GtkSelectionData* selection, guint, guint, gpointer p) {
  auto& run = *static_cast<DragRun*>(p);
  if (!ours(run, context)) return;
  g_signal_stop_emission_by_name(w, "drag-data-get");
  auto uris = offered_uris(run.data);
  spdlog::debug("file drag hands over {} files", uris.size());
  std::vector<gchar*> list;
  for (auto& u : uris) list.push_back(u.data());
  list.push_back(nullptr);
  gtk_selection_data_set_uris(selection, list.data());
}

gboolean on_failed(GtkWidget* w, GdkDragContext* context, GtkDragResult result, gpointer p) {
  auto& run = *static_cast<DragRun*>(p);
  if (!ours(run, context)) return FALSE;
  g_signal_stop_emission_by_name(w, "drag-failed");
  run.failed = true;
  run.result = result;
  return TRUE;  // no snap-back animation
}

void on_end(GtkWidget* w, GdkDragContext* context, gpointer p) {
  auto& run = *static_cast<DragRun*>(p);
  if (!ours(run, context)) return;
  g_signal_stop_emission_by_name(w, "drag-end");
  run.ended = true;
  if (run.loop != nullptr) g_main_loop_quit(run.loop);
}

void on_begin(GtkWidget* w, GdkDragContext* context, gpointer p) {
  if (ours(*static_cast<DragRun*>(p), context)) g_signal_stop_emission_by_name(w, "drag-begin");
}

HRESULT gtk_do_drag_drop(IDataObject* data, IDropSource*, DWORD allowed, DWORD* effect) {
  if (!g_main_context_is_owner(g_main_context_default())) return kWrongThread;
  if (g_source == nullptr || (allowed & DROPEFFECT_COPY) == 0) return E_FAIL;
  *effect = DROPEFFECT_NONE;
  GtkTargetList* targets = targets_of(data);
  DragRun run;
  run.data = data;
  gulong handlers[] = {
      g_signal_connect(g_source, "drag-begin", G_CALLBACK(on_begin), &run),
      g_signal_connect(g_source, "drag-data-get", G_CALLBACK(on_data_get), &run),
      g_signal_connect(g_source, "drag-failed", G_CALLBACK(on_failed), &run),
      g_signal_connect(g_source, "drag-end", G_CALLBACK(on_end), &run),
  };
  GdkDragContext* context = nullptr;
  if (seams::fault("drag_begin") == 0)
    context = gtk_drag_begin_with_coordinates(g_source, targets, GDK_ACTION_COPY, 1, nullptr, -1, -1);
  gtk_target_list_unref(targets);
  if (context != nullptr) {
    // Held past drag-end, which releases GTK's own reference.
    g_object_ref(context);
    run.context = context;
    spdlog::info("file drag started");
    if (!run.ended) {
      run.loop = g_main_loop_new(nullptr, FALSE);
      g_main_loop_run(run.loop);
      g_main_loop_unref(run.loop);
    }
  }
  for (gulong h : handlers) g_signal_handler_disconnect(g_source, h);
  if (context == nullptr) return E_FAIL;
  if (run.failed) {
    g_object_unref(context);
    return run.result == GTK_DRAG_RESULT_USER_CANCELLED ? DRAGDROP_S_CANCEL : DRAGDROP_S_DROP;
  }
  if (gdk_drag_context_get_selected_action(context) & GDK_ACTION_COPY) *effect = DROPEFFECT_COPY;
  g_object_unref(context);
  return DRAGDROP_S_DROP;
}

}  // namespace

void install_gtk_drag(GtkWidget* source) {
  g_source = source;
  set_do_drag_drop(gtk_do_drag_drop);
}

}  // namespace zs
