import { describe, expect, it } from "vitest";
import type { WorkflowDocumentOut, WorkflowStepOut } from "@/platform/types";
import {
  collectParameters,
  defaultParameterValues,
  isPathLike,
  numberFieldValue,
  outputPathsOf,
  parameterSpecs,
  paramField,
  resultView,
  runStepLabel,
  shownParameterValue,
} from "./runPanelLogic";
import { stepRunText } from "@/lib/workflowSteps";

const step = (ui: unknown, extra: object = {}): WorkflowStepOut =>
  ({ tool: "t", run_kind: "cli", summary: "s", ui, ...extra }) as WorkflowStepOut;
const doc = (ui: unknown, steps: WorkflowStepOut[]): WorkflowDocumentOut =>
  ({ id: "w", label: null, description: null, tags: null, ui, steps }) as WorkflowDocumentOut;
const props = (input: object, output: object = {}) => ({
  input_schema: { properties: input },
  output_schema: { properties: output },
});

describe("parameters", () => {
  const workflow = doc(
    props({ size: { type: "number", default: 2 }, name: { default: "in" } }, { outPath: { default: "/o/a" } }),
    [
      step(props({ size: { type: "integer", default: 5, title: " Size " } }, { name: { default: "out" } })),
      step({ input_schema: "not an object" }),
      step(null),
    ],
  );
  const { inputSpecs, outputSpecs } = parameterSpecs(workflow);

  it("takes specs from the workflow and then each step, a later name replacing the earlier spec", () => {
    expect([...inputSpecs.keys()]).toEqual(["size", "name"]);
    expect(paramField("size", inputSpecs.get("size"))).toEqual({
      name: "size",
      label: "Size",
      description: null,
      type: "integer",
      default: 5,
    });
    expect([...outputSpecs.keys()]).toEqual(["outPath", "name"]);
  });

  it("prefills the defaults with an output default winning, and collects only set values", () => {
    const values = defaultParameterValues(inputSpecs, outputSpecs);
    expect(values).toEqual({ size: 5, name: "out", outPath: "/o/a" });
    // A number box emptied by the user shows empty and sends the default its placeholder shows.
    const cleared = { ...values, size: numberFieldValue("  ") };
    expect(shownParameterValue(cleared.size, paramField("size", inputSpecs.get("size")))).toBe("");
    expect(collectParameters(cleared, inputSpecs, outputSpecs)).toEqual({ size: 5, name: "out", outPath: "/o/a" });
    expect(numberFieldValue("0")).toBe(0);
    expect(collectParameters({}, inputSpecs, outputSpecs)).toBeUndefined();
    // Without a default, an emptied box sends nothing.
    const bare = parameterSpecs(doc(props({ count: { type: "number" } }), []));
    expect(collectParameters({ count: null }, bare.inputSpecs, bare.outputSpecs)).toBeUndefined();
  });

  it("gives no specs and nothing to collect for a workflow without schemas", () => {
    const none = parameterSpecs(doc({ other: 1 }, [step(null)]));
    expect([none.inputSpecs.size, none.outputSpecs.size]).toEqual([0, 0]);
    expect(collectParameters({ stray: 1 }, none.inputSpecs, none.outputSpecs)).toBeUndefined();
  });
});

describe("step lines", () => {
  it.each([
    ["  copy \n\t the   file  ", "copy the file"],
    ["", "Step"],
    [null, "Step"],
    ["a".repeat(96), "a".repeat(96)],
    ["a".repeat(100), `${"a".repeat(93)}…`],
  ])("the label of %j is %j", (summary, label) => {
    expect(runStepLabel(summary)).toBe(label);
  });

  it.each([
    [
      { kind: "cli", command: "cp", args: ["${fileNames[0]}", "${outputDir}/a b.txt"] },
      "cp ${fileNames[0]} ${outputDir}/a b.txt",
    ],
    [{ kind: "python", code: "import os\nprint(1)" }, "import os\nprint(1)"],
    [undefined, null],
    [{ kind: "cli" }, null],
  ])("what a step with the run %j runs", (run, text) => {
    expect(stepRunText(step(null, run === undefined ? {} : { run }))).toBe(text);
  });
});

describe("the result view", () => {
  it.each([
    ["/tmp/a.txt", true],
    ["out/a.txt", true],
    ["C:\\out\\a.txt", true],
    ["c:/a", true],
    ["a.txt", false],
    ["   ", false],
  ])("%j is a path: %s", (text, path) => {
    expect(isPathLike(text)).toBe(path);
  });

  it("finds the paths of the last step's outputs, through objects but not lists, each once", () => {
    const result = {
      step_results: [
        { step_outputs: { step0: { outPath: "/first.txt" } } },
        {
          step_outputs: {
            step1: { outPath: " /p/out.txt ", again: "/p/out.txt", name: "out.txt", list: ["/p/in-list.txt"] },
            deeper: { a: { b: "rel/x.md" } },
          },
        },
      ],
    };
    expect(outputPathsOf(result)).toEqual(["/p/out.txt", "rel/x.md"]);
    expect(outputPathsOf({ step_results: [] })).toEqual([]);
    expect(outputPathsOf({ step_results: [{ step_outputs: {} }, "x"] })).toEqual([]);
  });

  it("shows a failure's error and the pretty JSON, or the raw text when it is not JSON", () => {
    const failure = JSON.stringify({
      ok: false,
      failed_step_index: 1,
      error: "workflow step 1 failed",
      partial_steps: [],
    });
    expect(resultView("failure", failure)).toMatchObject({
      message: "workflow step 1 failed",
      rawText: JSON.stringify(JSON.parse(failure), null, 2),
    });
    expect(resultView("failure", "session_id and workflow_id are required")).toMatchObject({
      message: "session_id and workflow_id are required",
      rawText: "session_id and workflow_id are required",
    });
    expect(resultView("success", "not json")).toMatchObject({ paths: [], rawText: "not json" });
  });
});
