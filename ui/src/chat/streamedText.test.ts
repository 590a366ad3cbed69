import { describe, expect, it } from "vitest";
import { shareEnd, StreamedTextPainter } from "./streamedText";

function painter() {
  const frames: (() => void)[] = [];
  let clock = 0;
  let drawn = "";
  const p = new StreamedTextPainter((text) => (drawn += text), {
    requestFrame: (cb) => frames.push(cb),
    cancelFrame: () => {},
    now: () => clock,
  });
  const step = (ms: number) => {
    clock += ms;
    const before = drawn.length;
    frames.shift()!();
    return drawn.length - before;
  };
  return { p, frames, step, drawn: () => drawn };
}

describe("shareEnd", () => {
  it.each([
    ["short text whole", "abc", 8, 3],
    ["after the last line break in the second half", "aaaaa\nbbbbbbbbbb", 8, 6],
    ["at the share when the break is in the first half", "a\nbbbbbbbbbbbb", 8, 8],
    ["before a character outside the basic plane", "aaaaaaa😀bbb", 8, 7],
  ])("%s", (_, text, share, end) => {
    expect(shareEnd(text, share)).toBe(end);
  });
});

describe("StreamedTextPainter", () => {
  it("draws a burst share by share, less after a slow frame, all of it before paintedOut resolves", async () => {
    const { p, frames, step, drawn } = painter();
    // Lines of 100 characters, and one character outside the basic plane at a share's end.
    const burst = "x".repeat(2047) + "😀" + ("y".repeat(99) + "\n").repeat(300);
    p.push(burst);
    await Promise.resolve();
    expect(drawn().length).toBe(2047);
    // The first frame after a share is timed from the next one on.
    expect(step(16)).toBeLessThanOrEqual(2048);
    expect(step(16)).toBeGreaterThan(2048);
    const quick = step(16);
    expect(step(80)).toBeLessThan(quick);
    let out = false;
    const waiting = p.paintedOut().then(() => (out = true));
    await Promise.resolve();
    expect(out).toBe(false);
    while (frames.length > 0) step(16);
    await waiting;
    expect(drawn()).toBe(burst);
  });

  it("paints a fast stream once per frame, the first piece at once", async () => {
    const frames: (() => void)[] = [];
    const paints: string[] = [];
    const p = new StreamedTextPainter((text) => paints.push(text), {
      requestFrame: (cb) => frames.push(cb),
      cancelFrame: () => {},
    });
    for (let i = 0; i < 100; i++) {
      p.push("x");
      await Promise.resolve();
    }
    expect(paints).toEqual(["x"]);
    expect(frames).toHaveLength(1);
    frames.shift()!();
    p.push("y");
    await Promise.resolve();
    expect(paints).toEqual(["x", "x".repeat(99), "y"]);
  });

  it("flush draws what waits at once; cancel forgets it and lets waiters go on", async () => {
    const { p, drawn } = painter();
    p.push("a".repeat(10_000));
    p.flush();
    expect(drawn().length).toBe(10_000);
    await Promise.resolve();
    p.push("b".repeat(10_000));
    await Promise.resolve();
    const waiting = p.paintedOut();
    p.cancel();
    await waiting;
    expect(drawn().length).toBe(10_000 + 2048);
  });
});
