#pragma once
// The desktop's clipboard and drag behind the platform layer's tables; both
// work on the GTK main thread.
#include <gtk/gtk.h>

#include <functional>

#include "zs/app/dispatcher.hpp"

namespace zs {

// Runs `fn` once on the main loop (from any thread).
void post_to_main(std::function<void()> fn);

// The clipboard in the freedesktop file-list forms. Calls from other threads
// run on the main loop and wait for it (a read at most 2 s, then empty).
void install_gtk_clipboard();
// File drags from `source` (the main view) offering text/uri-list.
void install_gtk_drag(GtkWidget* source);
// Print jobs as GtkPrintOperations on the main thread, their dialogs
// transient for `parent`'s window; pages render on `runtime`'s blocking pool.
PrintBackend gtk_print_backend(Runtime* runtime, std::function<GtkWindow*()> parent);

}  // namespace zs
