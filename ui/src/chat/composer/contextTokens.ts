// Rough context-size figures shown next to the send button.

/** About one token per four characters (UTF-16 code units), rounded up. */
export function estimateTokens(text: string | null | undefined): number {
  if (!text) return 0;
  return Math.ceil(text.length / 4);
}

function inputText(input: unknown): string {
  if (input === undefined || input === null) return "";
  if (typeof input === "string") return input;
  try {
    const json = JSON.stringify(input);
    if (json !== undefined) return json;
  } catch {
    // cycles, bigints: fall through to the plain form
  }
  return String(input);
}

const field = (item: Record<string, unknown>, ...keys: string[]): string => {
  for (const key of keys) {
    const v = item[key];
    if (typeof v === "string") return v;
  }
  return "";
};

/** Tokens of one session item (message, tool log or pending tool); other items count 0. */
export function estimateItemTokens(raw: unknown): number {
  if (typeof raw !== "object" || raw === null) return 0;
  const item = raw as Record<string, unknown>;
  const sum = (...texts: string[]) => texts.reduce((n, t) => n + estimateTokens(t), 0);
  switch (item.type) {
    case "message":
      return sum(field(item, "role"), field(item, "content"));
    case "toolLog":
      return sum(
        field(item, "name"),
        field(item, "command"),
        field(item, "result"),
        field(item, "activitySummary", "activity_summary"),
        inputText(item.input),
      );
    case "tool":
      return sum(field(item, "name"), field(item, "command"), field(item, "explanation"), inputText(item.input));
    default:
      return 0;
  }
}

export interface ContextExtras {
  /** Assistant text streamed so far. */
  streamBuffer?: string;
  /** The composer's current text. */
  draft?: string;
  attachmentNames?: readonly string[];
}

/** The session's items plus what is streaming, being typed and attached. */
export function estimateContextTokens(items: readonly unknown[], extras: ContextExtras = {}): number {
  let total = 0;
  for (const item of items) total += estimateItemTokens(item);
  total += estimateTokens(extras.streamBuffer);
  total += estimateTokens(extras.draft);
  for (const name of extras.attachmentNames ?? []) total += estimateTokens(name);
  return total;
}

/** "0", "950", "1000" (for 999.5), "2K", "2M". */
export function formatTokenCount(n: number): string {
  if (!Number.isFinite(n) || n <= 0) return "0";
  if (n < 1_000) return String(Math.round(n));
  if (n < 1_000_000) return `${Math.round(n / 1_000)}K`;
  return `${Math.round(n / 1_000_000)}M`;
}
