import { afterEach, describe, expect, it, vi } from "vitest";
import type { LLMLogEntry } from "@/platform/types";
import {
  barHeights,
  chartData,
  contextCell,
  costCell,
  costPerTokenCell,
  dayLabel,
  formatCost,
  formatTokens,
  providerLabel,
  tokensCell,
  usageTotals,
} from "./usageLog";

const rec = (over: Partial<LLMLogEntry> = {}): LLMLogEntry => ({
  id: "r",
  timestamp: "2024-03-05T10:00:00Z",
  provider: "local",
  model: "m",
  ...over,
});

const usage = (totalTokens: number) => ({ promptTokens: 0, completionTokens: 0, totalTokens });

describe("number formats", () => {
  it.each([
    [0, "0"],
    [999, "999"],
    [1_000, "1.0K"],
    [1_234, "1.2K"],
    [2_500_000, "2.5M"],
    [1_000_000, "1.0M"],
  ])("%d tokens read %s", (n, text) => expect(formatTokens(n)).toBe(text));

  it.each([
    [0, "$0.00"],
    [null, "$0.00"],
    [0.00009, "<$0.0001"],
    [0.0001, "$0.0001"],
    [0.00456, "$0.0046"],
    [0.01, "$0.01"],
    [12.345, "$12.35"],
  ])("a cost of %s reads %s", (usd, text) => expect(formatCost(usd)).toBe(text));

  it("prices per million tokens, a missing price as zero", () => {
    const cell = costPerTokenCell(
      rec({ cost: { costPerInputToken: null, costPerOutputToken: 0.000015, totalCostUsd: 0 } }),
    );
    expect(cell).toEqual({ text: "$0.00/1M", title: "in: $0.00/1M / out: $15.00/1M" });
  });

  it("capitalises each word of the provider", () => {
    expect(providerLabel("local")).toBe("Local");
    expect(providerLabel("open router")).toBe("Open Router");
  });
});

describe("totals", () => {
  it("count records without usage or cost as zero", () => {
    const records = [
      rec({ usage: usage(1_200), cost: { costPerInputToken: 1, costPerOutputToken: 1, totalCostUsd: 0.5 } }),
      rec({ cost: { costPerInputToken: null, costPerOutputToken: null, totalCostUsd: null } }),
      rec({ usage: usage(34) }),
      rec(),
    ];
    expect(usageTotals(records)).toEqual({ tokens: 1_234, costUsd: 0.5 });
    expect(formatCost(usageTotals([rec()]).costUsd)).toBe("$0.00");
  });
});

describe("the chart", () => {
  it("keeps the 30 latest days that have records, summed per UTC date", () => {
    // 40 days spread over two months, each with two records, given newest first.
    const records: LLMLogEntry[] = [];
    for (let i = 39; i >= 0; i--) {
      const day = new Date(Date.UTC(2024, 0, 1 + i * 2)).toISOString().slice(0, 10);
      records.push(rec({ timestamp: `${day}T23:59:59Z`, usage: usage(i + 1) }));
      records.push(rec({ timestamp: `${day}T00:00:00Z`, usage: usage(1) }));
    }
    const points = chartData(records, "en-US");
    expect(points).toHaveLength(30);
    expect(points[0]).toEqual({ date: "2024-01-21", tokens: 12, label: "Jan 21" });
    expect(points[29]).toEqual({ date: "2024-03-19", tokens: 41, label: "Mar 19" });
    expect(points.map((p) => p.date)).toEqual([...points.map((p) => p.date)].sort());
  });

  it("draws one day at full height; small days at least 2 %", () => {
    const one = chartData([rec({ usage: usage(5) })], "en-US");
    expect(one).toHaveLength(1);
    expect(barHeights(one)).toEqual([100]);
    expect(one[0].label).toBe("Mar 5");
    expect(
      barHeights([
        { date: "a", tokens: 0, label: "" },
        { date: "b", tokens: 1, label: "" },
        { date: "c", tokens: 1_000, label: "" },
        { date: "d", tokens: 250, label: "" },
      ]),
    ).toEqual([2, 2, 100, 25]);
    expect(barHeights([{ date: "a", tokens: 0, label: "" }])).toEqual([2]);
  });

  describe("in a zone west of UTC", () => {
    afterEach(() => {
      vi.unstubAllEnvs();
    });

    it("labels each day with its own date", () => {
      vi.stubEnv("TZ", "America/Los_Angeles");
      // The zone is in effect: parsing the date text alone lands on the day before.
      expect(new Date("2024-03-05").toLocaleDateString("en-US", { month: "short", day: "numeric" })).toBe("Mar 4");
      expect(dayLabel("2024-03-05", "en-US")).toBe("Mar 5");
      expect(dayLabel("2024-01-01", "en-US")).toBe("Jan 1");
      expect(chartData([rec({ timestamp: "2024-12-31T01:00:00Z" })], "en-US")[0].label).toBe("Dec 31");
    });
  });

  it("labels a day it cannot read with its text", () => {
    expect(dayLabel("garbage", "en-US")).toBe("garbage");
  });
});

describe("table cells", () => {
  it.each([
    [
      "session with agent",
      { type: "chat", sessionId: "s1", agentId: "a1" },
      { ruleId: null, session: { path: "/session-mode/s1", text: "Chat (a1)" }, type: null },
    ],
    [
      "session alone",
      { type: "chat", sessionId: "s1" },
      { ruleId: null, session: { path: "/session-mode/s1", text: "Chat" }, type: null },
    ],
    ["type only", { type: "model_run" }, { ruleId: null, session: null, type: "model_run" }],
    ["rule as plain text", { type: "agent", ruleId: "r7" }, { ruleId: "r7", session: null, type: null }],
    ["no context", undefined, { ruleId: null, session: null, type: null }],
  ] as const)("context: %s", (_name, context, expected) => {
    expect(contextCell(rec({ context: context as LLMLogEntry["context"] }))).toEqual(expected);
  });

  it.each([
    [
      "usage",
      { usage: { promptTokens: 10, completionTokens: 5, totalTokens: 15 } },
      { text: "15", title: "in: 10 / out: 5" },
    ],
    ["lengths only", { inputLength: 120 }, { text: "—", title: "in: 120 chars / out: 0 chars" }],
    ["zero lengths", { inputLength: 0, outputLength: 0 }, { text: "—", title: "in: 0 chars / out: 0 chars" }],
    ["nothing", {}, { text: "—", title: null }],
  ] as const)("tokens: %s", (_name, over, expected) => {
    expect(tokensCell(rec(over as Partial<LLMLogEntry>))).toEqual(expected);
  });

  it.each([
    [true, { text: "$0.0046", title: "Estimated from char length", estimated: true }],
    [undefined, { text: "$0.0046", title: "Exact from API", estimated: false }],
  ])("cost with estimated %s", (estimated, expected) => {
    const cost = { costPerInputToken: 0, costPerOutputToken: 0, totalCostUsd: 0.0046, estimated };
    expect(costCell(rec({ cost }))).toEqual(expected);
  });

  it("shows dashes without cost", () => {
    expect(costCell(rec())).toEqual({ text: "—", title: null, estimated: false });
    expect(costPerTokenCell(rec())).toEqual({ text: "—", title: null });
  });
});
