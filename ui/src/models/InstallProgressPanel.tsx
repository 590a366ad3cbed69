// The progress of one model's install: status, Cancel and the last output lines.
import { useState } from "react";
import { observer } from "mobx-react-lite";
import { Loader2 } from "lucide-react";
import { Button } from "@/components/ui/button";
import { errorText } from "@/lib/format";
import { installStatusText } from "./catalog";
import { installProgressStore } from "./InstallProgressStore";

export interface InstallProgressPanelProps {
  modelId: string;
  /** Where a failed cancel is reported; without it the text shows under the panel. */
  onCancelError?: (text: string) => void;
}

export const InstallProgressPanel = observer(function InstallProgressPanel({
  modelId,
  onCancelError,
}: InstallProgressPanelProps) {
  const [showLogs, setShowLogs] = useState(true);
  const [cancelError, setCancelError] = useState<string | null>(null);
  const progress = installProgressStore.getInstallProgress(modelId);
  if (!progress) return null;

  const cancel = () => {
    setCancelError(null);
    installProgressStore.cancelInstall(modelId).catch((e) => {
      const text = errorText(e);
      if (onCancelError) onCancelError(text);
      else setCancelError(text);
    });
  };

  const lines = progress.logs;
  return (
    <div className="flex flex-col gap-2" data-testid="install-progress">
      <div className="flex items-center gap-2 rounded-md border px-3 py-2 text-sm">
        <Loader2 className="size-4 shrink-0 animate-spin" />
        <span>
          <strong>Installing</strong> <span data-testid="install-status">{installStatusText(progress)}</span>
        </span>
        <Button
          variant="destructive"
          size="sm"
          className="ml-auto"
          disabled={progress.status === "cancelling"}
          onClick={cancel}
        >
          Cancel
        </Button>
      </div>
      {showLogs && lines.length > 0 && (
        <div className="rounded-md bg-muted p-2">
          <div className="mb-1 text-xs text-muted-foreground">CLI output (last {lines.length} lines)</div>
          <pre className="font-mono text-xs break-all whitespace-pre-wrap">{lines.join("\n")}</pre>
        </div>
      )}
      <button
        type="button"
        className="self-start text-xs text-muted-foreground underline-offset-2 hover:underline"
        onClick={() => setShowLogs((v) => !v)}
      >
        {showLogs ? "Hide install logs" : "Show install logs"}
      </button>
      {cancelError !== null && <p className="text-xs text-destructive">{cancelError}</p>}
    </div>
  );
});
