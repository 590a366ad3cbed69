// Every typed call holds to the core's command table: the command exists and
// reads every key the call sends. The table is the output of
// `corvane-invoke --table`, handed over in CORVANE_COMMAND_TABLE by the build's
// test run.
import { describe, expect, it, vi } from "vitest";
import { invoke } from "./bridge";
import * as commands from "./commands";

vi.mock("./bridge", () => ({ invoke: vi.fn(async () => null) }));

// The test runner's environment (the interface's own types know no Node).
declare const process: { env: Record<string, string | undefined> };
const tableText = process.env.CORVANE_COMMAND_TABLE;

// An argument that has a value under every name, so a call sends every key it
// can send.
const everything: unknown = new Proxy(
  {},
  { get: (_target, key) => (typeof key === "string" && key !== "then" ? "x" : undefined) },
);

describe.skipIf(!tableText)("typed commands against the core's table", () => {
  const table = JSON.parse(tableText ?? "{}") as Record<string, string[]>;
  // The generic helper takes the command's name from its caller.
  const calls = Object.entries(commands).filter(
    ([name, value]) => typeof value === "function" && name !== "invokeWithStorage",
  ) as [string, (...args: unknown[]) => Promise<unknown>][];

  it("finds typed calls to check", () => {
    expect(calls.length).toBeGreaterThan(40);
  });

  it.each(calls)("%s calls a registered command with keys it reads", async (_name, fn) => {
    const sent = vi.mocked(invoke);
    sent.mockClear();
    await fn(everything, everything, everything);
    expect(sent).toHaveBeenCalledTimes(1);
    const [cmd, args] = sent.mock.calls[0] as [string, Record<string, unknown> | undefined];
    expect(table, `command ${cmd}`).toHaveProperty([cmd]);
    expect(table[cmd], `keys of ${cmd}`).toEqual(expect.arrayContaining(Object.keys(args ?? {})));
  });
});
