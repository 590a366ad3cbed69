// The rules behind the header's badges, counters and buttons.
import type { InstallingEntry } from "@/models/InstallProgressStore";
import type { ModelRunSummary as ModelRun } from "@/models/ModelRunsStore";
import type { LiveToolLog } from "@/chat/CliRunStore";

/** Text of the Models link's installing badge, or null when nothing installs. */
export function installingBadgeText(installing: InstallingEntry[]): string | null {
  if (installing.length === 0) return null;
  if (installing.length >= 2) return String(installing.length);
  const only = installing[0];
  return only.modelName || only.modelId || "Installing";
}

export function runningOperationsCount(runs: ModelRun[], live: LiveToolLog | null): number {
  return runs.filter((r) => r.status === "running").length + (live ? 1 : 0);
}

/** The last `n` lines of `text` (split at "\n"). */
export function lastLines(text: string, n: number): string[] {
  return text.split("\n").slice(-n);
}

/** Title of the live chat tool card: "$ command", else the tool's name. */
export function chatToolTitle(live: LiveToolLog): string {
  const line = (live.command ?? live.name ?? "").trim();
  return line === "" ? live.name : `$ ${line}`;
}

/** Output of the live chat tool card: its last 5 lines, or null when blank. */
export function chatToolOutput(live: LiveToolLog): string | null {
  const trimmed = (live.result ?? "").replace(/\s+$/, "");
  if (trimmed.trim() === "") return null;
  return lastLines(trimmed, 5).join("\n");
}

export interface SessionSummary {
  id: string;
  updatedAt: string;
  title: string | null;
}

export interface ChatToggleInput {
  hasSidePanel: boolean;
  open: boolean;
  loading: boolean;
  sessions: SessionSummary[];
}

export function chatToggleState(input: ChatToggleInput) {
  const enabled = input.hasSidePanel || (!input.loading && input.sessions.length > 0);
  const pressed = input.hasSidePanel && input.open;
  const tooltip = enabled
    ? pressed
      ? "Hide chat panel"
      : "Show chat panel"
    : input.loading
      ? "Loading sessions…"
      : "Create a chat session first";
  return { enabled, pressed, tooltip };
}

/** The session with the latest `updatedAt`; the first of equals in list order. */
export function latestSession(sessions: SessionSummary[]): SessionSummary | null {
  let best: SessionSummary | null = null;
  for (const s of sessions) {
    if (best === null || s.updatedAt > best.updatedAt) best = s;
  }
  return best;
}

export type ZoomAction = "in" | "out" | "reset";

/** What a key press does to the zoom: only with Cmd or Ctrl held. */
export function zoomActionFor(e: { key: string; metaKey: boolean; ctrlKey: boolean }): ZoomAction | null {
  if (!e.metaKey && !e.ctrlKey) return null;
  switch (e.key) {
    case "+":
    case "=":
      return "in";
    case "-":
    case "_":
      return "out";
    case "0":
      return "reset";
    default:
      return null;
  }
}

/** Where a model deep link leads, or null for a blank id. */
export function deepLinkPath(payload: unknown): string | null {
  const id = typeof payload === "string" ? payload.trim() : "";
  return id === "" ? null : `/models-mode/${encodeURIComponent(id)}`;
}
