#include "services/workflows/substitution.hpp"

#include <gtest/gtest.h>

namespace corvane::workflows {
namespace {

TEST(Substitution, FillsPlaceholdersByTheFirstMatchingRule) {
  const json::Value files = {{"fileNames", {"/in/a.wav", "b.wav", 7}},
                             {"count", 3},
                             {"flag", true},
                             {"none", nullptr},
                             {"list", {1}},
                             {"inputDir", "param"},
                             {"fileNames[ 1 ]", "spaced"},
                             {"previous_outputs",
                              {{"step1", {{"tempDir", "/t1"}, {"arr", {"x", "y"}}}},
                               {"tempDir", "/top"},
                               {"obj", {{"k", 1}}},
                               {"step0", {{"outputDir", "/s0"}}}}}};
  struct Case {
    json::Value inputs;
    size_t step;
    std::string text;
    std::string want;
  } cases[] = {
      {files, 0, "plain text", "plain text"},
      {files, 0, "a ${b", "a ${b"},
      {files, 0, "${x}${ outputDir } ${b", "/in ${b"},
      {files, 0, "${fileNames[1]}|${fileNames[2]}|${fileNames[+1]}|${fileNames[[0]]}",
       "b.wav||b.wav|/in/a.wav"},
      {files, 0, "${fileNames[ 1 ]}", "spaced"},
      {files, 0, "${fileNames}|${fileNamesJson}", R"(/in/a.wav|["/in/a.wav","b.wav"])"},
      {files, 0, "${inputDir}", "/in"},
      {files, 0, "${count} ${flag} [${none}] [${list}]", "3 true [] []"},
      {files, 0, "${prev.step0.outputDir}|${prev.step0.missing}", "/s0|"},
      {files, 2, "${outputDir}|${tempDir}|${arr}|${obj}", R"(/in|/t1|x|{"k":1})"},
      {files, 1, "${tempDir}", "/top"},
      {files, 0, "${tempDir}", ""},
      {{{"fileNames", json::Value::array()}, {"outputDir", "/out"}},
       0,
       "[${outputDir}]${fileNamesJson}",
       "[][]"},
      {{{"fileNames", {"bare.wav"}}}, 0, "[${inputDir}][${outputDir}]", "[][]"},
      {{{"fileNames", {"/x/a"}}, {"outputDir", ""}}, 0, "[${outputDir}]", "[]"},
      {{{"fileNames", {"/a"}}, {"previous_outputs", {{"step0", {{"d", "/v"}}}}}},
       1,
       "${d} ${ fileNames }",
       "/v /a"},
      {json::Value::array(), 0, "${fileNamesJson}", "[]"},
  };
  for (const auto& c : cases) {
    const auto ctx = build_substitution_context(c.step, c.inputs);
    EXPECT_EQ(substitute_string(c.text, ctx), c.want) << c.text << " " << c.inputs.dump();
  }
  EXPECT_FALSE(build_substitution_context(0, json::Value{{"fileNames", {"/"}}}).input_dir);
}

TEST(Substitution, ValuesStayDataInShellLinesAndPythonCode) {
  const SubstitutionContext ctx{.extra_params = {{"v", "it's $(x)"}, {"u", "\u00e9\n"}}};
  const struct {
    ValueForm form;
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {ValueForm::kShellWord, "a ${v} b", R"(a 'it'\''s $(x)' b)"},
      {ValueForm::kShellWord, "'x${v}y'", R"('xit'\''s $(x)y')"},
      {ValueForm::kShellWord, "\"x${v}y\"", R"("x"'it'\''s $(x)'"y")"},
      {ValueForm::kShellWord, "'q' \"it's\" \\' ${v}", R"('q' "it's" \' 'it'\''s $(x)')"},
      // Command substitutions start their own quoting.
      {ValueForm::kShellWord, "\"$(basename \"${v}\")/${v}\"",
       R"("$(basename ""'it'\''s $(x)'"")/"'it'\''s $(x)'"")"},
      {ValueForm::kShellWord, "\"`echo ${v}`\" $( (cd a) && ${v})",
       R"("`echo 'it'\''s $(x)'`" $( (cd a) && 'it'\''s $(x)'))"},
      // A backslash left before a value has nothing to escape any more.
      {ValueForm::kShellWord, "\\${v}", R"('it'\''s $(x)')"},
      {ValueForm::kPythonLiteral, "x = ${v}", R"(x = 'it\'s $(x)')"},
      {ValueForm::kPythonLiteral, "'<${v}>'", R"('<' 'it\'s $(x)' '>')"},
      {ValueForm::kPythonLiteral, "rb\"\"\"${u}\"\"\"",
       "rb\"\"\"\"\"\" b'\\xc3\\xa9\\x0a' rb\"\"\"\"\"\""},
      {ValueForm::kPythonLiteral, "'a\\'${u}' # ${u}\n\"${u}\"",
       "'a\\'' '\u00e9\\x0a' '' # '\u00e9\\x0a'\n\"\" '\u00e9\\x0a' \"\""},
      {ValueForm::kPlain, "'${v}'", "'it's $(x)'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(substitute_string(c.text, ctx, c.form), c.want) << c.text;
  }
}

TEST(Substitution, DerivesOutputsFromSchemaAndArguments) {
  const auto ctx = build_substitution_context(0, json::Value{{"fileNames", {"/in/a.wav"}}});
  using Args = std::vector<std::string>;
  struct Case {
    json::Value schema;
    Args args;
    json::Value want;
  } cases[] = {
      {{{"properties", {{"outPath", {}}, {"thumbFile", {}}}}},
       {"-i", "/in/a.wav", "/out/a.mp3"},
       {{"outPath", "/in/a.wav"}, {"thumbFile", "/out/a.mp3"}}},
      {{{"properties", {{"aPath", {}}, {"bFile", {}}, {"cpath", {}}}}},
       {"x=1", "/one.txt"},
       {{"aPath", "/one.txt"}, {"bFile", "/one.txt"}, {"cpath", "/one.txt"}}},
      {{{"FrameDir", 1}, {"type", "object"}, {"note", 1}},
       {"-i", "/tmp/frames/%04d.png"},
       {{"FrameDir", "/tmp/frames"}, {"note", ""}}},
      {{{"frameDir", 1}}, {"-y"}, {{"frameDir", "/in"}}},
      {{{"tempDir", 1}, {"workDir", 1}},
       {"-p", "/tmp/x"},
       {{"tempDir", "/tmp/x"}, {"workDir", "/tmp/x"}}},
      {{{"tempDir", 1}, {"workDir", 1}}, {}, {{"tempDir", "/in"}, {"workDir", "/in"}}},
      {{{"outDir", 1}}, {"-o", "rel/x", "/abs/y", "-v"}, {{"outDir", "/abs/y"}}},
      {{{"outFile", 1}}, {}, {{"outFile", ""}}},
      {json::Value("x"), {"/a"}, json::Value::object()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compute_step_outputs(c.schema, ctx, c.args), c.want) << c.schema.dump();
  }
  for (auto [token, want] : {std::pair{"3.14", true},
                             {"a.b", true},
                             {".", false},
                             {"-o", false},
                             {"key=value", false},
                             {"key=/v", true},
                             {"http://x/y", false},
                             {" /a ", true},
                             {"a\n/b", false},
                             {"ab", false}}) {
    EXPECT_EQ(is_plausible_path_token(token), want) << token;
  }
}

}  // namespace
}  // namespace corvane::workflows
