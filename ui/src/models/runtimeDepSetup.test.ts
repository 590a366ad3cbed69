import { describe, expect, it } from "vitest";
import {
  canonicalDepId,
  initialSetupState,
  setupFooter,
  setupReducer,
  setupTitle,
  type SetupAction,
  type SetupState,
} from "./runtimeDepSetup";

const run = (...actions: SetupAction[]): SetupState => actions.reduce(setupReducer, initialSetupState);
const ev = (message: string, done = false, error?: string): SetupAction => ({
  type: "event",
  payload: { depId: "kokoro-82m", message, done, ...(error ? { error } : {}) },
});

describe("runtime dependency setup", () => {
  it.each([
    ["before setup", [], "One-time setup required", "setup", { installing: false, succeeded: false, error: null }],
    ["installing", [{ type: "start" }], "Installing Kokoro TTS…", "setup", { installing: true }],
    [
      "final event ok",
      [{ type: "start" }, ev("a"), ev("b", true)],
      "Installing Kokoro TTS…",
      "close",
      { installing: false, succeeded: true, lines: ["a", "b"] },
    ],
    [
      "final event failed",
      [{ type: "start" }, ev("a"), ev("boom", true, "boom")],
      "Installing Kokoro TTS…",
      "close",
      { succeeded: false, error: "boom" },
    ],
    [
      "answer without a final event",
      [{ type: "start" }, ev("a"), { type: "resolved" }],
      "Installing Kokoro TTS…",
      "close",
      { installing: false, succeeded: true },
    ],
    [
      "rejected before any line",
      [{ type: "start" }, { type: "rejected", text: "No pip quant for 'x'" }],
      "One-time setup required",
      "setup",
      { installing: false, error: "No pip quant for 'x'" },
    ],
    [
      "final event then answer",
      [{ type: "start" }, ev("x", true, "bad"), { type: "resolved" }],
      "Installing Kokoro TTS…",
      "close",
      { succeeded: false, error: "bad" },
    ],
    [
      "closed",
      [{ type: "start" }, ev("a", true), { type: "reset" }],
      "One-time setup required",
      "setup",
      { lines: [], succeeded: false },
    ],
  ] as const)("%s", (_name, actions, title, footer, expected) => {
    const s = run(...(actions as unknown as SetupAction[]));
    expect(setupTitle(s, "Kokoro TTS")).toBe(title);
    expect(setupFooter(s)).toBe(footer);
    expect(s).toMatchObject(expected);
  });

  it("ignores events when no install runs", () => {
    expect(run(ev("late", true))).toEqual(initialSetupState);
  });

  it.each([
    ["tts", "kokoro-82m"],
    ["kokoro-82m", "kokoro-82m"],
    ["whisper", "whisper"],
  ])("reads %s as %s", (id, canonical) => expect(canonicalDepId(id)).toBe(canonical));
});
