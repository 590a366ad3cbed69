import { describe, expect, it } from "vitest";
import { runtimeDepDescription, runtimeDepFromError, runtimeDepLabel } from "./runtimeDeps";

describe("runtimeDepFromError", () => {
  it.each([
    ["RUNTIME_DEP_REQUIRED:demucs", "demucs"],
    ["RUNTIME_DEP_REQUIRED:", null],
    ["TTS_REQUIRED", "kokoro-82m"],
    ["speak failed: TTS_REQUIRED (install it)", "kokoro-82m"],
    ["Tool failed: RUNTIME_DEP_REQUIRED:demucs", null],
    ["cancelled", null],
    ["", null],
  ])("%j -> %j", (text, dep) => {
    expect(runtimeDepFromError(text)).toBe(dep);
  });
});

describe("runtime dependency texts", () => {
  it.each([
    [
      "tts",
      "Kokoro TTS",
      "To run text-to-speech, we need to install Kokoro TTS. This is a one-time setup (~1–2 minutes). Click below to install directly in the app—no Terminal needed.",
    ],
    [
      "kokoro-82m",
      "Kokoro TTS",
      "To run text-to-speech, we need to install Kokoro TTS. This is a one-time setup (~1–2 minutes). Click below to install directly in the app—no Terminal needed.",
    ],
    [
      "demucs",
      "demucs",
      "This tool requires a runtime dependency (demucs). Click below to install it directly in the app.",
    ],
  ])("%s", (id, label, description) => {
    expect(runtimeDepLabel(id)).toBe(label);
    expect(runtimeDepDescription(id)).toBe(description);
  });
});
