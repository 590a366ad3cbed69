// The latest run of a file or model: its failure, its log and its result.
import { useState } from "react";
import { observer } from "mobx-react-lite";
import { ChevronRight, CircleAlert, CircleCheck, X } from "lucide-react";
import { Button } from "@/components/ui/button";
import { cn } from "@/lib/utils";
import { modelRunsStore, type ModelRun } from "./ModelRunsStore";

function LogLines({ lines }: { lines: string[] }) {
  return (
    <pre
      className="max-h-48 overflow-auto rounded-md bg-muted p-2 font-mono text-xs whitespace-pre-wrap"
      data-testid="run-log-lines"
    >
      {lines.join("\n")}
    </pre>
  );
}

/** The last segment of a path split at "/" or "\". */
export function lastPathSegment(path: string): string {
  const parts = path.split(/[/\\]/);
  return parts[parts.length - 1] ?? path;
}

/** A text field of the result, or null when absent or empty. */
function text(v: unknown): string | null {
  return typeof v === "string" && v !== "" ? v : null;
}

export const RunOutcomeView = observer(function RunOutcomeView({
  run,
  showError = true,
  logOpen: initialLogOpen = false,
  className,
}: {
  run: ModelRun | undefined;
  showError?: boolean;
  logOpen?: boolean;
  className?: string;
}) {
  const [logOpen, setLogOpen] = useState(initialLogOpen);
  const [failedLogOpen, setFailedLogOpen] = useState(false);
  if (!run) return null;
  const steps = run.progress.length;
  const result = run.status === "done" ? (run.result ?? {}) : null;
  const r = (result ?? {}) as Record<string, unknown>;
  const script = text(r.script);
  const language = text(r.language);
  const words = typeof r.word_count === "number" ? r.word_count : null;
  const output = text(r.output_path);
  const status = text(r.status);
  const resultError = text(r.error);

  return (
    <div className={cn("flex w-full max-w-full flex-col gap-3", className)} data-testid="run-outcome">
      {showError && run.status === "error" && (
        <div className="rounded-md border border-destructive/40" data-testid="run-failed">
          <div className="flex items-center gap-2 bg-destructive/10 px-3 py-2 text-sm font-medium text-destructive">
            <CircleAlert className="size-4" />
            Run Failed
            <Button
              variant="ghost"
              size="icon"
              className="ml-auto size-6"
              title="Dismiss error"
              aria-label="Dismiss error"
              onClick={() => modelRunsStore.dismissRun(run.runId)}
            >
              <X className="size-3.5" />
            </Button>
          </div>
          <div className="flex flex-col gap-2 px-3 py-2 text-sm">
            <p className="break-words whitespace-pre-wrap">{run.error}</p>
            {steps > 0 && (
              <div>
                <button
                  type="button"
                  className="text-xs text-muted-foreground underline-offset-2 hover:underline"
                  onClick={() => setFailedLogOpen((v) => !v)}
                >
                  View log ({steps} steps)
                </button>
                {failedLogOpen && <LogLines lines={run.progress} />}
              </div>
            )}
          </div>
        </div>
      )}
      {steps > 0 && (
        <div className="rounded-md border">
          <button
            type="button"
            className="flex w-full items-center gap-1.5 px-3 py-2 text-left text-sm font-medium"
            onClick={() => setLogOpen((v) => !v)}
            aria-expanded={logOpen}
          >
            <ChevronRight className={cn("size-4 transition-transform", logOpen && "rotate-90")} />
            Run log ({steps} steps)
          </button>
          {logOpen && (
            <div className="px-3 pb-3">
              <LogLines lines={run.progress} />
            </div>
          )}
        </div>
      )}
      {result !== null && (
        <div className="flex flex-col gap-2 rounded-md border px-3 py-2 text-sm" data-testid="run-result">
          <div className="flex items-center gap-1.5 font-medium">
            <CircleCheck className="size-4 text-green-600" />
            Result
          </div>
          {script !== null && (
            <div>
              <div className="text-xs text-muted-foreground">Transcript</div>
              <pre className="max-h-48 overflow-auto font-sans whitespace-pre-wrap">{script}</pre>
            </div>
          )}
          {language !== null && (
            <div>
              <span className="text-muted-foreground">Language:</span> {language}
            </div>
          )}
          {words !== null && (
            <div>
              <span className="text-muted-foreground">Words:</span> {words}
            </div>
          )}
          {output !== null && (
            <div>
              <span className="text-muted-foreground">Output:</span>{" "}
              <span title={output} data-testid="run-output">
                {lastPathSegment(output)}
              </span>
            </div>
          )}
          {status !== null && status !== "success" && (
            <div className="text-destructive">
              Status: {status}
              {resultError !== null && ` — ${resultError}`}
            </div>
          )}
        </div>
      )}
    </div>
  );
});
