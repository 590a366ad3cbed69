// Reading YAML into node trees and emitting one document, through libyaml.
#include "common/yaml.hpp"

#include <fmt/format.h>
#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>

namespace corvane::yaml {

namespace {

Mark to_mark(const yaml_mark_t& m) {
  // libyaml counts lines and columns from 0, messages from 1.
  return Mark{m.line + 1, m.column + 1};
}

ScalarStyle to_style(yaml_scalar_style_t s) {
  switch (s) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::kSingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
      return ScalarStyle::kDoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE:
      return ScalarStyle::kLiteral;
    case YAML_FOLDED_SCALAR_STYLE:
      return ScalarStyle::kFolded;
    default:
      return ScalarStyle::kPlain;
  }
}

std::string c_text(const yaml_char_t* s) {
  // An absent tag or anchor comes as a null pointer and is treated as an empty one from here on.
  return s == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(s));
}

std::string parser_error(const yaml_parser_t& p) {
  std::string out = p.problem != nullptr ? p.problem : "YAML syntax error";
  // Reader errors, such as bad encoding, are reported by byte offset, as the input never became
  // characters with a line and column.
  if (p.error == YAML_READER_ERROR) {
    return fmt::format("{} at byte {}", out, p.problem_offset);
  }
  out += at(to_mark(p.problem_mark));
  if (p.context != nullptr) out += fmt::format(", {}{}", p.context, at(to_mark(p.context_mark)));
  return out;
}

// Builds node trees from parser events, counting nodes and depth as aliases
// expand.
class Builder {
 public:
  explicit Builder(const Limits& limits) : limits_(limits) {}

  // Takes one event; false with `error()` set on a fault.
  bool take(const yaml_event_t& e) {
    switch (e.type) {
      case YAML_DOCUMENT_START_EVENT:
        // Anchors and the node count belong to one document: an alias cannot reach into an earlier
        // document, and each document has the whole node limit to itself.
        anchors_.clear();
        count_ = 0;
        root_.reset();
        return true;
      case YAML_DOCUMENT_END_EVENT:
        // An unset root is replaced by an empty scalar, so the list never holds a null pointer.
        documents_.push_back(root_ ? root_ : empty_scalar(to_mark(e.start_mark)));
        return true;
      case YAML_ALIAS_EVENT:
        return alias(e);
      case YAML_SCALAR_EVENT:
        return scalar(e);
      case YAML_SEQUENCE_START_EVENT:
        return open(e, Node::Kind::kSequence, e.data.sequence_start.tag,
                    e.data.sequence_start.anchor);
      case YAML_MAPPING_START_EVENT:
        return open(e, Node::Kind::kMapping, e.data.mapping_start.tag, e.data.mapping_start.anchor);
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        return close();
      default:
        return true;
    }
  }

  const std::string& error() const { return error_; }
  std::vector<NodePtr>& documents() { return documents_; }

 private:
  // A collection still being read. It is joined to its parent only when it closes, once its size
  // and height are final.
  struct Frame {
    std::shared_ptr<Node> node;
    std::string anchor;
    // The node count before this collection was counted; `close` subtracts it to get the expanded
    // size.
    size_t count_before;
    // The key of a mapping entry whose value has not come yet; null when the next node is a key.
    NodePtr pending_key;
  };

  static NodePtr empty_scalar(Mark mark) {
    auto n = std::make_shared<Node>();
    n->mark = mark;
    return n;
  }

  // Always answers false, so that callers can report and return in one statement.
  bool fail(std::string text, const yaml_mark_t& mark) {
    error_ = text + at(to_mark(mark));
    return false;
  }

  bool count(size_t n, const yaml_mark_t& mark) {
    count_ += n;
    // Exactly `max_nodes` nodes are still allowed. The count includes what aliases stand for, not
    // only the nodes held in memory.
    if (count_ > limits_.max_nodes) {
      return fail(fmt::format("document expands to more than {} nodes", limits_.max_nodes), mark);
    }
    return true;
  }

  // Puts a finished node in its place: the root when nothing is open, otherwise an item, key or
  // value of the innermost open collection.
  void add(NodePtr node) {
    if (frames_.empty()) {
      root_ = std::move(node);
      return;
    }
    Frame& top = frames_.back();
    // Heights grow upwards as children are added, so a closed node knows how many levels an alias
    // to it would add.
    top.node->height = std::max(top.node->height, node->height + 1);
    if (top.node->kind == Node::Kind::kSequence) {
      top.node->items.push_back(std::move(node));
    } else if (!top.pending_key) {
      top.pending_key = std::move(node);
    } else {
      top.node->entries.emplace_back(std::move(top.pending_key), std::move(node));
      top.pending_key.reset();
    }
  }

  void remember(const std::string& anchor, const NodePtr& node) {
    // An anchor defined again replaces the earlier one, so later aliases mean the newest node.
    if (!anchor.empty()) anchors_[anchor] = node;
  }

  bool alias(const yaml_event_t& e) {
    const std::string name = c_text(e.data.alias.anchor);
    auto it = anchors_.find(name);
    // A collection's anchor is recorded only when it closes, so an alias to it from within its own
    // content does not find it. This keeps the trees free of cycles.
    if (it == anchors_.end()) return fail(fmt::format("unknown anchor `{}`", name), e.start_mark);
    const NodePtr& target = it->second;
    // The target's whole height lands beneath the open collections: with a limit of 4, three open
    // ones and a target of height 2 make 5 and fail.
    if (frames_.size() + target->height > limits_.max_depth) {
      return fail(fmt::format("nesting deeper than {} levels", limits_.max_depth), e.start_mark);
    }
    // The target is shared, not copied, but is counted at full size. A list of ten scalars counts
    // 11; a list of ten aliases to it counts 1 + 10 * 11 = 111. This bounds the work of code that
    // walks the tree without noticing shared nodes.
    if (!count(target->expanded_size, e.start_mark)) return false;
    add(target);
    return true;
  }

  bool scalar(const yaml_event_t& e) {
    if (!count(1, e.start_mark)) return false;
    auto n = std::make_shared<Node>();
    n->mark = to_mark(e.start_mark);
    n->tag = c_text(e.data.scalar.tag);
    // The length is given because a scalar may hold NUL bytes, at which `c_text` would stop.
    n->text.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
    n->style = to_style(e.data.scalar.style);
    // This must come before `add`, which takes the pointer away.
    remember(c_text(e.data.scalar.anchor), n);
    add(std::move(n));
    return true;
  }

  bool open(const yaml_event_t& e, Node::Kind kind, const yaml_char_t* tag,
            const yaml_char_t* anchor) {
    // Checked before the push, so the number of open collections never passes `max_depth`.
    if (frames_.size() >= limits_.max_depth) {
      return fail(fmt::format("nesting deeper than {} levels", limits_.max_depth), e.start_mark);
    }
    // Taken before the collection counts itself, so its expanded size includes its own node.
    const size_t before = count_;
    if (!count(1, e.start_mark)) return false;
    auto n = std::make_shared<Node>();
    n->kind = kind;
    n->height = 1;
    n->mark = to_mark(e.start_mark);
    n->tag = c_text(tag);
    frames_.push_back(Frame{std::move(n), c_text(anchor), before, nullptr});
    return true;
  }

  bool close() {
    // libyaml pairs every end event with a start, so a frame is open here.
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    // Everything counted since the start belongs to this collection, including the full size of
    // aliases inside it.
    f.node->expanded_size = count_ - f.count_before;
    NodePtr node = std::move(f.node);
    remember(f.anchor, node);
    add(std::move(node));
    return true;
  }

  // Held by reference: the limits must outlive the builder.
  const Limits& limits_;
  std::vector<Frame> frames_;
  std::map<std::string, NodePtr> anchors_;
  NodePtr root_;
  size_t count_ = 0;
  std::vector<NodePtr> documents_;
  std::string error_;
};

std::expected<std::vector<NodePtr>, std::string> parse(std::string_view text, const Limits& limits,
                                                       bool single) {
  yaml_parser_t parser;
  if (yaml_parser_initialize(&parser) == 0) return std::unexpected("cannot start the YAML parser");
  // libyaml reads the text in place, so it must stay alive until the parser is deleted.
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  Builder builder(limits);
  std::optional<std::string> error;
  for (bool done = false; !done && !error;) {
    yaml_event_t event;
    if (yaml_parser_parse(&parser, &event) == 0) {
      error = parser_error(parser);
      // A failed parse hands over no event, so the delete at the end of the loop is skipped; the
      // parser is still deleted below.
      break;
    }
    if (event.type == YAML_STREAM_END_EVENT) done = true;
    // A document joins the list when it ends, so a non-empty list at a document start means that
    // this is the second one.
    if (single && event.type == YAML_DOCUMENT_START_EVENT && !builder.documents().empty()) {
      error = "expected a single YAML document, found another" + at(to_mark(event.start_mark));
    } else if (!builder.take(event)) {
      error = builder.error();
    }
    // Done on success and on failure alike. The builder has copied the strings it keeps, so
    // nothing points into the event.
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  if (error) return std::unexpected(std::move(*error));
  return std::move(builder.documents());
}

bool all_digits(std::string_view s, int base) {
  // Without this a bare "0x" would pass as a number without digits.
  if (s.empty()) return false;
  return std::ranges::all_of(s, [base](char c) {
    switch (base) {
      case 2:
        return c == '0' || c == '1';
      case 8:
        return c >= '0' && c <= '7';
      case 16:
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      default:
        return c >= '0' && c <= '9';
    }
  });
}

// An integer by the rules of `resolve_plain`; nothing when the text is not
// one, or when it does not fit 64 bits.
std::optional<json::Value> parse_int(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  int base = 10;
  // The sign is already gone, so "-0x1F" is read as -31. The prefixes are lower case only.
  if (s.starts_with("0x")) {
    base = 16;
  } else if (s.starts_with("0o")) {
    base = 8;
  } else if (s.starts_with("0b")) {
    base = 2;
  }
  if (base != 10) {
    s.remove_prefix(2);
  } else if (s.size() > 1 && s[0] == '0') {
    // A leading zero makes no decimal integer: "0" passes, "007" does not.
    return std::nullopt;
  }
  if (!all_digits(s, base)) return std::nullopt;
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  // Above 64 bits this is no integer. `resolve_plain` then tries a float, which takes decimal
  // digits but not the prefixed forms; those end as strings.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  if (!negative) return json::Value(magnitude);
  constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
  if (magnitude > kMinMagnitude) return std::nullopt;
  // The magnitude 2^63 has no positive int64_t, so the smallest value cannot be made by negation
  // as below.
  if (magnitude == kMinMagnitude) return json::Value(std::numeric_limits<int64_t>::min());
  return json::Value(-static_cast<int64_t>(magnitude));
}

// A finite decimal float: digits with a fraction and/or an exponent, or bare
// digits (an integer too large for 64 bits).
std::optional<double> parse_float(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Mantissa: digits, optionally a point and more digits; at least one digit.
  size_t i = 0;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
  const std::string_view int_part = s.substr(0, int_digits);
  std::string_view frac_part;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
    frac_part = s.substr(start, frac_digits);
  }
  // ".5" and "5." are floats, while a lone "." or sign is not.
  if (int_digits + frac_digits == 0) return std::nullopt;
  long long exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    const size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // The exponent stops growing once it reaches 100,000, so it stays under a million and cannot
      // overflow; the remaining digits are still read.
      if (exponent < 100'000) exponent = exponent * 10 + (s[i] - '0');
      ++i;
    }
    // An "e" needs at least one digit after it: "1e" stays text.
    if (i == start) return std::nullopt;
    if (exp_negative) exponent = -exponent;
  }
  if (i != s.size()) return std::nullopt;

  double value = 0;
  const char* begin = s.data();
  // The sign was removed because `from_chars` takes no "+". The scan above has also ruled out the
  // words it would accept, such as "inf" and "nan".
  auto [ptr, ec] = std::from_chars(begin, begin + s.size(), value, std::chars_format::general);
  if (ptr != begin + s.size()) return std::nullopt;
  // `from_chars` gives this same error for too large and too small, and leaves `value` unset.
  if (ec == std::errc::result_out_of_range) {
    // Too large is not a float; too small is zero. The magnitude's decimal
    // exponent decides which.
    const auto lead_int = int_part.find_first_not_of('0');
    long long magnitude = exponent;
    if (lead_int != std::string_view::npos) {
      // Counts the integer digits from the first that is not zero: "1e400" gives 400 + 1 = 401,
      // too large.
      magnitude += static_cast<long long>(int_part.size() - lead_int);
    } else {
      const auto lead_frac = frac_part.find_first_not_of('0');
      if (lead_frac == std::string_view::npos) return negative ? -0.0 : 0.0;
      // Zeros after the point lower the magnitude: "0.001e-400" gives -400 - 2 = -402, which
      // becomes zero.
      magnitude -= static_cast<long long>(lead_frac);
    }
    if (magnitude > 0) return std::nullopt;
    value = 0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

std::string at(const Mark& mark) {
  return fmt::format(" at line {} column {}", mark.line, mark.column);
}

std::expected<NodePtr, std::string> parse_one(std::string_view text, const Limits& limits) {
  auto docs = parse(text, limits, true);
  if (!docs) return std::unexpected(std::move(docs.error()));
  // Text that is empty or holds only comments has no document at all, which is an error here but
  // an empty list from `parse_all`.
  if (docs->empty()) return std::unexpected("the text holds no YAML document");
  return docs->front();
}

std::expected<std::vector<NodePtr>, std::string> parse_all(std::string_view text,
                                                           const Limits& limits) {
  return parse(text, limits, false);
}

bool is_zero_padded_digits(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  // A single "0" is not padded. "-012" is, as the sign does not count.
  return s.size() > 1 && s[0] == '0' && all_digits(s.substr(1), 10);
}

json::Value resolve_plain(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  // Integers go before floats, since `parse_float` also accepts bare digits and would turn 5 into
  // 5.0.
  if (auto i = parse_int(s)) return *i;
  const std::string_view unsigned_part = s.starts_with('+') ? s.substr(1) : s;
  if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF") {
    return std::numeric_limits<double>::infinity();
  }
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return -std::numeric_limits<double>::infinity();
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
  // Without this check "007" would become the float 7 and lose its zeros; it stays a string.
  if (!is_zero_padded_digits(s)) {
    if (auto f = parse_float(s)) return *f;
  }
  return std::string(s);
}

std::expected<json::Value, std::string> to_json(const Node& node) {
  switch (node.kind) {
    case Node::Kind::kScalar:
      // Only an untagged plain scalar is resolved: a quoted "true" or a tagged scalar stays text.
      if (node.is_untagged_plain()) return resolve_plain(node.text);
      return node.text;
    case Node::Kind::kSequence: {
      json::Value out = json::Value::array();
      for (const auto& item : node.items) {
        // Recursion goes as deep as the tree, which `max_depth` bounds for parsed trees. A node
        // shared through aliases is converted again at each place it appears.
        auto v = to_json(*item);
        if (!v) return v;
        out.push_back(std::move(*v));
      }
      return out;
    }
    case Node::Kind::kMapping: {
      json::Value out = json::Value::object();
      for (const auto& [key, value] : node.entries) {
        if (!key->is_scalar()) {
          return std::unexpected(json::invalid_type(describe(*key), "a string") + at(key->mark));
        }
        auto v = to_json(*value);
        if (!v) return v;
        // Keys are used as written, never resolved, so the key 1 becomes "1". When a key repeats,
        // the later value replaces the earlier one.
        out[key->text] = std::move(*v);
      }
      return out;
    }
  }
  return nullptr;
}

std::string describe(const Node& node) {
  if (node.is_sequence()) return "sequence";
  if (node.is_mapping()) return "map";
  // Names the type the text resolves to, so a plain 5 is described as a number, a quoted one as a
  // string.
  if (node.is_untagged_plain()) return json::describe(resolve_plain(node.text));
  return json::describe(json::Value(node.text));
}

std::string format_float(double v) {
  if (std::isnan(v)) return ".nan";
  if (std::isinf(v)) return v > 0 ? ".inf" : "-.inf";
  char buf[64];
  // Without a precision `to_chars` gives the shortest digits that read back as the same value, so
  // the code below only has to place the point.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const auto e = sci.find('e');
  std::string digits = sci.substr(0, e);
  std::erase(digits, '.');
  // `stoi` drops the plus sign and the padding of an exponent such as "+03".
  const int exp10 = std::stoi(sci.substr(e + 1));
  const int length = static_cast<int>(digits.size());
  const int point = exp10 + 1;  // digits before the decimal point
  std::string out;
  // 1500 comes as "1.5e+03": digits "15", point 4, so two zeros are added for "1500.0". The ".0"
  // makes it read back as a float, not an integer.
  if (point >= length && point <= 16) {
    out = digits + std::string(static_cast<size_t>(point - length), '0') + ".0";
  } else if (point > 0 && point <= 16) {
    out = digits.substr(0, static_cast<size_t>(point)) + "." +
          digits.substr(static_cast<size_t>(point));
  } else if (point > -5 && point <= 0) {
    out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (length == 1) {
    out = digits + "e" + std::to_string(exp10);
  } else {
    out = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(exp10);
  }
  return sign + out;
}

// Emitter.

struct Emitter::State {
  yaml_emitter_t emitter;
  bool started = false;
  std::string out;
  std::optional<std::string> error;

  static int write(void* data, unsigned char* buffer, size_t size) {
    static_cast<State*>(data)->out.append(reinterpret_cast<const char*>(buffer), size);
    // 1 tells libyaml that the write succeeded; 0 would stop the emitter.
    return 1;
  }

  void fail(std::string text) {
    // The first error is kept, as later ones may only follow from it.
    if (!error) error = std::move(text);
  }

  // Sends one initialised event; `ok` is the initialiser's result.
  void emit(int ok, yaml_event_t& event, std::string_view what) {
    if (error) {
      // After an error nothing more is sent, but an initialised event still owns memory and must
      // be freed here.
      if (ok != 0) yaml_event_delete(&event);
      return;
    }
    if (ok == 0) {
      fail(fmt::format("cannot make the YAML {} event", what));
      return;
    }
    // The emitter takes the event over, on failure too.
    if (yaml_emitter_emit(&emitter, &event) == 0) {
      // libyaml looks a few events ahead before it writes, so a fault may show only at a later
      // call than the one that caused it.
      fail(emitter.problem != nullptr ? emitter.problem : "YAML emitter error");
    }
  }
};

Emitter::Emitter() : state_(std::make_unique<State>()) {
  if (yaml_emitter_initialize(&state_->emitter) == 0) {
    state_->fail("cannot start the YAML emitter");
    // The error is already set, so all later calls do nothing and `finish` reports it.
    return;
  }
  state_->started = true;
  // libyaml keeps this pointer for every write, so the state lives on the heap at a fixed address.
  yaml_emitter_set_output(&state_->emitter, &State::write, state_.get());
  yaml_emitter_set_encoding(&state_->emitter, YAML_UTF8_ENCODING);
  yaml_emitter_set_unicode(&state_->emitter, 1);
  // A negative width means no limit: long scalars are not folded over several lines.
  yaml_emitter_set_width(&state_->emitter, -1);
  yaml_emitter_set_indent(&state_->emitter, 2);
  yaml_event_t event;
  state_->emit(yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING), event, "stream");
  // The final 1 makes the document start implicit, so no "---" line is written.
  state_->emit(yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1), event,
               "document");
}

Emitter::~Emitter() {
  if (state_->started) yaml_emitter_delete(&state_->emitter);
}

// Keys and values follow as alternating calls, and each begin needs its end; wrong nesting comes
// back as an error from `finish`.
void Emitter::begin_mapping(bool flow) {
  yaml_event_t event;
  state_->emit(
      yaml_mapping_start_event_initialize(
          &event, nullptr, nullptr, 1, flow ? YAML_FLOW_MAPPING_STYLE : YAML_BLOCK_MAPPING_STYLE),
      event, "mapping");
}

void Emitter::end_mapping() {
  yaml_event_t event;
  state_->emit(yaml_mapping_end_event_initialize(&event), event, "mapping end");
}

void Emitter::begin_sequence(bool flow) {
  yaml_event_t event;
  state_->emit(
      yaml_sequence_start_event_initialize(
          &event, nullptr, nullptr, 1, flow ? YAML_FLOW_SEQUENCE_STYLE : YAML_BLOCK_SEQUENCE_STYLE),
      event, "sequence");
}

void Emitter::end_sequence() {
  yaml_event_t event;
  state_->emit(yaml_sequence_end_event_initialize(&event), event, "sequence end");
}

void Emitter::scalar(std::string_view text, ScalarStyle style) {
  // The style is a request: libyaml quotes a plain scalar whose characters do not allow it. It
  // does not look at the meaning, so "true" written plain reads back as a boolean.
  yaml_scalar_style_t s = YAML_ANY_SCALAR_STYLE;
  switch (style) {
    case ScalarStyle::kAny:
      break;
    case ScalarStyle::kPlain:
      s = YAML_PLAIN_SCALAR_STYLE;
      break;
    case ScalarStyle::kSingleQuoted:
      s = YAML_SINGLE_QUOTED_SCALAR_STYLE;
      break;
    case ScalarStyle::kDoubleQuoted:
      s = YAML_DOUBLE_QUOTED_SCALAR_STYLE;
      break;
    case ScalarStyle::kLiteral:
      s = YAML_LITERAL_SCALAR_STYLE;
      break;
    case ScalarStyle::kFolded:
      s = YAML_FOLDED_SCALAR_STYLE;
      break;
  }
  yaml_event_t event;
  // libyaml copies the text and does not change it, which makes the const_cast harmless. The two
  // 1s let the scalar go without a tag in plain and in quoted style.
  const int ok = yaml_scalar_event_initialize(
      &event, nullptr, nullptr, reinterpret_cast<yaml_char_t*>(const_cast<char*>(text.data())),
      static_cast<int>(text.size()), 1, 1, s);
  // The initialiser checks the encoding, so its failure gets a clearer message than `emit` would
  // give.
  if (ok == 0 && !state_->error) {
    state_->fail("cannot write a YAML scalar that is not valid UTF-8");
    return;
  }
  state_->emit(ok, event, "scalar");
}

// Call once, last: it closes the document and the stream, and moves the output out.
std::expected<std::string, std::string> Emitter::finish() {
  yaml_event_t event;
  state_->emit(yaml_document_end_event_initialize(&event, 1), event, "document end");
  state_->emit(yaml_stream_end_event_initialize(&event), event, "stream end");
  // Faults from all the earlier calls come out here, so callers need no check after each one.
  if (state_->error) return std::unexpected(*state_->error);
  std::string out = std::move(state_->out);
  // After a final block scalar that keeps its trailing line breaks ("|+"),
  // libyaml closes the stream with a "..." line. The document is implicit, so
  // that marker goes: the kept line breaks read back the same up to the end of
  // the text.
  if (out.ends_with("\n...\n")) out.resize(out.size() - 4);
  return out;
}

}  // namespace corvane::yaml
