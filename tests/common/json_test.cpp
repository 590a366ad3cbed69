#include "common/json.hpp"
#include "common/json_reader.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {
using namespace corvane::json;

TEST(Json, DescribeNamesValuesLikeTheReader) {
  struct Case {
    const char* text;
    const char* described;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"5", "integer `5`"},
      {"-7", "integer `-7`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"1.5", "floating point `1.5`"},
      {"100.0", "floating point `100.0`"},
      {"1e21", "floating point `1e21`"},
      {"1.5e-7", "floating point `1.5e-7`"},
      {"0.001", "floating point `0.001`"},
      {R"("a\"b\n")", R"(string "a\"b\n")"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    auto v = parse_value(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(describe(*v), c.described) << c.text;
  }
}

TEST(Json, DocumentsKeepOrderAndRepeatsValuesKeepTheLast) {
  auto doc = parse_document(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(dump_compact(*doc), R"({"b":1,"a":2,"b":3})");
  EXPECT_EQ(dump_compact(to_value(*doc)), R"({"a":2,"b":3})");
}

TEST(Json, ParseFailuresAreValuesNotCrashes) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(parse_document(deep).error(), "recursion limit exceeded");
  const std::string ok_depth = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  EXPECT_TRUE(parse_document(ok_depth));
  for (const char* bad : {"", "{", "[1,]", "{\"a\" 1}", "nul", "1 2", "\"\xFF\""}) {
    auto r = parse_value(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().find("line"), std::string::npos) << r.error();
  }
}

TEST(Json, DumpReplacesInvalidUtf8AndPrettyHasNoFinalNewline) {
  Value v = {{"name", std::string("a\xFFz")}, {"list", Value::array()}, {"obj", Value::object()}};
  EXPECT_EQ(dump_compact(v), "{\"list\":[],\"name\":\"a\xEF\xBF\xBDz\",\"obj\":{}}");
  EXPECT_EQ(dump_pretty(Value{{"b", {1, 2}}, {"a", true}}),
            "{\n  \"a\": true,\n  \"b\": [\n    1,\n    2\n  ]\n}");
  Ordered rec;
  rec["z"] = 1;
  rec["a"] = 2;
  EXPECT_EQ(dump_compact(rec), R"({"z":1,"a":2})");
}

// The compact writer and the string writer give the JSON library's own text.
TEST(Json, CompactTextIsTheLibrarysText) {
  const auto library = [](const auto& v) {
    return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  };
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  const std::vector<Value> values = {
      Value(nullptr),
      Value(true),
      Value(-12),
      Value(uint64_t{18446744073709551615ULL}),
      Value(0.1),
      Value(1e300),
      Value(std::string("quote \" back \\ slash / del \x7F")),
      Value(controls),
      Value(std::string("\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80 long ") + std::string(100, 'x')),
      Value(std::string("bad \xC3 \xED\xA0\x80 \xF8 end")),
      Value::array(),
      Value::object(),
      Value{{"b", {1, "two", nullptr, Value::object()}}, {"a", {{"x\n", Value::array()}}}},
  };
  for (const auto& v : values) {
    EXPECT_EQ(dump_compact(v), library(v));
    EXPECT_EQ(dump_compact(to_document(v)), library(to_document(v)));
    if (v.is_string()) {
      std::string out = "head:";
      append_string_literal(out, v.get_ref<const std::string&>());
      EXPECT_EQ(out, "head:" + library(v));
    }
  }
}

TEST(Json, DocumentsTakeTextsFromAMovedValue) {
  Value v = {{"text", std::string(1000, 'a')}, {"list", {std::string(1000, 'b'), 2}}};
  const Ordered copied = to_document(v);
  const Ordered moved = to_document(std::move(v));
  EXPECT_EQ(moved, copied);
}

struct Sample {
  std::string name;
  std::optional<std::string> note;
  uint32_t count = 7;
  std::vector<std::string> tags;
  Value extra;

  static std::expected<Sample, std::string> read_json(const Ordered& j) {
    Sample s;
    auto r = RecordReader("Sample")
                 .required("name", s.name)
                 .optional("note", s.note)
                 .defaulted("count", s.count)
                 .defaulted("tags", s.tags)
                 .required("extra", s.extra)
                 .array_min(1)
                 .read(j);
    if (!r) return std::unexpected(r.error());
    return s;
  }
};

TEST(JsonReader, RecordTextsMatchTheReader) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  } cases[] = {
      {R"({"name":"x","extra":null})", nullptr},
      {R"({"name":"x","extra":1,"unknown":[1],"note":null,"count":null})", nullptr},
      {R"({"extra":1})", "missing field `name`"},
      {R"({"name":"x"})", "missing field `extra`"},
      {R"({"name":"x","name":"y","extra":1})", "duplicate field `name`"},
      {R"({"name":"x","other":1,"other":2,"extra":1})", nullptr},
      {R"({"name":null,"extra":1})", "invalid type: null, expected a string"},
      {R"({"name":5,"extra":1})", "invalid type: integer `5`, expected a string"},
      {R"({"name":"x","count":-1,"extra":1})", "invalid value: integer `-1`, expected u32"},
      {R"({"name":"x","count":4294967296,"extra":1})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"name":"x","count":1.5,"extra":1})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"name":"x","tags":"a","extra":1})", "invalid type: string \"a\", expected a sequence"},
      {R"({"name":"x","tags":["a",2],"extra":1})", "invalid type: integer `2`, expected a string"},
      {R"(["x"])", nullptr},
      {R"(["x",null,3,["t"],{"k":1}])", nullptr},
      {R"([])", "invalid length 0, expected struct Sample with 5 elements"},
      {R"(["x",null,3,[],1,"more"])", "invalid length 6, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample"},
      {R"(null)", "invalid type: null, expected struct Sample"},
  };
  for (const auto& c : cases) {
    auto doc = parse_document(c.text);
    ASSERT_TRUE(doc) << c.text;
    auto s = decode<Sample>(*doc);
    if (c.error == nullptr) {
      EXPECT_TRUE(s) << c.text << " -> " << s.error();
    } else {
      ASSERT_FALSE(s) << c.text;
      EXPECT_EQ(s.error(), c.error) << c.text;
    }
  }
}

TEST(JsonReader, ValuesLandInTheirFields) {
  auto s = decode<Sample>(*parse_document(R"(["n","note",3,["a","b"],{"k":[1]}])"));
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->name, "n");
  EXPECT_EQ(s->note, "note");
  EXPECT_EQ(s->count, 3u);
  EXPECT_EQ(s->tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(dump_compact(s->extra), R"({"k":[1]})");
  auto d = decode<Sample>(*parse_document(R"({"name":"n","extra":0})"));
  EXPECT_EQ(d->count, 7u);  // default kept
  EXPECT_FALSE(d->note);
}

TEST(JsonReader, VariantsAndIntegers) {
  EXPECT_EQ(read_variant(Ordered("x"), {"a"}).error(), "unknown variant `x`, expected `a`");
  EXPECT_EQ(read_variant(Ordered("x"), {"a", "b"}).error(),
            "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(read_variant(Ordered("x"), {"a", "b", "c"}).error(),
            "unknown variant `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(read_variant(Ordered("b"), {"a", "b"}).value(), "b");
  EXPECT_EQ(decode<int64_t>(Value(18446744073709551615ull)).error(),
            "invalid value: integer `18446744073709551615`, expected i64");
  EXPECT_EQ(decode<int64_t>(Value(-3)).value(), -3);
  EXPECT_EQ(decode<uint64_t>(Value("1")).error(), "invalid type: string \"1\", expected u64");
  EXPECT_EQ(decode<bool>(Value(1)).error(), "invalid type: integer `1`, expected a boolean");
}

}  // namespace
