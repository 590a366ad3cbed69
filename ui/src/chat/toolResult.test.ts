import { describe, expect, it } from "vitest";
import { extractResolvedInvocation, outputTail, parseToolResult, pythonCodeOf, pythonCwdOf } from "./toolResult";

const none = { stdoutLines: [], stderrLines: [] };

describe("parseToolResult", () => {
  it.each([
    [
      "a command result",
      JSON.stringify({ exit_code: 0, stdout: "\n first\n\n  indented\nlast  \n" }),
      { ...none, exitCode: 0, stdoutLines: ["first", "  indented", "last"] },
    ],
    [
      "a killed process with stderr",
      JSON.stringify({ exit_code: -1, stdout: "", stderr: "killed\n\nby signal 9\n" }),
      { ...none, exitCode: -1, stderrLines: ["killed", "by signal 9"] },
    ],
    ["exitCode", JSON.stringify({ exitCode: 3 }), { ...none, exitCode: 3 }],
    ["exit_code before exitCode", JSON.stringify({ exit_code: 1, exitCode: 2 }), { ...none, exitCode: 1 }],
    ["an exit code as text", JSON.stringify({ exit_code: "1", exitCode: 4 }), { ...none, exitCode: 4 }],
    ["outputs that are not texts", JSON.stringify({ stdout: ["x"], stderr: 5 }), none],
    [
      "text that is not JSON",
      "  Guidance for audio:\n\n- trim silence\n ",
      {
        ...none,
        rawText: "Guidance for audio:\n\n- trim silence",
        stdoutLines: ["Guidance for audio:", "- trim silence"],
      },
    ],
    ["JSON null", " null ", { ...none, rawText: "null", stdoutLines: ["null"] }],
    ["an empty text", "", { ...none, rawText: "" }],
    ["a list", '[{"model_id":"x"}]', none],
    ["a number", "42", none],
    ["a JSON text", '"hello"', none],
  ])("reads %s", (_name, text, expected) => {
    expect(parseToolResult(text)).toEqual(expected);
  });

  it("carries the resolved invocation of a run report", () => {
    const report = {
      execution_mode: "sequential",
      ok: true,
      step_results: [
        {
          execution_log: {
            inputs: { outputDir: "/out" },
            substitution: { outputDir: "/out", params: {} },
            resolved: { args: ["-i", "/in/a.wav", "/out/a.mp3"], command: "ffmpeg", cwd: null },
          },
          result: { exit_code: 0, stdout: "" },
          step_outputs: { step0: {} },
        },
      ],
      steps_run: 1,
      workflow_id: "convert",
    };
    expect(parseToolResult(JSON.stringify(report))).toEqual({
      ...none,
      resolvedLine: "ffmpeg -i /in/a.wav /out/a.mp3",
      placeholderValues: JSON.stringify({ outputDir: "/out", params: {} }, null, 2),
    });
  });
});

describe("extractResolvedInvocation", () => {
  const substitution = {
    fileNames: ["/in/a.wav"],
    inputDir: "/in",
    outputDir: "/out",
    params: {},
    previous_outputs: null,
  };
  const pretty = (v: unknown) => JSON.stringify(v, null, 2);
  const cliResolved = { args: ["-y", "", "/out/a.mp3"], command: "ffmpeg", cwd: null };
  const log = (resolved: unknown) => ({ inputs: null, substitution, resolved });

  it.each([
    ["resolved_line", { resolved_line: "sox a.wav b.wav" }, { resolvedLine: "sox a.wav b.wav" }],
    ["resolvedLine", { resolvedLine: "sox a.wav b.wav" }, { resolvedLine: "sox a.wav b.wav" }],
    ["resolved_line before resolvedLine", { resolved_line: "one", resolvedLine: "two" }, { resolvedLine: "one" }],
    ["substitution_json", { substitution_json: '{"a":1}' }, { placeholderValues: '{"a":1}' }],
    ["substitutionJson", { substitutionJson: '{"b":2}' }, { placeholderValues: '{"b":2}' }],
    ["a substitution object", { substitution: { a: 1 } }, { placeholderValues: pretty({ a: 1 }) }],
    [
      "a step result's execution_log",
      { execution_log: log(cliResolved), result: { exit_code: 0, stdout: "" }, step_outputs: {} },
      { resolvedLine: "ffmpeg -y  /out/a.mp3", placeholderValues: pretty(substitution) },
    ],
    [
      "the first step of a run report",
      { ok: true, step_results: [{ execution_log: log("convert a.wav") }, { execution_log: log("second") }] },
      { resolvedLine: "convert a.wav", placeholderValues: pretty(substitution) },
    ],
    [
      "a log only where the result lacks values",
      { resolved_line: "given", substitution_json: "{}", execution_log: log("from log") },
      { resolvedLine: "given", placeholderValues: "{}" },
    ],
    [
      "a command with a working folder",
      { execution_log: log({ command: " magick", args: ["in.png", 3, "out.jpg"], cwd: "/work dir" }) },
      { resolvedLine: "magick in.png out.jpg\ncwd: /work dir", placeholderValues: pretty(substitution) },
    ],
    [
      "only a working folder (a Python step)",
      { execution_log: { resolved: { code: "print(1)", cwd: "/out", pip_model_id: null } } },
      { resolvedLine: "cwd: /out" },
    ],
    [
      "neither command nor working folder",
      { execution_log: { resolved: { code: "print(1)", cwd: "  ", pip_model_id: null } } },
      { resolvedLine: pretty({ code: "print(1)", cwd: "  ", pip_model_id: null }) },
    ],
    ["a log that is not an object", { execution_log: "x", step_results: [] }, {}],
    ["a first step that is not an object", { step_results: ["x", { execution_log: log("second") }] }, {}],
    ["nothing", { ok: true }, {}],
  ])("reads %s", (_name, obj, expected) => {
    expect(extractResolvedInvocation(obj)).toEqual(expected);
  });
});

describe("tool input helpers", () => {
  it.each([
    [{ code: "print(1)", cwd: "/tmp" }, "print(1)", "/tmp"],
    [{ code: "", cwd: "  " }, undefined, undefined],
    [{ code: " ", cwd: 3 }, " ", undefined],
    ["print(1)", undefined, undefined],
    [null, undefined, undefined],
  ])("%j has code %j and folder %j", (input, code, cwd) => {
    expect(pythonCodeOf(input)).toBe(code);
    expect(pythonCwdOf(input)).toBe(cwd);
  });

  it.each([
    ["1\n2\n3", 5, "1\n2\n3"],
    ["1\n2\n3\n4\n5", 5, "1\n2\n3\n4\n5"],
    ["1\n2\n3\n4\n5\n6\n7", 5, "3\n4\n5\n6\n7"],
    ["a\n\nb\n", 2, "b\n"],
    ["", 5, ""],
  ])("outputTail(%j, %i) is %j", (text, n, tail) => {
    expect(outputTail(text, n)).toBe(tail);
  });
});
