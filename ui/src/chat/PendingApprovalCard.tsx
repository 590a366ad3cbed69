// A tool call waiting for the user's approval, or for the install of the catalog
// tool its command needs.
import { useState, type ReactNode } from "react";
import { observer } from "mobx-react-lite";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { SafeMarkdown } from "@/components/SafeMarkdown";
import { cn } from "@/lib/utils";
import { InstallInfoBox, InstallProgressPanel, modelsStore } from "@/models";
import { useStorageIfProvided } from "@/window/storage/StorageContext";
import { toActivitySummary } from "./activitySummary";
import { installCategoryOf, type InstallToolHandler, type PendingToolStatus } from "./catalogCheck";
import type { ChatItem } from "./ChatSessionStore";
import { OutputLines } from "./OutputLines";
import { serverSummaryOf, useShownTexts, type ShownCall } from "./shownTool";
import { parseToolResult } from "./toolResult";
import { withVisibleMarks } from "./visibleMarks";

export interface PendingApprovalCardProps {
  /** The "tool" item of the timeline. */
  item: ChatItem;
  /** The chat session of the item, whose saved workflows a workflow run reads. */
  sessionId?: string;
  /** The tool-status map's entry for this tool-use id. */
  toolStatus?: PendingToolStatus | null;
  /** Approve: runs `call`, the name and input the card's texts were made from. */
  onApproveTool?: (toolUseId: string, call: ShownCall) => void;
  onInstallTool?: InstallToolHandler;
  approvingToolId?: string | null;
  installingModelId?: string | null;
  /** The user sent a newer message instead of approving: the server no longer waits for this call. */
  declined?: boolean;
  /** Controlled expansion; without it the card keeps its own, collapsed at first. */
  expanded?: boolean;
  onToggle?: () => void;
  className?: string;
}

/** Cards whose call will not run (any more), with what the button says and why. */
const ENDED: Record<string, { button: string; why: string }> = {
  stopped: { button: "Stopped", why: "You stopped this run. Its result was not sent to the assistant." },
  interrupted: {
    button: "Interrupted",
    why: "This run was cut short when the program quit or its window loaded anew. Its result was not sent to the assistant.",
  },
  declined: {
    button: "Declined",
    why: "You sent a new message instead of approving, so the assistant no longer waits for this.",
  },
};

/** What a run printed before it ended, kept with its item; null when nothing. */
function printedOf(item: ChatItem): { stdout: string[]; stderr: string[] } | null {
  const output = typeof item.output === "string" ? item.output : "";
  if (output.trim() === "") return null;
  const parsed = parseToolResult(output);
  if (parsed.stdoutLines.length === 0 && parsed.stderrLines.length === 0) return null;
  return { stdout: parsed.stdoutLines, stderr: parsed.stderrLines };
}

function textOf(v: unknown): string {
  return typeof v === "string" ? v : "";
}

function pythonCodeOf(input: unknown): string | undefined {
  const code = (input as { code?: unknown } | null)?.code;
  return typeof code === "string" && code !== "" ? code : undefined;
}

function pythonCwdOf(input: unknown): string | undefined {
  const cwd = (input as { cwd?: unknown } | null)?.cwd;
  return typeof cwd === "string" && cwd.trim() !== "" ? cwd : undefined;
}

function Block({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1">
      <div className="text-xs font-medium text-muted-foreground">{label}</div>
      <pre className="max-h-80 overflow-y-auto rounded-md bg-muted p-2 font-mono text-xs break-all whitespace-pre-wrap">
        {children}
      </pre>
    </div>
  );
}

export const PendingApprovalCard = observer(function PendingApprovalCard({
  item,
  sessionId = "",
  toolStatus,
  onApproveTool,
  onInstallTool,
  approvingToolId,
  installingModelId,
  declined,
  expanded,
  onToggle,
  className,
}: PendingApprovalCardProps) {
  const [ownExpanded, setOwnExpanded] = useState(false);
  const open = expanded ?? ownExpanded;
  const toggle = onToggle ?? (() => setOwnExpanded((v) => !v));

  const toolUseId = textOf(item.toolUseId);
  const name = textOf(item.name);
  const input = item.input ?? {};
  // Every text about what runs is made from the input Approve hands on; the
  // description stored with it is never shown.
  const storagePath = useStorageIfProvided()?.storagePathForBackend ?? null;
  const texts = useShownTexts({ name, input }, { storagePath, sessionId });
  const command = texts === null ? "…" : (texts.line ?? "This action could not be shown, so it cannot be approved.");
  const explanation = texts?.explanation ?? "";
  const serverSummary = serverSummaryOf(input);

  const status = toolStatus?.toolStatus;
  const modelId = toolStatus?.modelId ?? "";
  const available = status !== undefined && (status.installed || modelsStore.isCatalogToolAvailable(modelId));
  const firstQuant = status?.quants?.[0];
  const installable = status !== undefined && !available && firstQuant !== undefined;
  const catalogEntry = installable ? modelsStore.catalog.find((e) => e.modelId === modelId) : undefined;
  const installingThis = modelId !== "" && installingModelId === modelId;

  const summary = explanation.trim() === "" ? "" : toActivitySummary(explanation);
  const shownCall = texts?.call ?? null;
  const running = item.status === "running" || (toolUseId !== "" && approvingToolId === toolUseId);
  const ended = running ? undefined : (ENDED[textOf(item.status)] ?? (declined ? ENDED.declined : undefined));
  const installHint = status !== undefined && !available ? (status.installHint ?? "").trim() : "";
  const printed = ended ? printedOf(item) : null;

  let body: ReactNode;
  if (name === "python_exec") {
    const cwd = pythonCwdOf(input);
    body = (
      <>
        <Block label="Python">{withVisibleMarks(pythonCodeOf(input) ?? "(no code)")}</Block>
        {cwd !== undefined && <Block label="Working directory">{cwd}</Block>}
        <Block label="Summary">{command}</Block>
      </>
    );
  } else if (name === "build_workflows") {
    const workflows = (input as { workflows?: unknown } | null)?.workflows;
    body = <Block label="Plan">{JSON.stringify(workflows ?? input, null, 2)}</Block>;
  } else {
    body = <Block label="Command">{withVisibleMarks(command)}</Block>;
  }

  return (
    <div
      className={cn("flex flex-col gap-2 rounded-lg border border-amber-500/40 bg-amber-500/5 p-3 text-sm", className)}
      data-tool-use-id={toolUseId}
    >
      <div className="text-xs font-semibold tracking-wide text-amber-700 uppercase dark:text-amber-400">
        Confirm before running
      </div>
      <button type="button" className="flex w-full items-start gap-2 text-left" aria-expanded={open} onClick={toggle}>
        <span className="max-h-24 min-w-0 flex-1 overflow-y-auto break-words">
          {serverSummary !== null ? (
            <>
              {/* The chat server's own words, never a stand-in for the line below. */}
              <span className="text-xs text-muted-foreground">Server's summary: </span>
              {toActivitySummary(serverSummary)}
            </>
          ) : summary !== "" ? (
            summary
          ) : (
            "Review the action below, then approve."
          )}
          {available && <span className="ml-1 text-muted-foreground">(Installed)</span>}
        </span>
        <span className="shrink-0 text-xs text-muted-foreground">{open ? "Hide" : "Show"}</span>
      </button>
      {installHint !== "" && <div className="text-xs text-muted-foreground">{installHint}</div>}
      {open && (
        <div className="flex flex-col gap-2" data-testid="pending-tool-body">
          {explanation.trim() !== "" && (
            <SafeMarkdown className="max-h-80 overflow-y-auto text-sm break-words">{explanation}</SafeMarkdown>
          )}
          {body}
        </div>
      )}
      {installable && onInstallTool && catalogEntry && (
        <InstallInfoBox entry={catalogEntry} quantId={firstQuant.quantId} />
      )}
      <div className="flex flex-wrap items-center gap-2">
        {/* What runs is always in sight, whole and with every character
            shown, whatever the summary says; a very long line scrolls in its
            box, so that Approve stays beside it. */}
        <code
          className="max-h-48 min-w-0 flex-1 overflow-y-auto rounded bg-muted px-2 py-1 font-mono text-xs break-all whitespace-pre-wrap"
          data-testid="pending-tool-command"
        >
          {withVisibleMarks(command)}
        </code>
        {installable && onInstallTool ? (
          <Button
            size="sm"
            disabled={installingThis}
            onClick={() =>
              onInstallTool(modelId, installCategoryOf(status), {
                quantId: firstQuant.quantId,
                downloadUrl: firstQuant.downloadUrl,
                fileName: firstQuant.fileName,
              })
            }
          >
            {installingThis ? "Installing…" : "Install"}
          </Button>
        ) : (
          <>
            {available && (
              <Badge variant="green" size="sm">
                Installed
              </Badge>
            )}
            <Button
              size="sm"
              disabled={running || ended !== undefined || !onApproveTool || shownCall === null}
              onClick={() => shownCall !== null && onApproveTool?.(toolUseId, shownCall)}
            >
              {running ? "Running…" : (ended?.button ?? "Approve")}
            </Button>
          </>
        )}
      </div>
      {texts?.steps !== undefined && (
        // What the workflow runs, as its file holds it now, in sight like the line above.
        <ol
          className="max-h-48 list-inside list-decimal overflow-y-auto rounded bg-muted px-2 py-1 font-mono text-xs break-all whitespace-pre-wrap"
          data-testid="pending-tool-steps"
        >
          {texts.steps.map((step, i) => (
            <li key={i}>{withVisibleMarks(step)}</li>
          ))}
        </ol>
      )}
      {ended && (
        <div className="text-xs text-muted-foreground" data-testid="pending-tool-ended">
          {ended.why}
        </div>
      )}
      {printed !== null && (
        // What the run printed until it ended stays in sight.
        <div className="flex flex-col gap-1" data-testid="pending-tool-output">
          <div className="text-xs font-medium text-muted-foreground">Output until then</div>
          {printed.stdout.length > 0 && <OutputLines lines={printed.stdout} />}
          {printed.stderr.length > 0 && (
            <OutputLines lines={printed.stderr} className="text-amber-700 dark:text-amber-400" />
          )}
        </div>
      )}
      {installingThis && <InstallProgressPanel modelId={modelId} />}
    </div>
  );
});
