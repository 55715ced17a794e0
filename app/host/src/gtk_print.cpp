// Printing through a GtkPrintOperation on the main thread, one photo a page.
// The caller (a blocking-pool job) posts the operation and waits for its end.
// Each page defers its drawing: the photo is rendered into a cairo surface on
// the blocking pool while the main loop keeps serving the window, then painted
// on the main thread. A page that fails cancels the whole operation.
#include <cairo.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <set>

#include "gtk_platform.hpp"
#include "zs/app/dispatcher.hpp"
#include "zs/app/printing.hpp"
#include "zs/imaging/details.hpp"
#include "zs/win32/seams.hpp"

namespace zs {
namespace {

// The paper a DEVMODE code names; a custom size from its tenths of a millimetre.
GtkPaperSize* paper_for(const PaperSpec& spec) {
  // Both custom sides must be present. A width of 2100 tenths becomes 210.0 mm.
  if (spec.custom_width && spec.custom_length)
    return gtk_paper_size_new_custom("zs-custom", "Custom", *spec.custom_width / 10.0, *spec.custom_length / 10.0,
                                     GTK_UNIT_MM);
  // A4 is the default branch, so it also serves codes that have no case here.
  switch (spec.paper_size) {
    case kPaperA3: return gtk_paper_size_new("iso_a3");
    case kPaperA5: return gtk_paper_size_new("iso_a5");
    case kPaperA6: return gtk_paper_size_new("iso_a6");
    case kPaperLetter: return gtk_paper_size_new("na_letter");
    default: return gtk_paper_size_new("iso_a4");
  }
}

// A cairo RGB24 surface holding the pixels; the RGB buffer is released here.
cairo_surface_t* surface_of(Rgb8Image image) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(image.width),
                                                  static_cast<int>(image.height));
  // Cairo reports failure through the surface's status and not by a null pointer, and even a
  // failed surface has to be destroyed.
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return nullptr;
  }
  // Cairo requires a flush before its pixels are written directly and mark_dirty afterwards;
  // otherwise it may paint from stale data.
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  const uint8_t* src = image.pixels.data();
  // Rows of the target start at multiples of the stride, while the source is packed at 3 bytes a
  // pixel and src simply runs on. The bytes 255, 128, 0 become 0x00FF8000, red in bits 16 to 23.
  for (uint32_t y = 0; y < image.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * static_cast<size_t>(stride));
    for (uint32_t x = 0; x < image.width; ++x, src += 3)
      row[x] = (uint32_t{src[0]} << 16) | (uint32_t{src[1]} << 8) | uint32_t{src[2]};
  }
  // Swapping with an empty vector gives the memory back at once; clear would keep the capacity.
  std::vector<uint8_t>().swap(image.pixels);
  cairo_surface_mark_dirty(s);
  return s;
}

// One operation's state, owned by the main thread once the job is posted.
struct PrintRun {
  PrintJob job;
  Runtime* runtime = nullptr;
  GtkWindow* parent = nullptr;
  std::optional<std::string> pdf;  // test builds: export here, no dialog
  std::optional<std::pair<uint32_t, uint32_t>> pages;
  std::promise<std::expected<PrintOutcome, std::string>> done;
  // A promise throws when it is set twice, so the first answer wins and later ones are dropped.
  bool answered = false;
  GtkPrintOperation* op = nullptr;
  // A set, so a page drawn more than once counts once in the outcome.
  std::set<int> drawn;
  // Once set, on_draw_page skips further pages and run_operation reports this text in place of
  // GTK's result.
  std::optional<std::string> failed;
  // Rotate to fit: the photos' upright sizes, read on the blocking pool during pagination.
  std::shared_ptr<std::vector<std::pair<uint32_t, uint32_t>>> sizes =
      std::make_shared<std::vector<std::pair<uint32_t, uint32_t>>>();
  // GTK calls on_paginate repeatedly, and this keeps the size job from being started again on each
  // call.
  bool sizes_asked = false;
  // Stored after the size job has finished; on_paginate reads it before it lets GTK go on to the
  // pages, so the sizes are complete when they are used.
  std::shared_ptr<std::atomic<bool>> sizes_ready = std::make_shared<std::atomic<bool>>(false);

  void finish(std::expected<PrintOutcome, std::string> r) {
    if (answered) return;
    answered = true;
    done.set_value(std::move(r));
  }
  // Answers a run whose posted task was dropped, so the thread in gtk_print_backend does not wait
  // forever.
  ~PrintRun() { finish(std::unexpected(std::string(kNoMainWindowText))); }
};

// GTK repeats this signal until it returns TRUE. Returning FALSE while sizes are being read holds
// the pages back and still lets the main loop run.
gboolean on_paginate(GtkPrintOperation*, GtkPrintContext*, gpointer p) {
  auto& run = *static_cast<PrintRun*>(p);
  if (!run.job.rotate_to_fit) return TRUE;
  if (!run.sizes_asked) {
    run.sizes_asked = true;
    // There is one slot per photo before the job starts, so it only overwrites elements and the
    // vector never grows under it.
    run.sizes->assign(run.job.paths.size(), {0, 0});
    // The job works on shared pointers and copies and does not touch the PrintRun, which may be
    // gone before the job ends.
    auto sizes = run.sizes;
    auto ready = run.sizes_ready;
    auto paths = run.job.paths;
    bool full_raw = run.job.use_full_raw;
    run.runtime->spawn_blocking(
        [sizes, paths, full_raw]() -> Decoded<std::string> {
          for (size_t i = 0; i < paths.size(); ++i) {
            PhotoDetails d = load_photo_details(paths[i], full_raw);
            (*sizes)[i] = {d.width, d.height};
          }
          return std::string();
        },
        [ready](Decoded<std::string>) { ready->store(true); });
  }
  return run.sizes_ready->load() ? TRUE : FALSE;
}

// Sets the orientation of one page before it is drawn. With rotation off or a page number outside
// the sizes, the setup stays as it is.
void on_request_page_setup(GtkPrintOperation*, GtkPrintContext*, gint page, GtkPageSetup* setup, gpointer p) {
  auto& run = *static_cast<PrintRun*>(p);
  if (!run.job.rotate_to_fit || page < 0 || static_cast<size_t>(page) >= run.sizes->size()) return;
  auto [w, h] = (*run.sizes)[static_cast<size_t>(page)];
  gtk_page_setup_set_orientation(setup, print_landscape(w, h) ? GTK_PAGE_ORIENTATION_LANDSCAPE
                                                              : GTK_PAGE_ORIENTATION_PORTRAIT);
}

// The context's page as the placement measures it, in device pixels.
PrintDevice device_of(GtkPrintContext* context) {
  // Converts paper and margins from millimetres to pixels: 210 mm at 300 dpi is 210 * 300 / 25.4 =
  // 2480.3, rounded to 2480.
  GtkPageSetup* setup = gtk_print_context_get_page_setup(context);
  const double dx = gtk_print_context_get_dpi_x(context), dy = gtk_print_context_get_dpi_y(context);
  auto px = [](double mm, double dpi) { return static_cast<int32_t>(std::lround(mm * dpi / 25.4)); };
  PrintDevice d;
  d.physical_width = px(gtk_page_setup_get_paper_width(setup, GTK_UNIT_MM), dx);
  d.physical_height = px(gtk_page_setup_get_paper_height(setup, GTK_UNIT_MM), dy);
  // The context's size is already in device pixels because run_operation sets the unit to
  // GTK_UNIT_NONE, so it needs no conversion.
  d.printable_width = static_cast<int32_t>(std::lround(gtk_print_context_get_width(context)));
  d.printable_height = static_cast<int32_t>(std::lround(gtk_print_context_get_height(context)));
  d.offset_x = px(gtk_page_setup_get_left_margin(setup, GTK_UNIT_MM), dx);
  d.offset_y = px(gtk_page_setup_get_top_margin(setup, GTK_UNIT_MM), dy);
  d.dpi_x = dx;
  d.dpi_y = dy;
  return d;
}

// Paints the page on the main thread; false when cairo failed.
bool paint_page(GtkPrintContext* context, cairo_surface_t* surface, const PrintRun& run, int page) {
  const auto w = static_cast<uint32_t>(cairo_image_surface_get_width(surface));
  const auto h = static_cast<uint32_t>(cairo_image_surface_get_height(surface));
  const PrintDevice d = device_of(context);
  PrintPlacement p = place_on_device(w, h, d, run.job.margin_cm, run.job.fill);
  spdlog::debug("print page {} on {}x{} at {}x{} dpi, printable {}x{} from {},{}: {},{} {}x{}", page + 1,
                d.physical_width, d.physical_height, d.dpi_x, d.dpi_y, d.printable_width, d.printable_height,
                d.offset_x, d.offset_y, p.dest_x, p.dest_y, p.dest_width, p.dest_height);
  cairo_t* cr = gtk_print_context_get_cairo_context(context);
  cairo_save(cr);
  // Clipping to the target rectangle keeps the parts of the photo outside the chosen source area
  // off the page.
  cairo_rectangle(cr, p.dest_x, p.dest_y, p.dest_width, p.dest_height);
  cairo_clip(cr);
  cairo_translate(cr, p.dest_x, p.dest_y);
  // Maps the source area onto the target. With src_x 100, src_width 1000, dest_x 50 and dest_width
  // 500 the scale is 0.5, so source column 100 lands at 50 and column 1100 at 550.
  cairo_scale(cr, static_cast<double>(p.dest_width) / p.src_width, static_cast<double>(p.dest_height) / p.src_height);
  // The source's top row is src_y: cairo counts rows from the top.
  cairo_set_source_surface(cr, surface, -p.src_x, -p.src_y);
  // The filter belongs to the current source pattern, so it has to be set after the source.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_restore(cr);
  // Cairo keeps its first error in the context, so this one check covers the calls above.
  return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

void on_draw_page(GtkPrintOperation* op, GtkPrintContext* context, gint page, gpointer p) {
  auto& run = *static_cast<PrintRun*>(p);
  if (page < 0 || static_cast<size_t>(page) >= run.job.paths.size() || run.failed) return;
  // Tells GTK that the page is not finished when this handler returns; it then waits for
  // gtk_print_operation_draw_page_finish.
  gtk_print_operation_set_defer_drawing(op);
  spdlog::info("print page {} rendering", page + 1);
  // These references keep the operation and the context alive until the posted step below has used
  // them and released them.
  g_object_ref(op);
  g_object_ref(context);
  auto path = run.job.paths[static_cast<size_t>(page)];
  bool full_raw = run.job.use_full_raw;
  // The pool job fills this slot and the main thread paints from it and destroys the surface.
  auto surface = std::make_shared<cairo_surface_t*>(nullptr);
  run.runtime->spawn_blocking(
      [path, full_raw, surface]() -> Decoded<std::string> {
        auto image = render_print_page(path, full_raw);
        if (!image) return std::unexpected(image.error());
        *surface = surface_of(std::move(*image));
        if (*surface == nullptr) return std::unexpected(std::string(kPrintDrawFailedText));
        return std::string();
      },
      [&run, op, context, page, surface](Decoded<std::string> rendered) {
        // Painting, and the run's failed and drawn fields, belong to the main thread, so the
        // result is posted back there.
        post_to_main([&run, op, context, page, surface, rendered = std::move(rendered)] {
          if (!rendered) {
            run.failed = rendered.error();
          } else if (!paint_page(context, *surface, run, page)) {
            run.failed = std::string(kPrintDrawFailedText);
          } else {
            run.drawn.insert(page);
            spdlog::info("print page {} drawn", page + 1);
          }
          // Destroyed whether or not painting worked; the slot is still null when rendering
          // failed.
          if (*surface != nullptr) cairo_surface_destroy(*surface);
          if (run.failed) {
            spdlog::warn("print page {} failed: {}", page + 1, *run.failed);
            gtk_print_operation_cancel(op);
          }
          // Needed for a failed page too, since GTK would otherwise go on waiting for the deferred
          // drawing.
          gtk_print_operation_draw_page_finish(op);
          g_object_unref(context);
          g_object_unref(op);
        });
      });
}

// On the main thread: runs the operation to its end and answers the job.
void run_operation(std::shared_ptr<PrintRun> run) {
  const size_t count = run->job.paths.size();
  GtkPrintOperation* op = gtk_print_operation_new();
  run->op = op;
  GtkPrintSettings* settings = gtk_print_settings_new();
  if (run->pages) {
    // The given pages count from 1 and GTK's inclusive range from 0: 2 to 5 becomes 1 to 4. A
    // first page of 0 is taken as 1, and a reversed pair such as 5 and 2 prints page 5 alone.
    GtkPageRange range{static_cast<int>(std::max<uint32_t>(run->pages->first, 1)) - 1,
                       static_cast<int>(std::max(run->pages->first, run->pages->second)) - 1};
    gtk_print_settings_set_print_pages(settings, GTK_PRINT_PAGES_RANGES);
    gtk_print_settings_set_page_ranges(settings, &range, 1);
  }
  GtkPageSetup* setup = gtk_page_setup_new();
  GtkPaperSize* paper = paper_for(paper_spec_for_id(run->job.paper_id));
  gtk_page_setup_set_paper_size_and_default_margins(setup, paper);
  gtk_paper_size_free(paper);
  gtk_print_operation_set_print_settings(op, settings);
  gtk_print_operation_set_default_page_setup(op, setup);
  // The operation holds its own references to the settings and the setup, so the local ones end
  // here.
  g_object_unref(settings);
  g_object_unref(setup);
  gtk_print_operation_set_job_name(op, run->job.document_name.c_str());
  gtk_print_operation_set_n_pages(op, static_cast<int>(std::min<size_t>(count, 65535)));
  gtk_print_operation_set_use_full_page(op, FALSE);
  // Makes the page context measure in device pixels, which device_of and paint_page rely on.
  gtk_print_operation_set_unit(op, GTK_UNIT_NONE);
  gtk_print_operation_set_support_selection(op, FALSE);
  g_signal_connect(op, "paginate", G_CALLBACK(on_paginate), run.get());
  g_signal_connect(op, "request-page-setup", G_CALLBACK(on_request_page_setup), run.get());
  g_signal_connect(op, "draw-page", G_CALLBACK(on_draw_page), run.get());

  GtkPrintOperationAction action = GTK_PRINT_OPERATION_ACTION_PRINT_DIALOG;
  if (run->pdf) {
    action = GTK_PRINT_OPERATION_ACTION_EXPORT;
    gtk_print_operation_set_export_filename(op, run->pdf->c_str());
  }
  GError* error = nullptr;
  // Runs its own loop until the job has ended; the window keeps being served.
  GtkPrintOperationResult result = gtk_print_operation_run(op, action, run->parent, &error);
  // Checked before GTK's result, because a failed page cancels the operation and would otherwise
  // be reported as a cancelled job.
  if (run->failed) {
    run->finish(std::unexpected(*run->failed));
  } else if (result == GTK_PRINT_OPERATION_RESULT_ERROR) {
    run->finish(std::unexpected(print_dialog_error(error != nullptr ? static_cast<uint32_t>(error->code) : 0)));
  } else if (result == GTK_PRINT_OPERATION_RESULT_CANCEL) {
    run->finish(PrintOutcome{0, true});
  } else {
    // Counts the pages that were actually painted and not the number of photos in the job.
    run->finish(PrintOutcome{run->drawn.size(), false});
  }
  if (error != nullptr) {
    spdlog::warn("print operation failed: {}", error->message);
    g_error_free(error);
  }
  g_object_unref(op);
}

}  // namespace

PrintBackend gtk_print_backend(Runtime* runtime, std::function<GtkWindow*()> parent) {
  return [runtime, parent](const PrintJob& job) -> std::expected<PrintOutcome, std::string> {
    auto run = std::make_shared<PrintRun>();
    run->job = job;
    run->runtime = runtime;
#if ZS_TEST_SEAMS
    // Test builds: ZS_TEST_SET print_backend=pdf,print_pdf=FILE[,print_pages=A-B] exports without a dialog.
    if (seams::test_value("print_backend") == "pdf") {
      run->pdf = seams::test_value("print_pdf").value_or("zelnor-print.pdf");
      if (auto text = seams::test_value("print_pages")) run->pages = parse_page_range(*text);
    }
#endif
    // The future is taken before the task is posted, because this function gives up its own
    // pointer to the run before it waits.
    auto outcome = run->done.get_future();
    post_to_main([run, parent] {
      // The parent is asked for inside the task, so the window is looked up on the main thread and
      // at the time the dialog opens.
      run->parent = parent ? parent() : nullptr;
      run_operation(run);
    });
    // `run` is the main loop's from here: its destructor answers a job that never ran.
    run.reset();
    return outcome.get();
  };
}

}  // namespace zs
