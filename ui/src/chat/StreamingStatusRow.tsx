// What the assistant is doing while a reply streams and no tool output is live.
import { memo } from "react";
import { Loader2 } from "lucide-react";
import { cn } from "@/lib/utils";
import { outputTail } from "./toolResult";

export interface StreamingStatusRowProps {
  /** Status sent by the chat server, e.g. "Executing cli_exec…". */
  streamingStatusLabel?: string | null;
  /** The reply text streamed so far. */
  streamingContent?: string | null;
  className?: string;
}

const TAIL_LINES = 5;

/** The row's label: the server's status, else "Writing…" once text arrives, else "Thinking…". */
export function streamingLabel(statusLabel: string | null | undefined, content: string | null | undefined): string {
  const status = (statusLabel ?? "").trim();
  if (status !== "") return status;
  return (content ?? "").trim() !== "" ? "Writing…" : "Thinking…";
}

export const StreamingStatusRow = memo(function StreamingStatusRow({
  streamingStatusLabel,
  streamingContent,
  className,
}: StreamingStatusRowProps) {
  const content = streamingContent ?? "";
  const executing = (streamingStatusLabel ?? "").trim().toLowerCase().startsWith("executing");
  return (
    <div className={cn("flex flex-col gap-1 text-sm text-muted-foreground", className)}>
      {executing ? (
        <div role="status" aria-label="Activity in progress" className="flex items-center gap-2">
          <Loader2 aria-hidden className="size-4 animate-spin" />
          <span>Activity</span>
        </div>
      ) : (
        <div className="animate-pulse">{streamingLabel(streamingStatusLabel, content)}</div>
      )}
      {content.trim() !== "" && (
        <div
          aria-live="polite"
          className="flex h-[7.5rem] flex-col justify-end overflow-hidden rounded border bg-muted/40 px-2 py-1"
        >
          <pre className="font-mono text-xs whitespace-pre-wrap break-words">
            {outputTail(content.trimEnd(), TAIL_LINES)}
          </pre>
        </div>
      )}
    </div>
  );
});
