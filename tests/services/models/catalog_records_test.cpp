/*
 * Tests how catalog entries are read from JSON and written back, and which names may serve as a
 * path component. Most cases start from entry(), which builds a valid record with a few members
 * changed, and pass through read(), which parses the text and hands the document to
 * read_model_entry. The reading rules are a table of texts, each with an expected error or a check
 * on the result. Two complete records, one in each key spelling, then show that both read alike
 * and that the written form reads back to an equal entry.
 */
#include "services/models/catalog_records.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::models {
namespace {

// The required keys of an entry, with their raw JSON values.
const std::vector<std::pair<std::string, std::string>> kRequired = {
    {"modelId", R"("m")"},      {"modelName", R"("M")"},
    {"category", R"("audio")"}, {"developer", R"("dev")"},
    {"description", R"("d")"},  {"hfRepo", R"("org/m")"},
    {"license", R"("MIT")"},    {"minRamGb", "8"},
    {"recommendedRamGb", "16"}, {"appleSiliconOptimized", "true"},
    {"quants", "[]"},
};

// An entry's text: the required keys with `changes` applied (a replaced key
// keeps its place, an empty value removes it, a new key is appended), then
// `extra` members appended as they are.
std::string entry(std::vector<std::pair<std::string, std::string>> changes = {},
                  std::string extra = "") {
  // Works on a copy, since kRequired is shared by the tests of this file.
  auto fields = kRequired;
  for (auto& [key, value] : changes) {
    // A key already present is replaced, so `changes` cannot produce the same key twice. A field
    // is duplicated by giving its other spelling, such as `model_id` beside `modelId`.
    auto it = std::ranges::find(fields, key, &std::pair<std::string, std::string>::first);
    if (it == fields.end()) {
      fields.emplace_back(key, value);
    } else {
      it->second = value;
    }
  }
  std::string out = "{";
  for (const auto& [key, value] : fields) {
    // Values are raw JSON, so an empty one cannot stand for a real value; the JSON empty string
    // would be two quote characters.
    if (value.empty()) continue;
    if (out.size() > 1) out += ",";
    out += "\"" + key + "\":" + value;
  }
  // The comma depends on whether a member was written before: `out` still has size 1 when it holds
  // just the opening brace.
  if (!extra.empty()) out += (out.size() > 1 ? "," : "") + extra;
  return out + "}";
}

// fileSizeGb is a whole number on purpose: it must read as 2.0 and is written back as 2.0. The
// optional appleSiliconOnly and pipPythonModule are left out so that their defaults show.
const std::string kQuant =
    R"({"quantId":"q","label":"Q","fileName":"f.bin","fileSizeGb":2,"downloadUrl":"https://h/f","format":"gguf"})";

std::expected<ModelEntry, std::string> read(const std::string& text) {
  auto doc = json::parse_document(text);
  // The prefix keeps a typing error in a test's JSON from passing as an error of the reader,
  // because the cases compare the whole message.
  if (!doc) return std::unexpected("bad test JSON: " + doc.error());
  return read_model_entry(*doc);
}

TEST(CatalogRecords, ReadingRules) {
  using Check = std::function<void(const ModelEntry&)>;
  // The table pins the edges of each rule. For u32, 4294967295 reads and 4294967296 is refused,
  // and any number written with a fraction or an exponent counts as floating point, so 8e0 is
  // refused and shown as `8.0`. With both modelId and quants missing, the error names modelId, the
  // earlier field.
  struct Case {
    std::string text;
    std::string error;  // empty: reads, then `check`
    Check check = nullptr;
  };
  const Case cases[] = {
      // Kind: `type` is its other spelling, "model" when neither is given.
      {entry({{"type", R"("tool")"}}), "", [](auto& m) { EXPECT_EQ(m.kind, "tool"); }},
      {entry(), "", [](auto& m) { EXPECT_EQ(m.kind, "model"); }},
      {entry({{"kind", R"("tool")"}, {"type", R"("tool")"}}), "duplicate field `kind`"},
      {entry({}, R"("model_id":"m2")"), "duplicate field `modelId`"},
      {entry({{"kind", R"("widget")"}}), "", [](auto& m) { EXPECT_EQ(m.kind, "widget"); }},
      // Whole numbers.
      {entry({{"minRamGb", "4294967295"}}), "",
       [](auto& m) { EXPECT_EQ(m.min_ram_gb, 4294967295u); }},
      {entry({{"minRamGb", "8.5"}}), "invalid type: floating point `8.5`, expected u32"},
      {entry({{"minRamGb", "8.0"}}), "invalid type: floating point `8.0`, expected u32"},
      {entry({{"minRamGb", "8e0"}}), "invalid type: floating point `8.0`, expected u32"},
      {entry({{"minRamGb", "-1"}}), "invalid value: integer `-1`, expected u32"},
      {entry({{"recommendedRamGb", "4294967296"}}),
       "invalid value: integer `4294967296`, expected u32"},
      // Required fields, and null only where a value may be absent.
      {entry({{"quants", ""}}), "missing field `quants`"},
      {entry({{"modelId", ""}, {"quants", ""}}), "missing field `modelId`"},
      {entry({{"subTitle", "null"}}), "", [](auto& m) { EXPECT_FALSE(m.sub_title); }},
      {entry({{"useCases", "null"}}), "invalid type: null, expected a sequence"},
      {entry({{"kind", "null"}}), "invalid type: null, expected a string"},
      {entry({{"appleSiliconOptimized", "null"}}), "invalid type: null, expected a boolean"},
      {entry({{"modelId", "5"}}), "invalid type: integer `5`, expected a string"},
      // Variants.
      {entry({{"quants", "[" + kQuant + "]"}}), "",
       [](auto& m) {
         // The size is asserted first because the lines below index the list. A failed assertion
         // leaves this lambda and not the whole test, so the remaining cases still run.
         ASSERT_EQ(m.quants.size(), 1u);
         EXPECT_EQ(m.quants[0].file_size_gb, 2.0);
         EXPECT_FALSE(m.quants[0].apple_silicon_only);
         EXPECT_FALSE(m.quants[0].pip_python_module);
       }},
      {entry(
           {{"quants", R"([{"quantId":"q","label":"Q","fileName":"f","fileSizeGb":2.5,)"
                       R"("downloadUrl":"ftp:odd","format":"gguf","apple_silicon_only":true}])"}}),
       "",
       [](auto& m) {
         // The reader takes the address as plain text; an odd scheme is not its concern.
         EXPECT_EQ(m.quants[0].download_url, "ftp:odd");
         // For this one field the snake spelling is not accepted. It is passed over as an unknown
         // key, so the value stays false although the text says true.
         EXPECT_FALSE(m.quants[0].apple_silicon_only);
       }},
      {entry({{"quants", R"([{"quantId":"q","label":"Q","fileName":"f","fileSizeGb":1,)"
                         R"("downloadUrl":"u"}])"}}),
       "missing field `format`"},
      {entry({{"quants", R"([["q","Q","f",1,"u","pip",true,"mod"]])"}}), "",
       [](auto& m) { EXPECT_EQ(m.quants[0].pip_python_module, "mod"); }},
      // Executor and its default action.
      {entry({{"executor", "null"}}), "", [](auto& m) { EXPECT_FALSE(m.executor); }},
      {entry({{"executor", "{}"}}), "", [](auto& m) { EXPECT_EQ(m.executor, Executor{}); }},
      {entry({{"executor", "[]"}}), "", [](auto& m) { EXPECT_EQ(m.executor, Executor{}); }},
      {entry({{"executor", R"("cli")"}}), "invalid type: string \"cli\", expected struct Executor"},
      {entry({{"executor", R"({"requiresWavInput":null})"}}),
       "invalid type: null, expected a boolean"},
      {entry({{"executor", R"({"runVia":"Python_Module","quick-run":{"argsTemplate":["-i"]}})"}}),
       "",
       [](auto& m) {
         // The text is kept as written, with its capitals; reading does not normalise it.
         EXPECT_EQ(m.executor->run_via, "Python_Module");
         // `quick-run` is another name for `defaultAction`, which is why giving both is a
         // duplicate in the next case. The two members not given stay empty.
         EXPECT_EQ(m.executor->default_action, (DefaultAction{{"-i"}, {}, {}}));
       }},
      {entry({{"executor", R"({"defaultAction":{},"quick-run":{}})"}}),
       "duplicate field `defaultAction`"},
      {entry({{"executor", R"({"errorHints":{"No module":"install it","x":"y"}})"}}), "",
       [](auto& m) {
         // The keys of errorHints are data and not field names, so they are kept exactly, blanks
         // included. Their values must be strings.
         EXPECT_EQ(m.executor->error_hints,
                   (std::map<std::string, std::string>{{"No module", "install it"}, {"x", "y"}}));
       }},
      {entry({{"executor", R"({"errorHints":{"a":1}})"}}),
       "invalid type: integer `1`, expected a string"},
      {entry({{"executor", R"({"errorHints":{"a":null}})"}}),
       "invalid type: null, expected a string"},
      // Unknown keys at every level, whatever their values.
      {entry({{"extra", "{\"a\":[1,{}]}"},
              {"nothing", "null"},
              {"executor", R"({"future":[1,2],"defaultAction":{"more":null}})"},
              {"quants", R"([{"quantId":"q","label":"Q","fileName":"f","fileSizeGb":1,)"
                         R"("downloadUrl":"u","format":"pip","size":{"x":1}}])"}}),
       "", [](auto& m) { EXPECT_EQ(m.executor->default_action, DefaultAction{}); }},
      // Not a record at all.
      {R"("m")", "invalid type: string \"m\", expected struct ModelEntry"},
      {"null", "invalid type: null, expected struct ModelEntry"},
      // The array form: trailing fields take their defaults up to the first
      // required one.
      {R"(["m","M"])", "invalid length 4, expected struct ModelEntry with 20 elements"},
      {R"(["m","M","tool",null,"c","d","x",[],[],"h","l",[],1,2,false,null,[]])", "",
       [](auto& m) {
         // Seventeen of the twenty positions are given, and the last three take their defaults.
         // With just ["m","M"], kind and subTitle can still be defaulted, but the fifth field,
         // category, cannot, so the error reports length 4, the index where reading stopped.
         EXPECT_EQ(m.kind, "tool");
         // The fourteenth element. A field inserted or moved in the record's order would shift
         // this value and break the array form.
         EXPECT_EQ(m.recommended_ram_gb, 2u);
         EXPECT_TRUE(m.support_file_formats.empty());
       }},
      {R"(["m","M","tool",null,"c","d","x",[],[],"h","l",[],1,2,false,null,[],null,null,[],0])",
       "invalid length 21, expected fewer elements in array"},
      {R"(["m","M","tool",null,"c","d","x",[],[],"h","l",[],1,2,false,null,[["q"]]])",
       "invalid length 1, expected struct ModelQuant with 8 elements"},
  };
  for (const auto& c : cases) {
    auto m = read(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(m) << c.text << " -> " << m.error();
      if (c.check) c.check(*m);
    } else {
      ASSERT_FALSE(m) << c.text;
      // The text is added to the message because many cases share this line and several expect the
      // same error.
      EXPECT_EQ(m.error(), c.error) << c.text;
    }
  }
}

// Every field given, in each key spelling.
const char* const kFullCamel = R"({
  "modelId": "whisper", "modelName": "Whisper", "kind": "model", "subTitle": "Speech",
  "category": "audio", "developer": "dev", "description": "text", "useCases": ["a"],
  "targetUsers": ["b"], "hfRepo": "org/whisper", "license": "MIT", "tags": ["t"],
  "minRamGb": 4, "recommendedRamGb": 8, "appleSiliconOptimized": true,
  "executor": {"runVia": "python_module", "binaryName": "wh", "detectBinaryNames": ["w2"],
    "detectArgs": ["--version"], "installHint": "brew install wh", "runtimeToolId": "rt",
    "argsTemplate": ["{input}"], "outputFormat": "text",
    "defaultAction": {"argsTemplate": ["-x"], "outputExtension": ".txt", "outputFormat": "json"},
    "pythonModule": "wh.main", "validateImport": "wh", "envName": "whenv",
    "requiresWavInput": true, "conversionToolId": "ffmpeg", "companionModelIds": ["c1"],
    "errorHints": {"oops": "hint"}},
  "quants": [{"quantId": "q", "label": "Q", "fileName": "f", "fileSizeGb": 1.5,
    "downloadUrl": "pip://wh", "format": "pip", "appleSiliconOnly": true,
    "pipPythonModule": "wh"}],
  "latestVersion": "1.0", "officialUrl": "https://wh", "supportFileFormats": [".wav"]
})";
// The same record as above, with `type` in place of `kind`. appleSiliconOnly keeps its camel
// spelling, as the reader knows no other; spelled in snake case it would read as false and the two
// entries would differ.
const char* const kFullSnake = R"({
  "model_id": "whisper", "model_name": "Whisper", "type": "model", "sub_title": "Speech",
  "category": "audio", "developer": "dev", "description": "text", "use_cases": ["a"],
  "target_users": ["b"], "hf_repo": "org/whisper", "license": "MIT", "tags": ["t"],
  "min_ram_gb": 4, "recommended_ram_gb": 8, "apple_silicon_optimized": true,
  "executor": {"run_via": "python_module", "binary_name": "wh", "detect_binary_names": ["w2"],
    "detect_args": ["--version"], "install_hint": "brew install wh", "runtime_tool_id": "rt",
    "args_template": ["{input}"], "output_format": "text",
    "default_action": {"args_template": ["-x"], "output_extension": ".txt", "output_format": "json"},
    "python_module": "wh.main", "validate_import": "wh", "env_name": "whenv",
    "requires_wav_input": true, "conversion_tool_id": "ffmpeg", "companion_model_ids": ["c1"],
    "error_hints": {"oops": "hint"}},
  "quants": [{"quant_id": "q", "label": "Q", "file_name": "f", "file_size_gb": 1.5,
    "download_url": "pip://wh", "format": "pip", "appleSiliconOnly": true,
    "pip_python_module": "wh"}],
  "latest_version": "1.0", "official_url": "https://wh", "support_file_formats": [".wav"]
})";

TEST(CatalogRecords, BothSpellingsReadAlikeAndWritingReadsBack) {
  auto camel = read(kFullCamel);
  auto snake = read(kFullSnake);
  ASSERT_TRUE(camel) << camel.error();
  ASSERT_TRUE(snake) << snake.error();
  EXPECT_EQ(*camel, *snake);
  // Equality alone would also hold if both texts lost the same field, so a few nested values are
  // checked directly.
  EXPECT_EQ(camel->executor->default_action->output_extension, ".txt");
  EXPECT_EQ(camel->executor->error_hints.at("oops"), "hint");
  EXPECT_TRUE(camel->quants[0].apple_silicon_only);

  const json::Value written = write_model_entry(*camel);
  // Parsed values are compared and not text, so the layout and key order of the literal do not
  // matter. The literal has to name every field the writer emits: one left out would be written as
  // null or empty and make the two differ.
  EXPECT_EQ(written, json::parse_value(kFullCamel).value());  // same keys, same values
  // The reader takes a document and the writer returns a value, so the result is converted before
  // it is read again.
  auto again = read_model_entry(json::to_document(written));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *camel);
}

TEST(CatalogRecords, WritesEveryFieldWithNullForAbsent) {
  // `{}` gives an executor that is present but empty, so its inner defaults are written out; an
  // absent executor would be a single null.
  auto m = read(entry({{"quants", "[" + kQuant + "]"}, {"executor", "{}"}}));
  ASSERT_TRUE(m) << m.error();
  // Keys come out in alphabetical order, absent single values as null, empty lists as [] and the
  // empty hint map as {}. Numbers keep their kind: minRamGb stays 8, while fileSizeGb goes in as 2
  // and comes out as 2.0.
  EXPECT_EQ(json::dump_compact(write_model_entry(*m)),
            R"({"appleSiliconOptimized":true,"category":"audio","description":"d",)"
            R"("developer":"dev","executor":{"argsTemplate":[],"binaryName":null,)"
            R"("companionModelIds":[],"conversionToolId":null,"defaultAction":null,)"
            R"("detectArgs":[],"detectBinaryNames":[],"envName":null,"errorHints":{},)"
            R"("installHint":null,"outputFormat":null,"pythonModule":null,)"
            R"("requiresWavInput":false,"runVia":null,"runtimeToolId":null,)"
            R"("validateImport":null},"hfRepo":"org/m","kind":"model","latestVersion":null,)"
            R"("license":"MIT","minRamGb":8,"modelId":"m","modelName":"M","officialUrl":null,)"
            R"("quants":[{"appleSiliconOnly":false,"downloadUrl":"https://h/f",)"
            R"("fileName":"f.bin","fileSizeGb":2.0,"format":"gguf","label":"Q",)"
            R"("pipPythonModule":null,"quantId":"q"}],"recommendedRamGb":16,"subTitle":null,)"
            R"("supportFileFormats":[],"tags":[],"targetUsers":[],"useCases":[]})");

  // The fields not set here are written as null and not dropped, so the output has the same seven
  // keys whatever is known about the tool.
  ToolStatus status{
      .model_id = "t", .global_path = "/usr/bin/t", .available = true, .source = "global"};
  EXPECT_EQ(json::dump_compact(write_tool_status(status)),
            R"({"available":true,"binaryName":null,"globalPath":"/usr/bin/t",)"
            R"("installHint":null,"localPath":null,"modelId":"t","source":"global"})");
}

TEST(CatalogRecords, PathComponents) {
  // The last name is given with its length of 3, since a view made from the bare literal would end
  // at the NUL and test just "a".
  for (std::string_view bad : std::initializer_list<std::string_view>{
           "", ".", "..", "a/b", "/abs", "a\\b", std::string_view("a\0b", 3)}) {
    auto r = check_path_component("model id", bad);
    ASSERT_FALSE(r) << bad;
    // The first argument is the label used in the message. The name is copied with its full
    // length, so an embedded NUL is part of the comparison too.
    EXPECT_EQ(r.error(), "invalid model id: `" + std::string(bad) + "`");
  }
  // Dots are refused when they are the whole name, "." or "..". Inside a longer name, as in
  // "a..b", or leading it, as in ".hidden", they are allowed.
  for (std::string_view good : {"whisper-large", "a..b", ".hidden", "é"}) {
    EXPECT_TRUE(check_path_component("model id", good)) << good;
  }
}

}  // namespace
}  // namespace corvane::models
