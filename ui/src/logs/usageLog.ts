// Sums, chart points and cell texts of the usage-log page.
import type { LLMLogEntry } from "@/platform/types";

/** How many of the newest records the page loads. */
export const LOG_LIMIT = 500;

/** How many days with records the chart shows. */
export const CHART_DAYS = 30;

/** "2.5M", "1.2K", "999". */
export function formatTokens(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${(n / 1_000).toFixed(1)}K`;
  return String(n);
}

/** "$0.00" for nothing, "<$0.0001" below a hundredth of a cent, four decimals below a cent, else two. */
export function formatCost(usd: number | null | undefined): string {
  const v = typeof usd === "number" && Number.isFinite(usd) ? usd : 0;
  if (v === 0) return "$0.00";
  if (v < 0.0001) return "<$0.0001";
  if (v < 0.01) return `$${v.toFixed(4)}`;
  return `$${v.toFixed(2)}`;
}

/** The price of a million tokens: "$3.00/1M". A missing price reads as 0. */
export function formatCostPerToken(usd: number | null | undefined): string {
  const v = typeof usd === "number" && Number.isFinite(usd) ? usd : 0;
  return `$${(v * 1_000_000).toFixed(2)}/1M`;
}

/** A record's time in the user's locale and zone; text that is no time is shown as it is. */
export function formatTime(timestamp: string, locale?: string): string {
  const date = new Date(timestamp);
  if (Number.isNaN(date.getTime())) return timestamp;
  return date.toLocaleString(locale, {
    month: "short",
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
    second: "2-digit",
  });
}

/** Every word with its first letter in capitals: "local" → "Local". */
export function providerLabel(provider: string): string {
  return provider.replace(/(^|\s)(\S)/g, (_, space: string, first: string) => space + first.toUpperCase());
}

export interface UsageTotals {
  tokens: number;
  costUsd: number;
}

function finite(n: unknown): number {
  return typeof n === "number" && Number.isFinite(n) ? n : 0;
}

/** Records without usage or cost count as 0. */
export function usageTotals(records: readonly LLMLogEntry[]): UsageTotals {
  let tokens = 0;
  let costUsd = 0;
  for (const r of records) {
    tokens += finite(r.usage?.totalTokens);
    costUsd += finite(r.cost?.totalCostUsd);
  }
  return { tokens, costUsd };
}

export interface ChartPoint {
  /** "YYYY-MM-DD", the UTC date of the records. */
  date: string;
  tokens: number;
  /** Short month name and day number in the user's locale: "Mar 5". */
  label: string;
}

/**
 * The label of a "YYYY-MM-DD" date. Built from the date's own parts and shown in
 * UTC: the calendar day must not move in zones west of UTC, where the midnight
 * of that date in UTC is still the day before.
 */
export function dayLabel(date: string, locale?: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!m) return date;
  const utc = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
  if (Number.isNaN(utc.getTime())) return date;
  return utc.toLocaleDateString(locale, { month: "short", day: "numeric", timeZone: "UTC" });
}

/** Tokens per UTC date, for the latest days that have records, oldest first. */
export function chartData(records: readonly LLMLogEntry[], locale?: string): ChartPoint[] {
  const byDay = new Map<string, number>();
  for (const r of records) {
    const day = String(r.timestamp ?? "").slice(0, 10);
    byDay.set(day, (byDay.get(day) ?? 0) + finite(r.usage?.totalTokens));
  }
  return [...byDay.keys()]
    .sort()
    .slice(-CHART_DAYS)
    .map((date) => ({ date, tokens: byDay.get(date) ?? 0, label: dayLabel(date, locale) }));
}

/** Bar heights in percent of the row: at least 2, the largest day 100. */
export function barHeights(points: readonly ChartPoint[]): number[] {
  const max = Math.max(1, ...points.map((p) => p.tokens));
  return points.map((p) => Math.max(2, (p.tokens / max) * 100));
}

export interface ContextCell {
  /** Shown as plain text: no screen serves rule pages. */
  ruleId: string | null;
  /** A link to the chat session's page. */
  session: { path: string; text: string } | null;
  /** The kind of call, muted, when the record names neither a rule nor a session. */
  type: string | null;
}

export function contextCell(record: LLMLogEntry): ContextCell {
  const c = record.context;
  if (!c) return { ruleId: null, session: null, type: null };
  const ruleId = c.ruleId ? c.ruleId : null;
  const session = c.sessionId
    ? {
        path: `/session-mode/${encodeURIComponent(c.sessionId)}`,
        text: c.agentId ? `Chat (${c.agentId})` : "Chat",
      }
    : null;
  const type = ruleId === null && session === null && c.type ? c.type : null;
  return { ruleId, session, type };
}

export interface CellText {
  text: string;
  title: string | null;
}

export function tokensCell(record: LLMLogEntry): CellText {
  const u = record.usage;
  if (u) return { text: String(u.totalTokens), title: `in: ${u.promptTokens} / out: ${u.completionTokens}` };
  const hasLength = typeof record.inputLength === "number" || typeof record.outputLength === "number";
  if (hasLength) {
    return {
      text: "—",
      title: `in: ${record.inputLength ?? 0} chars / out: ${record.outputLength ?? 0} chars`,
    };
  }
  return { text: "—", title: null };
}

export function costPerTokenCell(record: LLMLogEntry): CellText {
  const c = record.cost;
  if (!c) return { text: "—", title: null };
  return {
    text: formatCostPerToken(c.costPerInputToken),
    title: `in: ${formatCostPerToken(c.costPerInputToken)} / out: ${formatCostPerToken(c.costPerOutputToken)}`,
  };
}

export interface CostCell extends CellText {
  estimated: boolean;
}

export function costCell(record: LLMLogEntry): CostCell {
  const c = record.cost;
  if (!c) return { text: "—", title: null, estimated: false };
  const estimated = c.estimated === true;
  return {
    text: formatCost(c.totalCostUsd),
    title: estimated ? "Estimated from char length" : "Exact from API",
    estimated,
  };
}
