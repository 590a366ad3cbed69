// The one-time setup of a runtime dependency that a model install or run asked
// for, installed inside the application.
import { useEffect, useReducer, useRef } from "react";
import { Loader2 } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import { errorText } from "@/lib/format";
import * as commands from "@/platform/commands";
import { onRuntimeDepInstallProgress } from "@/platform/events";
import { whileWorking } from "@/window/workInProgress";
import { runtimeDepDescription, runtimeDepLabel } from "./runtimeDeps";
import {
  canonicalDepId,
  initialSetupState,
  setupFooter,
  setupReducer,
  setupTitle,
  showsProgress,
} from "./runtimeDepSetup";

export interface RuntimeDepSetupDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  depId: string;
}

export function RuntimeDepSetupDialog({ open, onOpenChange, depId }: RuntimeDepSetupDialogProps) {
  const [state, dispatch] = useReducer(setupReducer, initialSetupState);
  // Ends the subscription of the install under way, if any.
  const stopListening = useRef<(() => void) | null>(null);
  const label = runtimeDepLabel(depId);

  useEffect(() => {
    if (!open) {
      stopListening.current?.();
      stopListening.current = null;
      dispatch({ type: "reset" });
    }
  }, [open]);
  useEffect(() => () => stopListening.current?.(), []);

  const setUp = async () => {
    dispatch({ type: "start" });
    const mine = canonicalDepId(depId);
    let unlisten: (() => void) | null = null;
    try {
      // Listen first, so no event of this install is missed.
      unlisten = await onRuntimeDepInstallProgress((payload) => {
        if (canonicalDepId(String(payload?.depId ?? "")) === mine) dispatch({ type: "event", payload });
      });
      stopListening.current = unlisten;
      await whileWorking(() => commands.modelsInstallRuntimeDepInApp(depId));
      dispatch({ type: "resolved" });
    } catch (e) {
      dispatch({ type: "rejected", text: errorText(e) });
    } finally {
      unlisten?.();
      if (stopListening.current === unlisten) stopListening.current = null;
    }
  };

  const requestClose = (next: boolean) => {
    if (!next && state.installing) return;
    onOpenChange(next);
  };

  const footer = setupFooter(state);
  return (
    <Dialog open={open} onOpenChange={requestClose}>
      <DialogContent
        data-testid="runtime-dep-dialog"
        onEscapeKeyDown={(e) => state.installing && e.preventDefault()}
        onInteractOutside={(e) => state.installing && e.preventDefault()}
      >
        <div className="flex flex-col gap-2">
          <DialogTitle>{setupTitle(state, label)}</DialogTitle>
          {!showsProgress(state) && <DialogDescription>{runtimeDepDescription(depId)}</DialogDescription>}
        </div>
        {showsProgress(state) && (
          <div className="flex flex-col gap-2 text-sm">
            <pre className="max-h-24 overflow-auto rounded-md bg-muted p-2 font-mono text-xs whitespace-pre-wrap">
              {state.lines.length > 0 ? state.lines.slice(-3).join("\n") : "Starting…"}
            </pre>
            {state.installing && (
              <p className="flex items-center gap-2 text-muted-foreground">
                <Loader2 className="size-4 animate-spin" />
                This may take 1–2 minutes…
              </p>
            )}
            {state.succeeded && (
              <p className="text-green-700 dark:text-green-400">
                {label} installed successfully. You can close this dialog and try again.
              </p>
            )}
            {state.error !== null && <p className="text-destructive">{state.error}</p>}
          </div>
        )}
        {!showsProgress(state) && state.error !== null && <p className="text-sm text-destructive">{state.error}</p>}
        <div className="flex justify-end gap-2">
          {footer === "close" ? (
            <Button onClick={() => requestClose(false)}>Close</Button>
          ) : (
            <>
              <Button variant="outline" disabled={state.installing} onClick={() => requestClose(false)}>
                Cancel
              </Button>
              <Button disabled={state.installing} onClick={() => void setUp()}>
                {state.installing ? (
                  <>
                    <Loader2 className="size-4 animate-spin" />
                    Installing…
                  </>
                ) : (
                  "Set up now"
                )}
              </Button>
            </>
          )}
        </div>
      </DialogContent>
    </Dialog>
  );
}
