// The card of one tool call of the assistant: what was asked and what came out.
// Also shows the live run's output while the tool is still running.
import { useMemo, useState, type ReactNode } from "react";
import { observer } from "mobx-react-lite";
import { CircleCheck, CircleX, Loader2 } from "lucide-react";
import { SafeMarkdown } from "@/components/SafeMarkdown";
import { cn } from "@/lib/utils";
import { OutputLines } from "./OutputLines";
import { type ParsedToolResult, parseToolResult, pythonCodeOf, pythonCwdOf } from "./toolResult";

const INTERRUPTED_WHY =
  "This run was cut short when the program quit or its window loaded anew. Its result was not sent to the assistant.";

/** Lines of stdout or stderr shown until the user asks for all. */
export const RECENT_LINES = 5;

export interface ToolLogCardItem {
  name: string;
  /** The display line of the call. */
  command?: string;
  result?: string;
  input?: unknown;
  activitySummary?: string;
  toolUseId?: string;
  /** Earlier output was dropped (live output is bounded). */
  truncated?: boolean;
}

export interface ToolLogCardProps {
  item: ToolLogCardItem;
  /** The run that is still going (spinner, title "Activity", starts open). */
  live?: boolean;
  /** The run was cut short when the program quit: what it printed until then is the output. */
  interrupted?: boolean;
  /**
   * Open state. Leave `expanded` undefined to let the card keep it itself (starting
   * open only when live); the parent then keys the card with `toolLogCardKey`.
   */
  expanded?: boolean;
  onToggle?: () => void;
  /** All output lines instead of the recent ones; internal when undefined, like `expanded`. */
  showAll?: boolean;
  onToggleShowAll?: () => void;
  className?: string;
}

/**
 * Key under which a card's open and show-all state is kept: timeline items by
 * index and tool-use id, the live run's card by a fixed position.
 */
export function toolLogCardKey(name: string, index?: number, toolUseId?: string): string {
  return index === undefined ? `${name}-live-cli-output` : `${name}-tool-${index}-${toolUseId ?? ""}`;
}

// Live output can hold a mebibyte and changes many times a second; while only the
// recent lines are shown, only its end is split into lines.
const LIVE_TAIL_WINDOW = 65_536;

function parseForCard(text: string, recentOnly: boolean): ParsedToolResult {
  if (recentOnly && text.length > LIVE_TAIL_WINDOW) {
    const end = text.slice(-LIVE_TAIL_WINDOW);
    const parsed = parseToolResult(end.slice(end.indexOf("\n") + 1));
    if (parsed.rawText !== undefined && parsed.stdoutLines.length > RECENT_LINES) return parsed;
  }
  return parseToolResult(text);
}

function inputText(input: unknown): string | undefined {
  if (input === undefined || input === null) return undefined;
  return typeof input === "string" ? input : JSON.stringify(input, null, 2);
}

function Block({ label, children }: { label: ReactNode; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1">
      <div className="text-xs font-medium text-muted-foreground">{label}</div>
      {children}
    </div>
  );
}

function Pre({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <pre
      className={cn(
        "max-h-80 overflow-auto rounded bg-muted px-2 py-1 font-mono text-xs whitespace-pre-wrap break-words",
        className,
      )}
    >
      {children}
    </pre>
  );
}

export const ToolLogCard = observer(function ToolLogCard({
  item,
  live = false,
  interrupted = false,
  expanded,
  onToggle,
  showAll,
  onToggleShowAll,
  className,
}: ToolLogCardProps) {
  const [ownExpanded, setOwnExpanded] = useState(live || interrupted);
  const [ownShowAll, setOwnShowAll] = useState(false);
  const open = expanded ?? ownExpanded;
  const all = showAll ?? ownShowAll;
  const toggle = () => {
    if (expanded === undefined) setOwnExpanded((v) => !v);
    onToggle?.();
  };
  const toggleShowAll = () => {
    if (showAll === undefined) setOwnShowAll((v) => !v);
    onToggleShowAll?.();
  };

  const resultText = item.result ?? "";
  const recentOnly = live && !all;
  const parsed = useMemo(() => parseForCard(resultText, recentOnly), [resultText, recentOnly]);
  const isPython = item.name === "python_exec";
  const code = isPython ? pythonCodeOf(item.input) : undefined;
  const cwd = isPython ? pythonCwdOf(item.input) : undefined;
  const command = (item.command ?? "").trim();
  const summary = (item.activitySummary ?? "").trim();
  const toolInput = code === undefined ? inputText(item.input) : undefined;

  const { exitCode, stdoutLines, stderrLines, resolvedLine, placeholderValues, rawText } = parsed;
  const exitSuffix = exitCode === undefined ? "" : ` (exit ${exitCode})`;
  const title = live || summary !== "" ? "Activity" : "Tool result";
  const summaryLine = summary !== "" ? `${summary}${exitSuffix}` : `$ ${command || item.name}${exitSuffix}`;
  // A run that could not start has no exit code; its result is the reason, and it failed all the same.
  const notStarted = exitCode === undefined && (rawText ?? "").startsWith("Error: ");
  const showMark = title === "Activity" && !live && (exitCode !== undefined || notStarted);

  const hasRequest =
    summary !== "" || code !== undefined || cwd !== undefined || command !== "" || toolInput !== undefined;
  const hasOutput =
    !!rawText ||
    stdoutLines.length > 0 ||
    stderrLines.length > 0 ||
    exitCode !== undefined ||
    resolvedLine !== undefined ||
    placeholderValues !== undefined;
  const long = stdoutLines.length > RECENT_LINES || stderrLines.length > RECENT_LINES;
  const shown = (lines: string[]) => (all ? lines : lines.slice(-RECENT_LINES));

  return (
    <div className={cn("rounded-lg border bg-card text-sm", className)} data-tool-name={item.name}>
      <button
        type="button"
        aria-expanded={open}
        onClick={toggle}
        className="flex w-full items-center gap-2 px-3 py-2 text-left hover:bg-accent/50"
      >
        {live && <Loader2 aria-hidden className="size-4 shrink-0 animate-spin" />}
        <span className="shrink-0 font-medium">{title}</span>
        {showMark &&
          (exitCode === 0 && !notStarted ? (
            <span role="img" aria-label="Activity succeeded" className="shrink-0 text-green-600">
              <CircleCheck aria-hidden className="size-4" />
            </span>
          ) : (
            <span role="img" aria-label="Activity failed" className="shrink-0 text-destructive">
              <CircleX aria-hidden className="size-4" />
            </span>
          ))}
        <span className="min-w-0 flex-1 truncate font-mono text-xs text-muted-foreground">{summaryLine}</span>
        {interrupted && (
          <span className="shrink-0 text-xs font-medium text-amber-700 dark:text-amber-400">Interrupted</span>
        )}
        <span aria-hidden className="shrink-0 text-xs text-muted-foreground">
          {open ? "▼" : "▶"}
        </span>
      </button>
      {interrupted && (
        <div className="border-t px-3 py-2 text-xs text-muted-foreground" data-testid="tool-log-interrupted">
          {INTERRUPTED_WHY}
        </div>
      )}
      {open && (
        <div className="flex flex-col gap-3 border-t px-3 py-2">
          {hasRequest && (
            <div className="flex flex-col gap-2">
              <div className="text-xs font-semibold">Request</div>
              {summary !== "" && <SafeMarkdown className="text-sm">{summary}</SafeMarkdown>}
              {code !== undefined && (
                <Block label="Python">
                  <Pre>{code}</Pre>
                </Block>
              )}
              {cwd !== undefined && (
                <div className="text-xs">
                  <span className="text-muted-foreground">Working directory:</span>{" "}
                  <span className="font-mono">{cwd}</span>
                </div>
              )}
              {command !== "" && (
                <Block label="Command">
                  <Pre>{command}</Pre>
                </Block>
              )}
              {toolInput !== undefined && (
                <Block label="Tool input">
                  <Pre>{toolInput}</Pre>
                </Block>
              )}
            </div>
          )}
          {hasOutput ? (
            <div className="flex flex-col gap-2">
              {hasRequest && (
                <>
                  <hr className="border-border" />
                  <div className="text-xs font-semibold">Output</div>
                </>
              )}
              {item.truncated && <div className="text-xs text-muted-foreground italic">… earlier output cut …</div>}
              {resolvedLine !== undefined && (
                <Block label="Actual invocation (resolved)">
                  <Pre>{resolvedLine}</Pre>
                </Block>
              )}
              {placeholderValues !== undefined && (
                <Block label="Placeholder values">
                  <Pre>{placeholderValues}</Pre>
                </Block>
              )}
              {exitCode !== undefined && (
                <div className="text-xs">
                  <span className="text-muted-foreground">exit code: </span>
                  <span className="font-mono">{exitCode}</span>
                </div>
              )}
              {stdoutLines.length > 0 && (
                <Block label="stdout">
                  <OutputLines lines={shown(stdoutLines)} />
                </Block>
              )}
              {stderrLines.length > 0 && (
                <Block label="stderr">
                  <OutputLines lines={shown(stderrLines)} className="text-amber-700 dark:text-amber-400" />
                </Block>
              )}
              {long && (
                <button
                  type="button"
                  onClick={toggleShowAll}
                  className="self-start text-xs text-primary underline-offset-2 hover:underline"
                >
                  {all ? "Show recent lines only" : "Show all output"}
                </button>
              )}
            </div>
          ) : (
            <div className="text-xs text-muted-foreground">(no output)</div>
          )}
        </div>
      )}
    </div>
  );
});
