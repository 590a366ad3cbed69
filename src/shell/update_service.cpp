// The updater's operations offered to the pages, with their download progress.
#include "shell/update_service.hpp"

#include "common/tasks.hpp"
#include "services/updates/check_and_install.hpp"
#include "services/updates/feed.hpp"
#include "services/updates/program_file.hpp"
#include "services/updates/settings.hpp"
#include "shell/desktop.hpp"
#include "shell/desktop_internal.hpp"
#include "shell/main_loop.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace corvane::shell {

namespace {

using Result = std::expected<json::Value, std::string>;

// How long a page may take to say whether it has work a restart would lose;
// one that takes longer counts as having some.
constexpr guint kWorkQueryTimeoutMs = 5000;

// Run in every page: the page's own answer, when it set one up.
constexpr std::string_view kWorkQuery = R"JS(
const ask = window.__corvaneWorkInProgress;
if (typeof ask !== "function") return false;
return (await ask()) === true;
)JS";

// One round of questions to the pages; `done` runs on the main loop once
// every page answered or the time ran out.
struct WorkQuery {
  // Labels of the pages that reported work or failed to answer, gathered in the order the answers
  // come in.
  std::vector<std::string> busy;
  // Questions still open. It is set to the number of pages before the first question goes out, so
  // an early answer cannot end the round too soon.
  size_t pending = 0;
  // Source id of the time limit, or 0 when no timer is running, so that a source already gone is
  // not removed a second time.
  guint timer = 0;
  std::vector<GCancellable*> cancellables;
  std::function<void(std::vector<std::string>)> done;

  // Gives back the references from g_cancellable_new. This runs once the timer's copy and the last
  // PageAnswer have let go of the query.
  ~WorkQuery() {
    for (GCancellable* c : cancellables) g_object_unref(c);
  }

  // Counts one page's answer and ends the round on the last one. With three pages, pending goes 3,
  // 2, 1, and only the answer that brings it to 0 goes on to stop the timer and call `done`. It
  // must be called exactly once for each page asked, since pending is unsigned and would wrap
  // below zero.
  void answered(const std::string& label, bool has_work) {
    if (has_work) busy.push_back(label);
    if (--pending > 0) return;
    if (timer != 0) g_source_remove(timer);
    timer = 0;
    // Sorting makes the result independent of which page answered first.
    std::sort(busy.begin(), busy.end());
    auto finish = std::move(done);
    finish(std::move(busy));
  }
};

// Carried through the asynchronous call as its user data. Its share of the query keeps the round
// alive even after the timer has dropped its own.
struct PageAnswer {
  std::shared_ptr<WorkQuery> query;
  std::string label;
};

// Asks all pages at once and passes `done` the labels of those with work. It uses web views and
// main loop sources, so it has to run on the main thread.
void ask_pages_about_work(Desktop& desktop, std::function<void(std::vector<std::string>)> done) {
  auto query = std::make_shared<WorkQuery>();
  query->done = std::move(done);
  std::vector<std::pair<std::string, WebKitWebView*>> pages;
  for (const auto& label : desktop.window_labels()) {
    WebKitWebView* view = desktop.web_view(label);
    const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    // Only the application's own pages hold work of this program.
    if (uri != nullptr && is_app_address(uri)) pages.emplace_back(label, view);
  }
  // With nobody to ask, no answer would ever bring pending to 0, so `done` is called right here,
  // before a timer exists.
  if (pages.empty()) return query->done({});
  query->pending = pages.size();
  // Held by the timer until it fires or is removed.
  auto* timer_ref = new std::shared_ptr<WorkQuery>(query);
  query->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kWorkQueryTimeoutMs,
      +[](gpointer data) -> gboolean {
        // Running out of time does not finish the round itself. Cancelling makes the open
        // questions complete with an error, which counts as work in progress, and the last of them
        // calls `done`. A page that already answered keeps its answer.
        auto& q = *static_cast<std::shared_ptr<WorkQuery>*>(data);
        // Cleared because returning G_SOURCE_REMOVE ends this source; otherwise the last answer
        // would try to remove it again.
        q->timer = 0;
        for (GCancellable* c : q->cancellables) g_cancellable_cancel(c);
        return G_SOURCE_REMOVE;
      },
      timer_ref, +[](gpointer data) { delete static_cast<std::shared_ptr<WorkQuery>*>(data); });
  for (const auto& [label, view] : pages) {
    GCancellable* cancellable = g_cancellable_new();
    query->cancellables.push_back(cancellable);
    // Freed by the callback, which takes it into a unique_ptr and runs for failed and cancelled
    // calls as well.
    auto* answer = new PageAnswer{query, label};
    webkit_web_view_call_async_javascript_function(
        view, kWorkQuery.data(), static_cast<gssize>(kWorkQuery.size()), nullptr, nullptr, nullptr,
        cancellable,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<PageAnswer> answer(static_cast<PageAnswer*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          // A page that failed to answer may be in the middle of something.
          bool has_work = true;
          // A null value means the script failed or was cancelled, and the page then stays counted
          // as busy. A page that set up no function returns false from the script and so counts as
          // idle.
          if (value != nullptr) {
            has_work = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
            g_object_unref(value);
          }
          if (error != nullptr) g_error_free(error);
          answer->query->answered(answer->label, has_work);
        },
        answer);
  }
}

// Event names of a download's progress carry a channel the page chose.
bool valid_channel(std::string_view channel) {
  // The channel becomes the tail of an event name, so it is limited to 1 to 64 ASCII letters,
  // digits, hyphens and underscores. For example, "dl-7" passes, while "a/b" and an empty string
  // do not.
  return !channel.empty() && channel.size() <= 64 &&
         std::all_of(channel.begin(), channel.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  c == '-' || c == '_';
         });
}

// Keeps the updates that checks have found, each owned by the window that asked, and runs the slow
// work on the task pool. Pages refer to an update by its `rid`: check hands one out, and download
// and install take it back. The mutex guards the entry map, the id counter and the busy flags, and
// is not held while the updater downloads or installs.
class UpdaterService {
 public:
  explicit UpdaterService(Desktop& desktop) : desktop_(desktop) {
    // Resolved now, before any install can replace the program's file.
    (void)updates::running_program_path();
    // Three outcomes: a load error is kept as text for check to report, absent settings leave both
    // the updater and the error text empty, and present settings create the updater if the
    // program's own version parses.
    auto settings = updates::load_settings();
    if (!settings) {
      settings_error_ = settings.error();
    } else if (*settings) {
      auto version = updates::parse_version(desktop.context().version);
      if (!version) {
        settings_error_ = fmt::format("the program's version `{}` is not a semantic version",
                                      desktop.context().version);
      } else {
        updater_ = std::make_unique<updates::Updater>(
            **settings, *version, std::string(updates::platform_key()),
            std::make_unique<updates::ProgramFileInstaller>(updates::running_program_path()));
      }
    }
    // Forgets a closed window's updates. Work already running on one holds its own shared pointer,
    // so the entry stays valid until that work ends.
    desktop.add_window_closed_hook([this](const std::string& label) {
      std::lock_guard lock(mutex_);
      std::erase_if(entries_, [&](const auto& e) { return e.second->label == label; });
    });
  }

  void check(ServiceCall call) {
    // With `probe` set to true, the page only learns whether an updater exists, and no check is
    // made.
    if (const auto* probe = service_arg(call, "probe");
        probe != nullptr && probe->is_boolean() && probe->get<bool>()) {
      return call.reply(json::Value{{"configured", updater_ != nullptr}});
    }
    // The updater is set in the constructor and not replaced afterwards, so the task can use this
    // plain pointer without the lock.
    auto* updater = updater_.get();
    if (updater == nullptr) {
      return call.reply(std::unexpected(
          settings_error_.empty() ? std::string("no update feed is configured") : settings_error_));
    }
    std::optional<std::chrono::milliseconds> timeout;
    http::Headers headers;
    // A missing, negative or non-numeric timeout leaves the choice to the updater. Fractions of a
    // millisecond are cut off, so 1500.7 becomes 1500.
    if (const auto* t = service_arg(call, "timeout");
        t != nullptr && t->is_number() && t->get<double>() >= 0) {
      timeout = std::chrono::milliseconds(static_cast<int64_t>(t->get<double>()));
    }
    if (const auto* h = service_arg(call, "headers"); h != nullptr && h->is_object()) {
      for (const auto& [name, value] : h->items()) {
        // Header values that are not strings are skipped without failing the call.
        if (value.is_string()) headers.push_back({name, value.get<std::string>()});
      }
    }
    spawn(std::move(call), [this, updater, timeout, headers](const ServiceCall& c) -> Result {
      auto found = updater->check(timeout, headers);
      if (!found) return std::unexpected(found.error());
      // Null tells the page there is no update. Neither this return nor the error above touches
      // the entries, so an update found by an earlier check remains usable.
      if (!*found) return json::Value(nullptr);
      auto entry = std::make_shared<Entry>();
      entry->label = c.label;
      entry->update = std::move(**found);
      std::lock_guard lock(mutex_);
      // A window keeps only the update of its latest check.
      std::erase_if(entries_, [&](const auto& e) { return e.second->label == c.label; });
      // Ids count up from 1 and are not reused, so a page holding the id of a replaced update gets
      // an error instead of a different update.
      const uint64_t rid = next_rid_++;
      entries_[rid] = entry;
      const auto& u = entry->update;
      return json::Value{{"rid", rid},
                         {"version", u.version},
                         {"currentVersion", u.current_version},
                         {"date", u.pub_date ? json::Value(*u.pub_date) : json::Value(nullptr)},
                         {"body", u.notes ? json::Value(*u.notes) : json::Value(nullptr)}};
    });
  }

  // Serves both download operations. With `and_install` false the package is kept in the entry for
  // a later install; with it true the package is installed at once and not kept.
  void download(ServiceCall call, bool and_install) {
    auto entry = take(call);
    if (!entry) return call.reply(std::unexpected(entry.error()));
    std::optional<std::string> event;
    if (const auto* ch = service_arg(call, "channel"); ch != nullptr && !ch->is_null()) {
      if (!ch->is_string() || !valid_channel(ch->get_ref<const std::string&>())) {
        // take() has already marked the entry busy and no task will run to clear that, so it is
        // released here before the error goes out.
        release(*entry);
        return call.reply(std::unexpected(std::string("updater: invalid `channel`")));
      }
      event = fmt::format("corvane://updater/{}", ch->get<std::string>());
    }
    spawn(
        std::move(call),
        [this, entry = *entry, event, and_install](const ServiceCall& c) {
          Result r = run_download(c, *entry, event, and_install);
          // Released before spawn sends the reply, so a page that calls install as soon as the
          // download answers does not find the entry still busy.
          release(entry);
          return r;
        },
        and_install);
  }

  // Installs a package that an earlier download left in the entry. The package stays there
  // afterwards, so a failed install can be tried again without another download.
  void install(ServiceCall call) {
    auto entry = take(call);
    if (!entry) return call.reply(std::unexpected(entry.error()));
    spawn(
        std::move(call),
        [this, entry = *entry](const ServiceCall&) -> Result {
          Result r = json::Value(nullptr);
          // Read without the lock: the busy mark keeps other downloads and installs away from this
          // entry until release().
          if (!entry->package) {
            r = std::unexpected(std::string("updater: this update has not been downloaded"));
          } else if (auto ok = updater_->install(entry->update, *entry->package); !ok) {
            r = std::unexpected(ok.error());
          }
          release(entry);
          return r;
        },
        true);
  }

 private:
  struct Entry {
    std::string label;
    updates::Update update;
    // Empty until a plain download succeeds.
    std::optional<updates::VerifiedPackage> package;
    // Set by take() and cleared by release(), so that one task at a time works on the entry.
    bool busy = false;
  };

  // The calling window's update named by `rid`, marked busy.
  std::expected<std::shared_ptr<Entry>, std::string> take(const ServiceCall& call) {
    if (updater_ == nullptr) return std::unexpected(std::string("no update feed is configured"));
    const auto* rid = service_arg(call, "rid");
    // A missing, negative or fractional id is refused before the map is searched.
    if (rid == nullptr || !rid->is_number_unsigned()) {
      return std::unexpected(fmt::format("updater.{}: missing update id `rid`", call.operation));
    }
    std::lock_guard lock(mutex_);
    auto it = entries_.find(rid->get<uint64_t>());
    // An id that belongs to another window gets the same error as an unknown one, so a window can
    // work only on updates it found itself.
    if (it == entries_.end() || it->second->label != call.label) {
      return std::unexpected(std::string("updater: no such update"));
    }
    if (it->second->busy) {
      return std::unexpected(std::string("updater: this update is already being worked on"));
    }
    // Checked and set under one lock, so of two simultaneous calls for the same update only one
    // gets the entry. The caller owes a release() afterwards.
    it->second->busy = true;
    return it->second;
  }

  void release(const std::shared_ptr<Entry>& entry) {
    std::lock_guard lock(mutex_);
    entry->busy = false;
  }

  Result run_download(const ServiceCall& call, Entry& entry,
                      const std::optional<std::string>& event, bool and_install) {
    updates::DownloadEvents events;
    if (event) {
      // The label is copied into the handlers, so progress goes to the window that made the call
      // and not to the others.
      const std::string label = call.label;
      events.started = [this, label, event](std::optional<uint64_t> total) {
        desktop_.bridge().emit_to(
            label, *event,
            json::Value{
                {"event", "Started"},
                {"data", {{"contentLength", total ? json::Value(*total) : json::Value(nullptr)}}}});
      };
      events.chunk = [this, label, event](size_t chunk) {
        desktop_.bridge().emit_to(
            label, *event, json::Value{{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
      };
      events.finished = [this, label, event] {
        desktop_.bridge().emit_to(label, *event, json::Value{{"event", "Finished"}});
      };
    }
    // The updater gets the handlers even when none were set; they are then empty functions.
    auto package = updater_->download(entry.update, events);
    if (!package) return std::unexpected(package.error());
    if (!and_install) {
      std::lock_guard lock(mutex_);
      entry.package = std::move(*package);
      return json::Value(nullptr);
    }
    if (auto ok = updater_->install(entry.update, *package); !ok)
      return std::unexpected(ok.error());
    return json::Value(nullptr);
  }

  // Runs `work` on the task pool and answers with its result; after an
  // install the pages are asked first whether a restart would lose work.
  void spawn(ServiceCall call, std::function<Result(const ServiceCall&)> work,
             bool installs = false) {
    TaskRuntime::shared().spawn(
        [this, call = std::move(call), work = std::move(work), installs]() mutable {
          Result r;
          try {
            // Exceptions from the work become an error reply, so the page still gets an answer.
            r = work(call);
          } catch (const std::exception& ex) {
            r = std::unexpected(std::string(ex.what()));
          }
          // Checks, plain downloads and failures are answered straight from the task. A successful
          // install goes on to the main loop, because the question to the pages needs their web
          // views.
          if (!installs || !r) return call.reply(std::move(r));
          post_to_main([this, call = std::move(call)]() mutable {
            ask_pages_about_work(desktop_, [call = std::move(call)](std::vector<std::string> busy) {
              json::Value labels = json::Value::array();
              for (auto& l : busy) labels.push_back(std::move(l));
              // This replaces the null that the install itself returned. An empty list means no
              // page reported work, while ["main"] means that window has some or did not answer in
              // time.
              call.reply(json::Value{{"workInProgress", std::move(labels)}});
            });
          });
        });
  }

  Desktop& desktop_;
  std::unique_ptr<updates::Updater> updater_;
  std::string settings_error_;
  std::mutex mutex_;
  std::map<uint64_t, std::shared_ptr<Entry>> entries_;
  uint64_t next_rid_ = 1;
};

}  // namespace

// The four handlers share one service through their shared pointers. That keeps it alive for the
// window hook and the tasks, which hold only a plain `this`.
void register_updater(Desktop& desktop) {
  // Lives as long as the program.
  auto service = std::make_shared<UpdaterService>(desktop);
  desktop.bridge().add_service("updater", "check",
                               [service](ServiceCall call) { service->check(std::move(call)); });
  desktop.bridge().add_service("updater", "download", [service](ServiceCall call) {
    service->download(std::move(call), false);
  });
  desktop.bridge().add_service("updater", "install",
                               [service](ServiceCall call) { service->install(std::move(call)); });
  desktop.bridge().add_service("updater", "download_and_install", [service](ServiceCall call) {
    service->download(std::move(call), true);
  });
}

}  // namespace corvane::shell
