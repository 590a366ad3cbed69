// YAML reading and writing.
#pragma once

// YAML through libyaml's event API: a reader that builds a node tree and a
// one-document emitter.
//
// Texts read from files are untrusted, so the reader caps the nesting depth
// and the number of nodes a document expands to once its aliases are followed
// (an alias counts as a whole copy of the node it names).

#include "common/json.hpp"

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::yaml {

enum class ScalarStyle { kAny, kPlain, kSingleQuoted, kDoubleQuoted, kLiteral, kFolded };

// A place in the text, both counted from 1.
struct Mark {
  size_t line = 1;
  size_t column = 1;
};

struct Node;
// Nodes are shared: an alias points at the very node its anchor names.
using NodePtr = std::shared_ptr<const Node>;

struct Node {
  enum class Kind { kScalar, kSequence, kMapping };

  Kind kind = Kind::kScalar;
  Mark mark;
  // The resolved tag as libyaml reports it ("tag:yaml.org,2002:str" for
  // "!!str"); empty when the node has none.
  std::string tag;
  // Scalars.
  std::string text;
  ScalarStyle style = ScalarStyle::kPlain;
  // Sequences.
  std::vector<NodePtr> items;
  // Mappings, in the order of the text; repeated keys are kept.
  std::vector<std::pair<NodePtr, NodePtr>> entries;
  // Nodes in this subtree with aliases expanded, and the most collections on
  // one path down from it (0 for a scalar).
  size_t expanded_size = 1;
  size_t height = 0;

  bool is_scalar() const { return kind == Kind::kScalar; }
  bool is_sequence() const { return kind == Kind::kSequence; }
  bool is_mapping() const { return kind == Kind::kMapping; }
  // A plain scalar without a tag: the one kind of scalar that resolves to
  // null, a boolean or a number.
  bool is_untagged_plain() const {
    return kind == Kind::kScalar && style == ScalarStyle::kPlain && tag.empty();
  }
};

struct Limits {
  // Deepest nesting of sequences and mappings, aliases expanded.
  size_t max_depth = 128;
  // Most nodes in a document, aliases expanded.
  size_t max_nodes = 100'000;
};

// Parses a text that holds exactly one document and answers its root. A text
// without a document (empty, or only comments) and one with a second document
// are refused. An empty document ("---" alone) is an empty plain scalar.
// Errors read "<what> at line L column C".
std::expected<NodePtr, std::string> parse_one(std::string_view text, const Limits& limits = {});

// Parses every document of the text.
std::expected<std::vector<NodePtr>, std::string> parse_all(std::string_view text,
                                                           const Limits& limits = {});

// " at line L column C".
std::string at(const Mark& mark);

// Resolves the text of a plain scalar by the core schema: null (empty, "~",
// "null", "Null", "NULL"), a boolean ("true", "True", "TRUE" and the same for
// false), an integer (optional sign; decimal without a leading zero, or "0x",
// "0o", "0b" followed by digits of that base), a float (decimal with a fraction
// or an exponent, finite; ".inf", "-.inf", ".nan" in three letter cases), and
// a string otherwise. A decimal integer beyond 64 bits reads as a float.
json::Value resolve_plain(std::string_view text);

// True for "0" followed by further digits, after an optional sign: such a
// text reads as a string, though it looks like a number.
bool is_zero_padded_digits(std::string_view text);

// A node as a JSON value: mappings become objects (a key's scalar text as it
// stands; a repeated key keeps its last value), sequences lists, untagged
// plain scalars resolve by `resolve_plain`, every other scalar is a string.
// A key that is not a scalar is refused.
std::expected<json::Value, std::string> to_json(const Node& node);

// How readers name a node in "invalid type: {}, expected {}": a scalar as the
// JSON value it resolves to, "sequence", "map".
std::string describe(const Node& node);

// The shortest text that reads back as `v` and keeps a fraction or an
// exponent ("2.0", "1e16", "1.5e-7"); ".inf", "-.inf" and ".nan" for the
// non-finite values.
std::string format_float(double v);

// Writes one document: UTF-8, characters beyond ASCII written as they are,
// lines never folded, an indentation of 2, and neither a "---" start nor a
// "..." end marker. The first failure is kept and answered by `finish`.
class Emitter {
 public:
  Emitter();
  ~Emitter();
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  // `flow` writes the collection in flow style ("{}", "[a, b]").
  void begin_mapping(bool flow = false);
  void end_mapping();
  void begin_sequence(bool flow = false);
  void end_sequence();
  // A scalar without a tag. libyaml falls back from a style that cannot carry
  // the text: plain to single-quoted, single-quoted or a block style to
  // double-quoted.
  void scalar(std::string_view text, ScalarStyle style = ScalarStyle::kAny);

  // Ends the document and answers the text.
  std::expected<std::string, std::string> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace corvane::yaml
