// Closing a window, quitting or restarting asks first in every page that holds
// unsaved edits; the page puts the question to the user and answers.
#include "shell/desktop.hpp"
#include "shell/desktop_internal.hpp"
#include "shell/main_loop.hpp"

#include <memory>
#include <optional>

namespace corvane::shell {

namespace {

// Run in a page: whether it holds edits that closing it would lose.
constexpr std::string_view kUnsavedQuery = R"JS(
const unsaved = window.__corvaneUnsavedEdits;
return typeof unsaved === "function" && (await unsaved()) === true;
)JS";

// Run in a page that holds unsaved edits: true once the user agreed to drop them.
constexpr std::string_view kDiscardQuery = R"JS(
const mayDiscard = window.__corvaneMayDiscardEdits;
return typeof mayDiscard !== "function" || (await mayDiscard()) === true;
)JS";

// Runs `script` in the page; `done` gets its boolean answer, or nothing when
// the page could not answer.
void ask_page(WebKitWebView* view, std::string_view script,
              std::function<void(std::optional<bool>)> done) {
  auto* pending = new std::function<void(std::optional<bool>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::optional<bool>)>> finish(
            static_cast<std::function<void(std::optional<bool>)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        std::optional<bool> answer;
        if (value != nullptr) {
          if (jsc_value_is_boolean(value)) answer = jsc_value_to_boolean(value);
          g_object_unref(value);
        }
        if (error != nullptr) g_error_free(error);
        (*finish)(answer);
      },
      pending);
}

// One round of questions, asked of one page after the other.
struct DiscardRound {
  Desktop* desktop = nullptr;
  std::vector<std::string> labels;
  size_t next = 0;
  std::function<void(bool)> done;
};

// Only one round runs at a time: a second Quit while the question is open is
// not asked again.
bool round_running = false;

void finish(const std::shared_ptr<DiscardRound>& round, bool may_go) {
  round_running = false;
  auto done = std::move(round->done);
  done(may_go);
}

void ask_next(std::shared_ptr<DiscardRound> round) {
  while (round->next < round->labels.size()) {
    const std::string label = round->labels[round->next++];
    WebKitWebView* view = round->desktop->web_view(label);
    const char* uri = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    // Only the application's own pages hold edits; a page that stopped
    // responding cannot answer and must not keep the program from closing.
    if (uri == nullptr || !is_app_address(uri) ||
        !webkit_web_view_get_is_web_process_responsive(view))
      continue;
    ask_page(view, kUnsavedQuery, [round, label](std::optional<bool> unsaved) {
      WebKitWebView* still = round->desktop->web_view(label);
      if (unsaved != true || still == nullptr) return ask_next(round);
      // The question comes with the window whose edits it is about.
      round->desktop->show(label);
      round->desktop->focus(label);
      ask_page(still, kDiscardQuery, [round](std::optional<bool> discard) {
        // A page that fails to answer has nothing it could still save.
        if (discard == false) return finish(round, false);
        ask_next(round);
      });
    });
    return;
  }
  finish(round, true);
}

}  // namespace

void when_edits_may_go(Desktop& desktop, std::vector<std::string> labels,
                       std::function<void(bool)> done) {
  if (round_running) return done(false);
  round_running = true;
  auto round = std::make_shared<DiscardRound>();
  round->desktop = &desktop;
  round->labels = std::move(labels);
  round->done = std::move(done);
  ask_next(std::move(round));
}

void Desktop::request_quit() {
  if (!on_main_thread()) {
    post_to_main([this] { request_quit(); });
    return;
  }
  when_edits_may_go(*this, window_order_, [this](bool may_go) {
    if (may_go) quit(0);
  });
}

}  // namespace corvane::shell
