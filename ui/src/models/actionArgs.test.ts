import { describe, expect, it, vi } from "vitest";
import { callService } from "@/platform/bridge";
import {
  applyModifier,
  buildActionArgs,
  defaultOutputPath,
  evaluateTransform,
  expandInputBinding,
  outputExtensionFor,
  shortestNumberText,
  uniqueOutputPath,
} from "./actionArgs";
import type { ActionModifier, ActionTransform, ModelAction } from "./ModelActionsStore";

vi.mock("@/platform/bridge", () => ({ invoke: vi.fn(), listen: vi.fn(), callService: vi.fn() }));

const action = (a: Partial<ModelAction>): ModelAction => ({ id: "a", parameters: [], args_template: [], ...a });
const param = (key: string, def?: unknown) => ({ key, default: def });
const scale = (zeroBehavior?: string): Record<string, ActionTransform> => ({
  scale: { type: "dimension_pair", width: "w", height: "h", separator: ":", zeroBehavior },
});
const files17 = Array.from({ length: 17 }, (_, i) => `/in/${i + 1}.png`);

describe("buildActionArgs", () => {
  it.each<[string, ModelAction, Record<string, unknown>, string[], string, string[]]>([
    [
      "auto scale with a zero height",
      action({
        args_template: ["-i", "{input_file}", "-vf", "scale={scale}", "{output_path}"],
        parameters: [param("w"), param("h")],
        transforms: scale("auto"),
      }),
      { w: 1280, h: 0 },
      ["/a/clip.mov"],
      "/a/out.mp4",
      ["-i", "/a/clip.mov", "-vf", "scale=1280:-2", "/a/out.mp4"],
    ],
    [
      "omitted scale kept empty, absent optional parameter dropped",
      action({
        args_template: ["scale={scale}", "-b:v", "{bitrate}", "{output_path}"],
        parameters: [param("w", 0), param("h", 0), param("bitrate")],
        transforms: scale("omit"),
      }),
      {},
      ["/a/clip.mov"],
      "o.mp4",
      ["scale=", "-b:v", "o.mp4"],
    ],
    [
      "a number box left alone sends its default",
      action({ args_template: ["--seconds={seconds}", "{output_path}"], parameters: [param("seconds", 2)] }),
      {},
      ["/a/clip.mov"],
      "o.mp4",
      ["--seconds=2", "o.mp4"],
    ],
    [
      "a number box the user emptied sends the default its placeholder shows",
      action({ args_template: ["--seconds={seconds}", "{output_path}"], parameters: [param("seconds", 2)] }),
      { seconds: null },
      ["/a/clip.mov"],
      "o.mp4",
      ["--seconds=2", "o.mp4"],
    ],
    [
      "one -i pair per file",
      action({
        args_template: ["-y", "-i", "{input_file}", "{output_path}"],
        input_binding: { strategy: "all_files", flag: "-i", placeholder: "{input_file}" },
      }),
      {},
      ["/x/1.mp4", "/x/2.mp4", "/x/3.mp4"],
      "o.mp4",
      ["-y", "-i", "/x/1.mp4", "-i", "/x/2.mp4", "-i", "/x/3.mp4", "o.mp4"],
    ],
    [
      "numbered inputs up to the sixteenth",
      action({ args_template: ["{input_file}", "{input_file_2}", "{input_file_16}", "{input_file_17}"] }),
      {},
      files17,
      "o",
      ["/in/1.png", "/in/2.png", "/in/16.png"],
    ],
    [
      "a parameter named like a built-in entry, a transform named like a parameter",
      action({
        args_template: ["{input_file}", "{w}"],
        parameters: [param("input_file"), param("w"), param("h")],
        transforms: { w: { type: "pair", a: "w", b: "h" } },
      }),
      { input_file: "override", w: 4, h: 3 },
      ["/a/clip.mov"],
      "o",
      ["override", "4x3"],
    ],
    [
      "numbers in shortest form, booleans as words, defaults for absent values",
      action({
        args_template: ["{a}", "{b}", "{c}", "{d}", "{on}", "{off}", "{def}"],
        parameters: [param("a"), param("b"), param("c"), param("d"), param("on"), param("off"), param("def", 0.5)],
      }),
      { a: 1.5, b: 2.0, c: 0.1 + 0.2, d: 1e-7, on: true, off: false },
      [],
      "o",
      ["1.5", "2", "0.30000000000000004", "0.0000001", "true", "false", "0.5"],
    ],
    [
      "unknown transform type and a template without an entry drop their elements",
      action({
        args_template: ["keep", "{weird}", "--x={nope}", "{{output_path}}"],
        transforms: { weird: { type: "spiral" } as unknown as ActionTransform },
      }),
      {},
      ["/a"],
      "o",
      ["keep"],
    ],
    [
      "braces in an input path, typed text and a value naming another placeholder are kept",
      action({
        args_template: ["{input_file}", "--title={title}", "{note}", "{output_path}"],
        parameters: [param("title"), param("note")],
      }),
      { title: "{x}", note: "{output_path}" },
      ["/a/{draft}.mov"],
      "/o.mp4",
      ["/a/{draft}.mov", "--title={x}", "{output_path}", "/o.mp4"],
    ],
    [
      "paths with braces from the input binding are kept",
      action({
        args_template: ["-i", "{input_file}", "{missing}"],
        input_binding: { strategy: "each", flag: "-i", placeholder: "{input_file}" },
      }),
      {},
      ["/a/{1}.mov", "/a/{missing}.mov"],
      "o",
      ["-i", "/a/{1}.mov", "-i", "/a/{missing}.mov"],
    ],
    [
      "no template",
      action({ args_template: undefined, modifiers: [{ type: "append_if_all", conditions: [], args: ["-x"] }] }),
      {},
      ["/a"],
      "o",
      [],
    ],
    [
      "modifiers after substitution, a checkbox true not matching the text true",
      action({
        args_template: ["{input_file}", "{output_path}"],
        parameters: [param("fast", false)],
        modifiers: [
          { type: "append_if", key: "fast", value: "true", args: ["-fast"] },
          { type: "insert_before_last_if", key: "fast", value: true, args: ["-preset", "{fast}"] },
        ],
      }),
      { fast: true },
      ["/a"],
      "o",
      ["/a", "-preset", "{fast}", "o"],
    ],
  ])("%s", (_name, act, values, files, out, expected) => {
    expect(buildActionArgs(act, values, files, out)).toEqual(expected);
  });

  it.each([
    ["/a/clip.v1.mp4", "/a/clip.v1", "/a", "clip.v1.mp4"],
    ["/a.b/out", "/a.b/out", "/a.b", "out"],
    ["out.", "out.", ".", "out."],
    [".mp4", ".mp4", ".", ".mp4"],
    ["C:\\v\\o.mkv", "C:\\v\\o", "C:\\v", "o.mkv"],
  ])("output %s: stem %s, dir %s, basename %s", (out, stem, dir, base) => {
    const act = action({
      args_template: ["{output_path_stem}", "{output_dir}", "{output_basename}", "{output_template}"],
    });
    expect(buildActionArgs(act, {}, ["/in"], out)).toEqual([stem, dir, base, `${dir}/%(title)s.%(ext)s`]);
  });

  it.each<[string, Partial<ModelAction>, Record<string, unknown>, string]>([
    ["the value", { parameters: [param("output_extension", "webm")] }, { output_extension: "mov" }, "mov"],
    ["its default", { parameters: [param("output_extension", "webm")] }, {}, "webm"],
    ["the action's outputs", { outputs: { extension: "wav" } }, {}, "wav"],
    ["mp4", {}, {}, "mp4"],
  ])("output_extension from %s", (_name, a, values, expected) => {
    expect(buildActionArgs(action({ ...a, args_template: ["{output_extension}"] }), values, ["/i"], "o")).toEqual([
      expected,
    ]);
  });
});

describe("expandInputBinding", () => {
  const template = ["-i", "{input_file}", "-i", "{other}", "{input_file}"];
  const binding = { strategy: "all", flag: "-i", placeholder: "{input_file}" };
  it.each([
    ["primary_only", { ...binding, strategy: "primary_only" }, ["/1", "/2"], template],
    ["a single file", binding, ["/1"], template],
    ["no binding", undefined, ["/1", "/2"], template],
    ["several files", binding, ["/1", "/2"], ["-i", "/1", "-i", "/2", "-i", "{other}", "{input_file}"]],
  ])("%s", (_name, b, files, expected) => {
    expect(expandInputBinding(template, b, files)).toEqual(expected);
  });
});

describe("evaluateTransform", () => {
  const dim = (zeroBehavior: string | undefined, extra: object = {}): ActionTransform => ({
    type: "dimension_pair",
    width: "w",
    height: "h",
    separator: ":",
    zeroBehavior,
    ...extra,
  });
  const mode = { modeKey: "fit", modeMap: { crop: "^", pad: ">" } };
  it.each<[string, ActionTransform, Record<string, unknown>, Record<string, unknown>, string | undefined]>([
    ["auto, both 0", dim("auto"), { w: 0, h: 0 }, {}, "iw:ih"],
    ["auto, width 0", dim("auto"), { w: 0, h: 720 }, {}, "-2:720"],
    ["auto, both set", dim("auto"), { w: 1280, h: 720 }, {}, "1280:720"],
    ["omit when absent, both 0", dim(undefined), {}, {}, ""],
    ["omit, width 0, mode suffix", dim("omit", mode), { w: 0, h: 480, fit: "crop" }, {}, "x480^"],
    ["keep, height 0", dim("keep", mode), { w: 640, h: 0, fit: "pad" }, {}, "640x>"],
    ["keep, mode without map entry", dim("keep", mode), { w: 640, h: 480, fit: "other" }, {}, "640x480"],
    ["other behaviour", dim("stretch"), { w: 0, h: 0 }, {}, "0:0"],
    ["defaults and number texts", dim("auto"), { w: undefined, h: "360" }, { w: 1.5 }, "1.5:360"],
    ["non-numeric text as 0", dim("auto"), { w: "wide", h: 10 }, {}, "-2:10"],
    [
      "geometry_4",
      { type: "geometry_4", width: "w", height: "h", x: "x", y: "y" },
      { w: 10, h: 20, x: 3 },
      {},
      "10x20+3+0",
    ],
    ["pair, default separator", { type: "pair", a: "a", b: "b" }, { a: "16", b: 9 }, {}, "16x9"],
    ["pair, own separator", { type: "pair", a: "a", b: "b", separator: "/" }, { a: "16" }, {}, "16/"],
    [
      "conditional then",
      { type: "conditional", key: "k", value: true, then: "yes", else: "no" },
      {},
      { k: true },
      "yes",
    ],
    [
      "conditional strict",
      { type: "conditional", key: "k", value: "true", then: "yes", else: "no" },
      { k: true },
      {},
      "no",
    ],
    ["conditional without else", { type: "conditional", key: "k", value: 1, then: "yes" }, { k: 2 }, {}, ""],
    ["unknown type", { type: "spiral" } as unknown as ActionTransform, {}, {}, undefined],
  ])("%s", (_name, transform, values, defaults, expected) => {
    expect(evaluateTransform(transform, values, defaults)).toBe(expected);
  });
});

describe("applyModifier", () => {
  it.each<[string, string[], ActionModifier, Record<string, unknown>, string[]]>([
    [
      "append_if match",
      ["a"],
      { type: "append_if", key: "k", value: "v", args: ["-x", "{k}"] },
      { k: "v" },
      ["a", "-x", "{k}"],
    ],
    ["append_if strict", ["a"], { type: "append_if", key: "k", value: "true", args: ["-x"] }, { k: true }, ["a"]],
    [
      "append_if_all, every condition",
      ["a"],
      {
        type: "append_if_all",
        conditions: [
          { key: "p", value: 1 },
          { key: "q", value: false },
        ],
        args: ["-y"],
      },
      { p: 1, q: false },
      ["a", "-y"],
    ],
    [
      "append_if_all, one failing",
      ["a"],
      {
        type: "append_if_all",
        conditions: [
          { key: "p", value: 1 },
          { key: "q", value: false },
        ],
        args: ["-y"],
      },
      { p: 1 },
      ["a"],
    ],
    [
      "insert_before_last_if",
      ["a", "out"],
      { type: "insert_before_last_if", key: "k", value: 2, args: ["-m", "n"] },
      { k: 2 },
      ["a", "-m", "n", "out"],
    ],
    [
      "insert_before_last_if on an empty list",
      [],
      { type: "insert_before_last_if", key: "k", value: 2, args: ["-m"] },
      { k: 2 },
      [],
    ],
  ])("%s", (_name, list, modifier, values, expected) => {
    const before = [...list];
    expect(applyModifier(list, modifier, values)).toEqual(expected);
    expect(list).toEqual(before);
  });
});

describe("output path", () => {
  it.each<[string, Partial<ModelAction>, Record<string, unknown>, string]>([
    [
      "/a/clip.mov",
      { outputs: { dest: "./converted/" } },
      { output_format: "av_mkv" },
      "/a/converted/clip-encoded.mkv",
    ],
    [
      "/a/clip.mov",
      { outputs: { extension: "wav" } },
      { output_extension: "flac", output_format: "av_mkv" },
      "/a/clip-encoded.flac",
    ],
    ["C:\\v\\a.b.mov", { outputs: { extension: "wav" } }, { output_format: "" }, "C:/v/a.b-encoded.wav"],
    ["clip", {}, { output_format: "av_" }, "./clip-encoded.mp4"],
    ["/a/.hidden", { outputs: { dest: "out" } }, {}, "/a/out/output-encoded.mp4"],
    ["/a/", {}, {}, "/a/output-encoded.mp4"],
  ])("%s with %o and %o gives %s", (primary, a, values, expected) => {
    expect(defaultOutputPath(primary, action(a), values)).toBe(expected);
  });

  it("outputExtensionFor prefers output_extension, then output_format", () => {
    expect(outputExtensionFor(action({ outputs: { extension: "wav" } }), { output_format: "mov" })).toBe("mov");
    expect(outputExtensionFor(action({}), { output_extension: "", output_format: "" })).toBe("mp4");
  });

  const existing = (...paths: string[]) => {
    const set = new Set(paths);
    return vi.fn(async (p: string) => set.has(p));
  };
  it.each([
    ["/v/out.mp4", [], "/v/out.mp4"],
    ["/v/out.mp4", ["/v/out.mp4", "/v/out (1).mp4", "/v/out (2).mp4"], "/v/out (3).mp4"],
    ["out.mp4", ["out.mp4"], "./out (1).mp4"],
    ["/v.d/README", ["/v.d/README"], "/v.d/README (1)"],
  ])("uniqueOutputPath %s", async (path, present, expected) => {
    expect(await uniqueOutputPath(path, existing(...present))).toBe(expected);
  });

  it("uniqueOutputPath asks the shell by default", async () => {
    vi.mocked(callService).mockImplementation(async (_s, _op, args) => (args as { path: string }).path === "/v/o.mp4");
    expect(await uniqueOutputPath("/v/o.mp4")).toBe("/v/o (1).mp4");
    expect(callService).toHaveBeenCalledWith("fs", "exists", { path: "/v/o (1).mp4" });
  });
});

describe("shortestNumberText", () => {
  it.each([
    [2, "2"],
    [-0.25, "-0.25"],
    [1e21, "1000000000000000000000"],
    [-1.5e-7, "-0.00000015"],
    [123456789012345680000, "123456789012345680000"],
  ])("%s", (n, expected) => {
    expect(shortestNumberText(n)).toBe(expected);
  });
});
