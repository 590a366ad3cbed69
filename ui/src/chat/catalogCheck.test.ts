import { afterEach, describe, expect, it, vi } from "vitest";
import {
  CATALOG_CONTINUE_MESSAGE,
  catalogWaitingKey,
  catalogWaitingValue,
  continuationStep,
  continueWhenIdle,
  initialContinuationMemory,
  installActionOf,
  installCategoryOf,
  mergeModelsCheckerLogs,
  type ContinuationInputs,
  type ContinuationMemory,
} from "./catalogCheck";
import type { ChatItem } from "./ChatServerClient";

const checkLog = (result: string): ChatItem => ({ type: "toolLog", name: "models_checker", result });
const msg: ChatItem = { type: "message", role: "assistant", content: "hi" };
const otherLog: ChatItem = { type: "toolLog", name: "cli_exec", result: "[]" };

describe("mergeModelsCheckerLogs", () => {
  it.each<[string, ChatItem[], ReturnType<typeof mergeModelsCheckerLogs>]>([
    ["no checker log", [msg, otherLog], null],
    [
      "two logs: one card at the first, the later item wins, sorted locale-aware",
      [
        msg,
        checkLog('[{"model_id":"b-tool","install_hint":"old"},{"model_id":"Zeta"}]'),
        otherLog,
        checkLog('[{"model_id":"b-tool","install_hint":"new"},{"model_id":"alpha"}]'),
      ],
      {
        anchorIndex: 1,
        skipIndices: [3],
        mergedItems: [{ model_id: "alpha" }, { model_id: "b-tool", install_hint: "new" }, { model_id: "Zeta" }],
        parseFailed: false,
        firstRawResult: '[{"model_id":"b-tool","install_hint":"old"},{"model_id":"Zeta"}]',
      },
    ],
    [
      '"[]" alone',
      [checkLog("[]")],
      { anchorIndex: 0, skipIndices: [], mergedItems: [], parseFailed: false, firstRawResult: "[]" },
    ],
    [
      "an unreadable result flags the failure and keeps what the others give",
      [checkLog("boom"), checkLog('{"model_id":"x"}'), checkLog('[{"model_id":"x"}, 3, {"no_id":1}]')],
      {
        anchorIndex: 0,
        skipIndices: [1, 2],
        mergedItems: [{ model_id: "x" }],
        parseFailed: true,
        firstRawResult: "boom",
      },
    ],
  ])("%s", (_label, items, expected) => {
    expect(mergeModelsCheckerLogs(items)).toEqual(expected);
  });
});

describe("install helpers", () => {
  it.each([
    [{ domain: "audio", category: "x" }, "audio"],
    [{ domain: "", category: "vision" }, "vision"],
    [{}, "utility"],
  ])("category of %j is %s", (source, category) => expect(installCategoryOf(source)).toBe(category));

  it.each([
    [
      { title: "brew install ffmpeg", quant_id: "q", download_url: "brew://ffmpeg", file_name: "ffmpeg" },
      "brew install ffmpeg",
    ],
    [{ quant_id: "q", download_url: "u", file_name: "f" }, "Install"],
    [{ title: "T", quant_id: "q", file_name: "f" }, null],
    [undefined, null],
  ])("install action %j -> button %j", (action, title) => {
    const got = installActionOf({ model_id: "m", install_action: action });
    expect(got === null ? null : got.title).toBe(title);
  });
});

describe("waiting mark", () => {
  it("sorts ids by code units and joins them with NUL, keyed per trimmed session", () => {
    expect(catalogWaitingValue(["b", "a", "B", "ä"])).toBe("B\0a\0b\0ä");
    expect(catalogWaitingKey("  s1 ")).toBe("corvane.chat.catalogWaiting:s1::default");
  });
});

describe("continuationStep", () => {
  const base: ContinuationInputs = {
    hasCallback: true,
    ids: ["a", "b"],
    allAvailable: true,
    modelsLoading: false,
    isStreaming: false,
    installing: false,
    storedMark: null,
  };

  /** Runs the inputs in order and gives each run's action. */
  function run(steps: Partial<ContinuationInputs>[], memory: ContinuationMemory = initialContinuationMemory) {
    return steps.map((patch) => {
      const out = continuationStep(memory, { ...base, ...patch });
      memory = out.memory;
      return out.action;
    });
  }

  it.each<[string, Partial<ContinuationInputs>[], string[]]>([
    [
      "missing, then all there: continues once",
      [{ allAvailable: false }, {}, {}, { isStreaming: true }, {}],
      ["writeMark", "continue", "none", "none", "none"],
    ],
    ["all there from the start without a mark: nothing", [{}, {}], ["none", "none"]],
    ["a re-created card continues when the mark equals the list", [{ storedMark: "a\0b" }], ["continue"]],
    ["a mark for another list does not count", [{ storedMark: "a" }], ["none"]],
    [
      "waits while the store loads, while streaming and while installing",
      [{ allAvailable: false }, { modelsLoading: true }, { isStreaming: true }, { installing: true }, {}],
      ["writeMark", "none", "none", "none", "continue"],
    ],
    ["the store loading hides a missing tool", [{ allAvailable: false, modelsLoading: true }, {}], ["none", "none"]],
    [
      "a new id list starts over",
      [{ allAvailable: false }, {}, { ids: ["c"], allAvailable: false }, { ids: ["c"] }],
      ["writeMark", "continue", "writeMark", "continue"],
    ],
    [
      "a new id list forgets the missing tools seen before",
      [{ allAvailable: false }, { ids: ["c"] }],
      ["writeMark", "none"],
    ],
    [
      "no callback or no items: nothing",
      [
        { hasCallback: false, allAvailable: false },
        { ids: [], allAvailable: false },
      ],
      ["none", "none"],
    ],
  ])("%s", (_label, steps, actions) => {
    expect(run(steps)).toEqual(actions);
  });

  it("treats the id list as a set in code-unit order", () => {
    expect(run([{ ids: ["b", "a"], storedMark: "a\0b" }])).toEqual(["continue"]);
  });
});

describe("continueWhenIdle", () => {
  afterEach(() => vi.useRealTimers());

  it("sends at once when no send is running", () => {
    const send = vi.fn();
    continueWhenIdle({ isSending: () => false, send });
    expect(send).toHaveBeenCalledExactlyOnceWith(CATALOG_CONTINUE_MESSAGE);
  });

  it("retries every 80 ms until the running send ends", () => {
    vi.useFakeTimers();
    let sending = true;
    const send = vi.fn();
    continueWhenIdle({ isSending: () => sending, send });
    vi.advanceTimersByTime(79 + 80 * 4);
    expect(send).not.toHaveBeenCalled();
    sending = false;
    vi.advanceTimersByTime(1);
    expect(send).toHaveBeenCalledExactlyOnceWith(CATALOG_CONTINUE_MESSAGE);
  });

  it("gives up silently after the hundredth retry", () => {
    vi.useFakeTimers();
    let checks = 0;
    let sending = true;
    const send = vi.fn();
    continueWhenIdle({
      isSending: () => {
        checks += 1;
        return sending;
      },
      send,
    });
    vi.advanceTimersByTime(80 * 100);
    expect(checks).toBe(101);
    sending = false;
    vi.advanceTimersByTime(80 * 10);
    expect(checks).toBe(101);
    expect(send).not.toHaveBeenCalled();
  });

  it("leaves no failed send unhandled", () => {
    const failed = Promise.reject(new Error("offline"));
    const handled = vi.spyOn(failed, "catch");
    continueWhenIdle({ isSending: () => false, send: () => failed });
    expect(handled).toHaveBeenCalled();
  });
});
