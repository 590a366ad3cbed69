// The command router: named commands, their argument descriptors and answers.
#pragma once

#include "common/app_handle.hpp"
#include "common/json.hpp"
#include "common/json_reader.hpp"
#include "common/tasks.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace corvane::commands {

// A command's answer: a JSON value (records keep their key order) or the
// error text the page shows unchanged.
using Answer = std::expected<json::Ordered, std::string>;
using Reply = std::function<void(Answer)>;

// The page may send raw bytes instead of a JSON object; no command takes them.
struct Bytes {
  std::vector<uint8_t> data;
};
using Payload = std::variant<json::Value, Bytes>;

// What the router needs from whoever hosts it (the desktop shell, the
// headless driver, tests).
class Host {
 public:
  virtual ~Host() = default;
  // The handle commands use to send events.
  virtual AppHandle& app() = 0;
  // Runs `fn` on the host's delivering thread, after everything posted
  // before. Events and answers both go through here, so every event a command
  // sends reaches the page before that command's answer.
  virtual void post(std::function<void()> fn) = 0;
  // Where task commands run.
  virtual TaskRuntime& runtime() { return TaskRuntime::shared(); }
};

struct Call {
  std::string name;
  Payload payload = json::Value::object();
  Reply reply;
  // Events of this call go through this handle when set, else the host's.
  std::shared_ptr<AppHandle> app;
};

// What a command body receives besides its decoded arguments.
class Context {
 public:
  Context(AppHandle& app, const class Router& router) : app_(app), router_(router) {}
  AppHandle& app() const { return app_; }
  // Managed state registered with the router; an error text when missing.
  template <class T>
  std::expected<T*, std::string> state(std::string_view command) const;

 private:
  AppHandle& app_;
  const Router& router_;
};

// Argument descriptors, listed in the body's parameter order.
template <class T>
struct Required {
  std::string_view key;
};
template <class T>
struct Optional {
  std::string_view key;
};
// Required key of any JSON type, null included.
struct AnyJson {
  std::string_view key;
};

std::string not_found_text(std::string_view name);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view detail);
std::string bytes_payload_text(std::string_view command, std::string_view key);

namespace detail {

// A storage root holding a NUL would be cut there and name another folder:
// the storage-root argument of every command refuses one.
inline std::expected<void, std::string> check_storage_root(std::string_view key,
                                                           const std::string& value) {
  if ((key == "storagePath" || key == "storage_path") && value.find('\0') != std::string::npos)
    return std::unexpected(std::string("storagePath must not contain a NUL character"));
  return {};
}

// Decodes one argument. `payload` is the call's payload.
template <class T>
std::expected<T, std::string> decode_arg(std::string_view command, const Payload& payload,
                                         const Required<T>& p) {
  if (std::holds_alternative<Bytes>(payload))
    return std::unexpected(bytes_payload_text(command, p.key));
  const auto& obj = std::get<json::Value>(payload);
  const json::Value* v = nullptr;
  if (obj.is_object()) {
    if (auto it = obj.find(p.key); it != obj.end()) v = &*it;
  }
  if (v == nullptr) return std::unexpected(missing_key_text(command, p.key));
  auto r = json::decode<T>(*v);
  if (!r) return std::unexpected(invalid_args_text(p.key, command, r.error()));
  if constexpr (std::is_same_v<T, std::string>) {
    if (auto ok = check_storage_root(p.key, *r); !ok) return std::unexpected(ok.error());
  }
  return r;
}

template <class T>
std::expected<std::optional<T>, std::string> decode_arg(std::string_view command,
                                                        const Payload& payload,
                                                        const Optional<T>& p) {
  if (std::holds_alternative<Bytes>(payload))
    return std::unexpected(bytes_payload_text(command, p.key));
  const auto& obj = std::get<json::Value>(payload);
  if (!obj.is_object()) return std::optional<T>{};
  auto it = obj.find(p.key);
  if (it == obj.end() || it->is_null()) return std::optional<T>{};
  auto r = json::decode<T>(*it);
  if (!r) return std::unexpected(invalid_args_text(p.key, command, r.error()));
  if constexpr (std::is_same_v<T, std::string>) {
    if (auto ok = check_storage_root(p.key, *r); !ok) return std::unexpected(ok.error());
  }
  return std::optional<T>(std::move(*r));
}

inline std::expected<json::Value, std::string> decode_arg(std::string_view command,
                                                          const Payload& payload,
                                                          const AnyJson& p) {
  return decode_arg(command, payload, Required<json::Value>{p.key});
}

template <class P>
using arg_type_t = typename decltype(decode_arg(std::string_view{}, std::declval<const Payload&>(),
                                                std::declval<const P&>()))::value_type;

// Decodes every argument in order; the first failure wins and nothing after it
// is decoded.
template <class... Ps>
std::expected<std::tuple<arg_type_t<Ps>...>, std::string> decode_all(
    std::string_view command, const Payload& payload, const std::tuple<Ps...>& params) {
  std::tuple<std::optional<arg_type_t<Ps>>...> slots;
  std::optional<std::string> error;
  auto step = [&]<size_t I>(std::integral_constant<size_t, I>) {
    if (error) return;
    auto r = decode_arg(command, payload, std::get<I>(params));
    if (!r) {
      error = std::move(r.error());
      return;
    }
    std::get<I>(slots).emplace(std::move(*r));
  };
  [&]<size_t... I>(std::index_sequence<I...>) {
    (step(std::integral_constant<size_t, I>{}), ...);
  }
  (std::index_sequence_for<Ps...>{});
  if (error) return std::unexpected(std::move(*error));
  return std::apply([](auto&... s) { return std::tuple<arg_type_t<Ps>...>(std::move(*s)...); },
                    slots);
}

// Turns a body's result into an answer.
inline Answer to_answer(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return json::Ordered(nullptr);
}
inline Answer to_answer(std::expected<json::Ordered, std::string> r) {
  return r;
}
inline Answer to_answer(std::expected<json::Value, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return json::to_document(std::move(*r));
}

}  // namespace detail

class Router {
 public:
  enum class Delivery { kTask, kImmediate };

  explicit Router(Host& host) : host_(host) {}

  // Registers `name`. The body takes `const Context&` followed by one
  // parameter per descriptor in `params`, and returns std::expected of void,
  // json::Value or json::Ordered with an error text.
  template <class Body, class... Ps>
  void add(std::string name, Delivery delivery, std::tuple<Ps...> params, Body body) {
    std::vector<std::string> keys;
    std::apply([&](const auto&... p) { (keys.emplace_back(p.key), ...); }, params);
    auto run = [name, params = std::move(params), body = std::move(body)](
                   const Context& ctx, const Payload& payload) -> Answer {
      auto args = detail::decode_all(name, payload, params);
      if (!args) return std::unexpected(std::move(args.error()));
      return detail::to_answer(
          std::apply([&](auto&&... a) { return body(ctx, std::forward<decltype(a)>(a)...); },
                     std::move(*args)));
    };
    entries_.insert_or_assign(std::move(name), Entry{delivery, std::move(keys), std::move(run)});
  }
  template <class Body, class... Ps>
  void task(std::string name, std::tuple<Ps...> params, Body body) {
    add(std::move(name), Delivery::kTask, std::move(params), std::move(body));
  }
  template <class Body, class... Ps>
  void immediate(std::string name, std::tuple<Ps...> params, Body body) {
    add(std::move(name), Delivery::kImmediate, std::move(params), std::move(body));
  }

  // Registers shared state that bodies reach through Context::state<T>().
  template <class T>
  void manage(T* state) {
    states_[std::type_index(typeid(T))] = state;
  }

  // Takes the call when its name is a command: answers it exactly once
  // (through the host's post) and returns true. Returns false, leaving the call
  // unanswered, for any other name; the caller then refuses it with
  // not_found_text(name).
  bool route(Call call) const;

  bool has(std::string_view name) const { return entries_.contains(std::string(name)); }
  std::vector<std::string> names() const;
  // Argument keys of a command in decoding order, if it exists.
  std::optional<std::vector<std::string>> keys(std::string_view name) const;
  std::optional<Delivery> delivery(std::string_view name) const;

  // Marks a command whose body uses its context's handle only while it runs
  // (nothing it starts keeps the handle after): a host may give its calls a
  // handle of their own (Call::app).
  void mark_call_scoped(std::string_view name);
  bool call_scoped(std::string_view name) const;

  void* find_state(std::type_index type) const {
    auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second;
  }

 private:
  struct Entry {
    Delivery delivery;
    std::vector<std::string> keys;
    std::function<Answer(const Context&, const Payload&)> run;
    bool call_scoped = false;
  };

  Host& host_;
  std::unordered_map<std::string, Entry> entries_;
  std::unordered_map<std::type_index, void*> states_;
};

template <class T>
std::expected<T*, std::string> Context::state(std::string_view command) const {
  if (void* p = router_.find_state(std::type_index(typeid(T)))) return static_cast<T*>(p);
  return std::unexpected(fmt::format(
      "state not managed for command `{}`; it must be registered before the command is used",
      command));
}

}  // namespace corvane::commands
