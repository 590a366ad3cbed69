// The shell's services for the pages: opener, dialogs, files, windows, process, app.
#include "shell/page_services.hpp"

#include "common/env.hpp"
#include "common/files.hpp"
#include "common/tasks.hpp"
#include "services/desktop/grant.hpp"
#include "services/desktop/page_fs.hpp"
#include "services/desktop/window_state.hpp"
#include "shell/desktop.hpp"
#include "shell/desktop_internal.hpp"
#include "shell/main_loop.hpp"
#include "shell/update_service.hpp"

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

namespace corvane::shell {

namespace {

using Result = std::expected<json::Value, std::string>;

// Reads a text argument; an error text when it is missing or not text.
std::expected<std::string, std::string> text_arg(const ServiceCall& call, std::string_view key) {
  // A missing key and a value of another type give the same error, while an empty string counts as
  // present. Callers with an optional argument use the error as "not given", through `value_or` or
  // a plain `if`.
  if (const auto* value = service_arg(call, key); value != nullptr && value->is_string())
    return value->get<std::string>();
  return std::unexpected(
      fmt::format("{}.{}: missing text argument `{}`", call.service, call.operation, key));
}

// Absent or not a boolean reads as false, so the text "true" or the number 1 does not switch an
// option on.
bool bool_arg(const ServiceCall& call, std::string_view key) {
  const auto* value = service_arg(call, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

// Runs blocking work off the main loop and answers with its result.
void on_pool(ServiceCall call, std::function<Result(const ServiceCall&)> work) {
  // The call and the work are moved into the task, which therefore borrows nothing from the
  // handler's frame; that frame is gone by the time the work runs.
  TaskRuntime::shared().spawn([call = std::move(call), work = std::move(work)] {
    Result r;
    try {
      r = work(call);
    } catch (const std::exception& ex) {
      // A thrown exception becomes an error answer, so the page's call is still completed when the
      // work fails this way.
      r = std::unexpected(std::string(ex.what()));
    }
    call.reply(std::move(r));
  });
}

// Turns the result of a desktop function into an answer for the page: the error text passes
// through unchanged, and a success without a value becomes JSON null. The branch is chosen at
// compile time because a void result has no value to build JSON from.
template <class T>
Result as_json(std::expected<T, std::string> r) {
  if (!r) return std::unexpected(r.error());
  if constexpr (std::is_void_v<T>) {
    return json::Value(nullptr);
  } else {
    return json::Value(std::move(*r));
  }
}

// ---------------------------------------------------------------------------
// URL opener

void register_opener(Desktop& desktop) {
  desktop.bridge().add_service("opener", "open_url", [&desktop](ServiceCall call) {
    auto url = text_arg(call, "url");
    if (!url) return call.reply(std::unexpected(url.error()));
    // The scope is checked before anything is opened, and a refusal names the address so that the
    // page can show why.
    if (!desktop::scope_allows_url(desktop::url_scope(), *url))
      return call.reply(
          std::unexpected(fmt::format("opener.open_url refused: `{}` is not allowed", *url)));
    call.reply(as_json(desktop.open_externally(*url)));
  });
}

// ---------------------------------------------------------------------------
// Dialogs

// End-to-end tests answer dialogs without a person: with CORVANE_TEST_DIALOGS
// set to a folder, every dialog appends its request to "requests.jsonl" there
// and takes the next line of "answers.jsonl" as the user's answer.
class DialogDouble {
 public:
  // An unset and an empty variable both mean real dialogs. The variable is read anew for each
  // dialog request.
  static std::optional<std::filesystem::path> folder() {
    auto dir = env::get("CORVANE_TEST_DIALOGS");
    if (!dir || dir->empty()) return std::nullopt;
    return std::filesystem::path(*dir);
  }

  // Answers are handed out in file order for the whole process, whichever window or operation
  // asks: `next` is the number of lines already used and is guarded by the mutex. The file is
  // reopened and read from the top for each call, so with `next` at 2 the loop reads three lines
  // and keeps the third.
  static Result answer(const std::filesystem::path& dir, const ServiceCall& call) {
    static std::mutex mutex;
    static size_t next = 0;
    std::lock_guard lock(mutex);
    {
      // The inner scope closes the log before the answers are read, so the request is on disk even
      // when no answer is left.
      std::ofstream log(dir / "requests.jsonl", std::ios::app);
      log << json::dump_compact(json::Value{{"operation", call.operation}, {"args", call.args}})
          << '\n';
    }
    std::ifstream in(dir / "answers.jsonl");
    std::string line;
    for (size_t i = 0; i <= next; ++i) {
      if (!std::getline(in, line)) return std::unexpected(std::string("no dialog answer left"));
    }
    // Counted before parsing: a malformed line is used up and the next dialog moves on, whereas
    // running out of lines leaves the position as it was, and a line added later can still be
    // taken.
    ++next;
    auto value = json::parse_value(line);
    if (!value) return std::unexpected(value.error());
    return *value;
  }
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// Shows the native chooser and waits in a nested main loop until it closes. The page gets null
// when nothing was accepted, a list of paths when it asked for `multiple`, and a single path
// otherwise.
void run_file_dialog(Desktop& desktop, ServiceCall call) {
  const bool directory = bool_arg(call, "directory");
  const bool multiple = bool_arg(call, "multiple");
  std::string title = text_arg(call, "title").value_or(directory ? "Choose a folder" : "Open");
  GtkWindow* parent = desktop.gtk_window(call.label);
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), parent,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(fc, multiple ? TRUE : FALSE);
  // An existing folder becomes the place where the chooser starts; a different path is treated as
  // a file to preselect.
  if (auto start = text_arg(call, "defaultPath")) {
    if (std::filesystem::is_directory(*start)) {
      gtk_file_chooser_set_current_folder(fc, start->c_str());
    } else {
      gtk_file_chooser_set_filename(fc, start->c_str());
    }
  }
  // A filter such as {"name": "Images", "extensions": ["png", "jpg"]} yields the patterns "*.png"
  // and "*.jpg". Extensions are therefore given without a dot. Entries of the wrong type are
  // skipped rather than failing the dialog.
  if (const auto* filters = service_arg(call, "filters");
      filters != nullptr && filters->is_array()) {
    for (const auto& f : *filters) {
      if (!f.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.value("name", std::string("Files")).c_str());
      if (f.contains("extensions") && f["extensions"].is_array()) {
        for (const auto& ext : f["extensions"]) {
          if (ext.is_string())
            gtk_file_filter_add_pattern(filter,
                                        fmt::format("*.{}", ext.get<std::string>()).c_str());
        }
      }
      // The chooser takes over the new filter's floating reference, so there is nothing to release
      // here.
      gtk_file_chooser_add_filter(fc, filter);
    }
  }
  const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
  json::Value result(nullptr);
  if (response == GTK_RESPONSE_ACCEPT) {
    // The caller owns both the list and the names in it: each name is freed once copied, and the
    // list nodes after the loop.
    GSList* names = gtk_file_chooser_get_filenames(fc);
    json::Value list = json::Value::array();
    for (GSList* it = names; it != nullptr; it = it->next) {
      list.push_back(std::string(static_cast<char*>(it->data)));
      g_free(it->data);
    }
    g_slist_free(names);
    // The shape follows the request, not the number chosen: one file picked with `multiple` is
    // still a list of one.
    if (multiple) {
      result = std::move(list);
    } else if (!list.empty()) {
      result = list.front();
    }
  }
  // A native chooser is not owned by GTK as a top-level window would be; dropping this reference
  // is what frees it.
  g_object_unref(chooser);
  call.reply(std::move(result));
}

// Serves three operations: "message" has one button, while "ask" and "confirm" add a cancel button
// and differ in their default labels. The answer is true just when the OK button was chosen;
// closing the dialog in another way counts as false.
void run_message_dialog(Desktop& desktop, ServiceCall call) {
  const auto message = text_arg(call, "message").value_or("");
  const auto title = text_arg(call, "title").value_or("");
  const auto kind = text_arg(call, "kind").value_or("info");
  const bool question = call.operation != "message";
  // An explicit warning or error wins over the question icon: "ask" with kind "warning" shows a
  // warning, and "ask" with "info" or an unknown kind shows a question.
  GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                        : kind == "error" ? GTK_MESSAGE_ERROR
                        : question        ? GTK_MESSAGE_QUESTION
                                          : GTK_MESSAGE_INFO;
  // Page text goes in as an argument of "%s", so a percent sign in it is shown as it is instead of
  // being read as a format. Without a title the message takes the headline's place; with one it
  // moves to the secondary text below.
  GtkWidget* dialog = gtk_message_dialog_new(desktop.gtk_window(call.label), GTK_DIALOG_MODAL, type,
                                             GTK_BUTTONS_NONE, "%s",
                                             title.empty() ? message.c_str() : title.c_str());
  if (!title.empty()) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  }
  // "ask" falls back to Yes and No, the other operations to OK and Cancel; labels sent by the page
  // replace either.
  const std::string fallback_ok = call.operation == "ask" ? "Yes" : "OK";
  const std::string fallback_cancel = call.operation == "ask" ? "No" : "Cancel";
  if (question) {
    gtk_dialog_add_button(GTK_DIALOG(dialog),
                          text_arg(call, "cancelLabel").value_or(fallback_cancel).c_str(),
                          GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog), text_arg(call, "okLabel").value_or(fallback_ok).c_str(),
                        GTK_RESPONSE_OK);
  // A question whose answer "yes" loses something may name the cancel button as the default.
  const bool cancel_default = question && text_arg(call, "defaultButton") == "cancel";
  // The default button is the one Enter activates. A plain message has no cancel button, so
  // `defaultButton` has no effect there.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog),
                                  cancel_default ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  call.reply(json::Value(response == GTK_RESPONSE_OK));
}

// Puts one wrapper around each dialog function. The wrapper decides at call time between the test
// answers, which reply at once, and the real dialog, which is queued on the main loop.
void register_dialogs(Desktop& desktop) {
  auto add = [&desktop](const char* operation, void (*run)(Desktop&, ServiceCall)) {
    desktop.bridge().add_service("dialog", operation, [&desktop, run](ServiceCall call) {
      if (auto dir = DialogDouble::folder()) {
        auto r = DialogDouble::answer(*dir, call);
        return call.reply(std::move(r));
      }
      // Dialogs run their own loop; start them once this message is handled.
      auto* job = new std::function<void()>(
          [&desktop, run, call = std::move(call)]() mutable { run(desktop, std::move(call)); });
      // The idle source owns `job`: the callback runs it once, and the destroy function deletes it
      // when the source is removed. Deleting it in the callback as well would free it twice.
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          +[](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
          },
          job, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    });
  };
  add("open", &run_file_dialog);
  add("message", &run_message_dialog);
  add("ask", &run_message_dialog);
  add("confirm", &run_message_dialog);
}

// ---------------------------------------------------------------------------
// File system

// Folder and file watches of the pages, ended through their resource id.
class Watches {
 public:
  // The hook holds a bare `this`, so this object must stay alive as long as windows can still
  // close.
  explicit Watches(Desktop& desktop) : desktop_(desktop) {
    desktop.add_window_closed_hook([this](const std::string& label) { close_window(label); });
  }

  // Starts one watch over one or more paths and answers with its resource id, which the page needs
  // for the event name and for `close`. It is all or nothing: if one path is refused or cannot be
  // monitored, the monitors made so far are closed and no watch is kept.
  Result start(const ServiceCall& call) {
    std::vector<std::string> paths;
    // An array in `paths` takes precedence even when it is empty or holds no text; `path` is then
    // not looked at and the call fails below.
    if (const auto* many = service_arg(call, "paths"); many != nullptr && many->is_array()) {
      for (const auto& p : *many) {
        if (p.is_string()) paths.push_back(p.get<std::string>());
      }
    } else if (auto one = text_arg(call, "path")) {
      paths.push_back(*one);
    }
    if (paths.empty()) return std::unexpected(std::string("fs.watch: no path to watch"));
    int delay = 0;
    // A missing or non-integer delay counts as 0, and so does a negative one, which would turn
    // into a huge value when cast to unsigned for the timer.
    if (const auto* ms = service_arg(call, "delayMs"); ms != nullptr && ms->is_number_integer()) {
      delay = std::max(0, ms->get<int>());
    }
    auto watch = std::make_unique<Watch>();
    watch->owner = this;
    watch->label = call.label;
    watch->delay_ms = delay;
    // The id is used up even if a path fails below, so ids may have gaps.
    watch->rid = next_rid_++;
    for (const auto& path : paths) {
      if (auto ok = desktop::check_page_path("watch", path); !ok) {
        // `Watch` has no destructor that does this. Without the explicit close, monitors already
        // connected would keep a pointer to the freed object.
        watch->close();
        return std::unexpected(ok.error());
      }
      GFile* file = g_file_new_for_path(path.c_str());
      GError* error = nullptr;
      // Folders and single files need different monitors. The moves flag makes a rename within a
      // watched folder arrive as one event carrying both the old and the new file, which
      // `on_changed` reads as `file` and `other`.
      GFileMonitor* monitor =
          std::filesystem::is_directory(path)
              ? g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error)
              : g_file_monitor_file(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
      g_object_unref(file);
      if (monitor == nullptr) {
        std::string text = fmt::format("watch `{}` failed: {}", path,
                                       error != nullptr ? error->message : "unknown error");
        if (error != nullptr) g_error_free(error);
        watch->close();
        return std::unexpected(text);
      }
      // The handler gets the raw address of the watch. That address stays valid when the unique
      // pointer is moved into the map below, because only the pointer moves.
      g_signal_connect(monitor, "changed", G_CALLBACK(&Watch::on_changed), watch.get());
      watch->monitors.push_back(monitor);
    }
    const uint64_t rid = watch->rid;
    watches_[rid] = std::move(watch);
    return json::Value(rid);
  }

  Result close(const ServiceCall& call) {
    const auto* rid = service_arg(call, "rid");
    // Ids are unsigned, so a negative number or a text is reported as a missing id.
    if (rid == nullptr || !rid->is_number_unsigned()) {
      return std::unexpected(std::string("resources.close: missing resource id `rid`"));
    }
    auto it = watches_.find(rid->get<uint64_t>());
    // A window can end its own watches only. Another window's id gets the same error as an unknown
    // one.
    if (it == watches_.end() || it->second->label != call.label) {
      return std::unexpected(std::string("resources.close: no such resource"));
    }
    // Close must come before the erase, which frees the object that the signal handlers and the
    // timer point to.
    it->second->close();
    watches_.erase(it);
    return json::Value(nullptr);
  }

 private:
  // One page subscription. Its monitors share a single pending set and timer, so changes under
  // different watched paths reach the page in one event. The set drops duplicates: a file written
  // five times within the delay is listed once.
  struct Watch {
    Watches* owner = nullptr;
    std::string label;
    uint64_t rid = 0;
    int delay_ms = 0;
    std::vector<GFileMonitor*> monitors;
    std::set<std::string> pending;
    guint timer = 0;

    // Handlers are disconnected first so that no change can call back into the watch afterwards.
    // Removing the timer discards changes that were gathered but not yet sent. A second call finds
    // nothing left to do.
    void close() {
      for (GFileMonitor* m : monitors) {
        g_signal_handlers_disconnect_by_data(m, this);
        g_file_monitor_cancel(m);
        g_object_unref(m);
      }
      monitors.clear();
      if (timer != 0) g_source_remove(timer);
      timer = 0;
    }

    static void on_changed(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent,
                           gpointer data) {
      auto* self = static_cast<Watch*>(data);
      // `other` is null for events that concern one file. The event type is ignored, since the
      // page is told just which paths changed.
      for (GFile* f : {file, other}) {
        if (f == nullptr) continue;
        // A file without a local path is skipped; the returned text belongs to the caller and is
        // freed after the set has copied it.
        if (char* p = g_file_get_path(f)) {
          self->pending.insert(p);
          g_free(p);
        }
      }
      // Changes are gathered for the delay, then sent together.
      if (self->timer == 0) {
        // A running timer is not restarted by later changes, so steady activity cannot postpone
        // the event for ever. With a delay of 200 ms, changes at 0, 50 and 190 ms go out together
        // at about 200 ms, and one at 250 ms starts a new batch.
        self->timer = g_timeout_add(static_cast<guint>(self->delay_ms), &Watch::flush, self);
      }
    }

    static gboolean flush(gpointer data) {
      auto* self = static_cast<Watch*>(data);
      // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten here. Otherwise `close`
      // would remove a source that no longer exists and `on_changed` would not start another
      // timer.
      self->timer = 0;
      json::Value paths = json::Value::array();
      for (const auto& p : self->pending) paths.push_back(p);
      self->pending.clear();
      self->owner->desktop_.bridge().emit_to(
          self->label, fmt::format("corvane://fs-watch/{}", self->rid),
          json::Value{{"type", "any"}, {"paths", std::move(paths)}});
      return G_SOURCE_REMOVE;
    }
  };

  // Ends the watches a closed window left behind. `erase` returns the following entry, so the
  // iterator advances in the other branch only.
  void close_window(const std::string& label) {
    for (auto it = watches_.begin(); it != watches_.end();) {
      if (it->second->label == label) {
        it->second->close();
        it = watches_.erase(it);
      } else {
        ++it;
      }
    }
  }

  Desktop& desktop_;
  std::map<uint64_t, std::unique_ptr<Watch>> watches_;
  uint64_t next_rid_ = 1;
};

// Registers the file operations, whose work runs on the task pool, and the watches, which are
// handled directly. A missing required path is answered with an error before the desktop function
// is called.
void register_file_system(Desktop& desktop) {
  desktop.bridge().add_service("fs", "read_text_file", [](ServiceCall call) {
    on_pool(std::move(call), [](const ServiceCall& c) -> Result {
      auto path = text_arg(c, "path");
      if (!path) return std::unexpected(path.error());
      return as_json(desktop::fs_read_text_file(*path));
    });
  });
  // The bytes travel as base64 text because JSON cannot carry raw binary data.
  desktop.bridge().add_service("fs", "read_file", [](ServiceCall call) {
    on_pool(std::move(call), [](const ServiceCall& c) -> Result {
      auto path = text_arg(c, "path");
      if (!path) return std::unexpected(path.error());
      return as_json(desktop::fs_read_file_base64(*path));
    });
  });
  desktop.bridge().add_service("fs", "write_text_file", [](ServiceCall call) {
    on_pool(std::move(call), [](const ServiceCall& c) -> Result {
      auto path = text_arg(c, "path");
      if (!path) return std::unexpected(path.error());
      auto contents = text_arg(c, "contents");
      if (!contents) return std::unexpected(contents.error());
      // An editor's save names its project: it asks before leaving it through a link.
      auto project = text_arg(c, "project");
      // Without a project this is a plain write, and neither `leaveProject` nor `identity` is
      // read.
      if (!project) return as_json(desktop::fs_write_text_file(*path, *contents));
      desktop::SaveOptions options{.project = std::move(*project),
                                   .leave_project = bool_arg(c, "leaveProject")};
      // `identity` is optional; when it is absent the option keeps its default.
      if (auto identity = text_arg(c, "identity")) options.identity = std::move(*identity);
      return desktop::leaves_project_answer(desktop::fs_save_text_file(*path, *contents, options));
    });
  });
  desktop.bridge().add_service("fs", "rename", [](ServiceCall call) {
    on_pool(std::move(call), [](const ServiceCall& c) -> Result {
      auto from = text_arg(c, "oldPath");
      if (!from) return std::unexpected(from.error());
      auto to = text_arg(c, "newPath");
      // Unlike the text write, a rename takes the same path with or without a project: the project
      // is then simply left at its default.
      if (!to) return std::unexpected(to.error());
      // A rename of the Files screen names its project: it asks before leaving it through a link.
      desktop::InProject where{.leave_project = bool_arg(c, "leaveProject")};
      if (auto project = text_arg(c, "project")) where.project = std::move(*project);
      return desktop::leaves_project_answer(desktop::fs_rename_in_project(*from, *to, where));
    });
  });
  desktop.bridge().add_service("fs", "exists", [](ServiceCall call) {
    on_pool(std::move(call), [](const ServiceCall& c) -> Result {
      auto path = text_arg(c, "path");
      if (!path) return std::unexpected(path.error());
      return as_json(desktop::fs_exists(*path));
    });
  });
  // Both operations share one handler. The flag is captured by value, since the loop variable is
  // gone when a call arrives.
  for (const char* op : {"stat", "lstat"}) {
    const bool lstat = std::string_view(op) == "lstat";
    desktop.bridge().add_service("fs", op, [lstat](ServiceCall call) {
      on_pool(std::move(call), [lstat](const ServiceCall& c) -> Result {
        auto path = text_arg(c, "path");
        if (!path) return std::unexpected(path.error());
        return desktop::fs_stat(*path, lstat);
      });
    });
  }
  // The two services share this object: "fs.watch" hands out the id that "resources.close" takes
  // back. They do not go through the pool because a GLib monitor delivers its signals to the main
  // context of the thread that created it.
  auto watches = std::make_shared<Watches>(desktop);
  desktop.bridge().add_service("fs", "watch",
                               [watches](ServiceCall call) { call.reply(watches->start(call)); });
  desktop.bridge().add_service("resources", "close",
                               [watches](ServiceCall call) { call.reply(watches->close(call)); });
}

// ---------------------------------------------------------------------------
// Windows, web views and window state

void register_windows(Desktop& desktop) {
  desktop.bridge().add_service("webview", "set_webview_zoom", [&desktop](ServiceCall call) {
    const auto* zoom = service_arg(call, "value");
    if (zoom == nullptr || !zoom->is_number())
      return call.reply(std::unexpected(std::string("webview.set_webview_zoom: missing `value`")));
    const double value = zoom->get<double>();
    // Written as a negation so that NaN, for which each comparison is false, is refused too.
    // Accepted factors lie above 0 and up to 100, where 1 is the normal size.
    if (!(value > 0) || value > 100)
      return call.reply(std::unexpected(fmt::format("invalid zoom factor {}", value)));
    // A window without a web view is not an error here: nothing is zoomed and the page still gets
    // its null answer.
    if (WebKitWebView* view = desktop.web_view(call.label)) {
      webkit_web_view_set_zoom_level(view, value);
    }
    call.reply(json::Value(nullptr));
  });
  desktop.bridge().add_service("window", "start_dragging", [&desktop](ServiceCall call) {
    GtkWindow* window = desktop.gtk_window(call.label);
    if (window == nullptr) return call.reply(std::unexpected(std::string("no such window")));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = gdk_seat_get_pointer(seat);
    int x = 0;
    int y = 0;
    // The window manager needs the pointer's position on the screen to start the move. The page's
    // message carries neither that nor the time of the click, so the position is queried and the
    // current time is passed.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
    call.reply(json::Value(nullptr));
  });
  desktop.bridge().add_service("window", "is_maximized", [&desktop](ServiceCall call) {
    GtkWindow* window = desktop.gtk_window(call.label);
    // An unknown window is answered with false rather than an error.
    call.reply(json::Value(window != nullptr && gtk_window_is_maximized(window)));
  });
  desktop.bridge().add_service("window_state", "filename", [](ServiceCall call) {
    call.reply(json::Value(std::string(desktop::kWindowStateFile)));
  });
  desktop.bridge().add_service("window_state", "save_window_state", [&desktop](ServiceCall call) {
    uint32_t flags = desktop::kStateAll;
    // Missing or negative flags save the whole state; otherwise bits outside `kStateAll` are
    // dropped. An explicit 0 stays 0.
    if (const auto* f = service_arg(call, "flags"); f != nullptr && f->is_number_unsigned()) {
      flags = f->get<uint32_t>() & desktop::kStateAll;
    }
    call.reply(as_json(desktop.save_window_states(flags)));
  });
}

// ---------------------------------------------------------------------------
// Process control and application information

void register_process(Desktop& desktop) {
  desktop.bridge().add_service("process", "exit", [&desktop](ServiceCall call) {
    int code = 0;
    if (const auto* c = service_arg(call, "code"); c != nullptr && c->is_number_integer()) {
      code = c->get<int>();
    }
    // The answer goes out before `quit`, which may take down the page waiting for it.
    call.reply(json::Value(nullptr));
    desktop.quit(code);
  });
  desktop.bridge().add_service("process", "restart", [&desktop](ServiceCall call) {
    // Answer after the restart fails or a page keeps its unsaved edits; a
    // successful restart never returns.
    post_to_main([&desktop, call = std::move(call)]() mutable {
      // The callback decides the outcome for the whole program, so the labels of the open windows
      // are passed together, not just the calling one.
      when_edits_may_go(
          desktop, desktop.window_labels(), [&desktop, call = std::move(call)](bool may_go) {
            // Both outcomes are errors for the page: `restart` runs while the argument is being
            // built, and its returned text is the reason it failed.
            call.reply(std::unexpected(
                may_go ? desktop.restart()
                       : std::string("the restart was cancelled to keep unsaved edits")));
          });
    });
  });
}

// The handlers hold their own copies of the values, taken at registration, so a later change of
// the context would not show in the answers.
void register_app_info(Desktop& desktop) {
  const auto& ctx = desktop.context();
  desktop.bridge().add_service("app", "name", [name = ctx.product_name](ServiceCall call) {
    call.reply(json::Value(name));
  });
  desktop.bridge().add_service("app", "version", [version = ctx.version](ServiceCall call) {
    call.reply(json::Value(version));
  });
  desktop.bridge().add_service("app", "identifier", [id = ctx.identifier](ServiceCall call) {
    call.reply(json::Value(id));
  });
}

}  // namespace

// Fills the bridge's service table; the handlers run later, when a page calls them. Many of them
// capture `desktop` by reference, so it must outlive them.
void register_page_services(Desktop& desktop) {
  register_opener(desktop);
  register_dialogs(desktop);
  register_file_system(desktop);
  register_windows(desktop);
  register_updater(desktop);
  register_process(desktop);
  register_app_info(desktop);
}

}  // namespace corvane::shell
