// Pick one of a tool's actions, set its parameters and output path, and run it.
import { useEffect, useMemo, useRef, useState } from "react";
import { Loader2, X } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { cn } from "@/lib/utils";
import { ActionParameterField, type ActionValue } from "./ActionParameterField";
import { buildActionArgs, defaultOutputPath, uniqueOutputPath } from "./actionArgs";
import type { ModelAction } from "./ModelActionsStore";

export type ActionValues = Record<string, unknown>;

export type RunCallback = (modelId: string, files: string[], args: string[]) => void | Promise<void>;

/** The values for a newly chosen action: what is set under its keys, else their defaults. */
export function valuesForAction(action: ModelAction | undefined, current: ActionValues): ActionValues {
  const next: ActionValues = {};
  for (const p of action?.parameters ?? []) {
    if (current[p.key] !== undefined) next[p.key] = current[p.key];
    else if (p.default !== undefined) next[p.key] = p.default;
  }
  return next;
}

export function ActionRunPanel({
  modelId,
  files,
  actions,
  onRun,
  running = false,
  onClose,
  className,
}: {
  modelId: string;
  files: string[];
  actions: ModelAction[];
  onRun?: RunCallback;
  running?: boolean;
  onClose?: () => void;
  className?: string;
}) {
  const primary = files[0] ?? "";
  const [chosenId, setChosenId] = useState<string | null>(actions[0]?.id ?? null);
  const action = actions.find((a) => a.id === chosenId) ?? actions[0];
  const [values, setValues] = useState<ActionValues>(() => valuesForAction(action, {}));

  // A new action keeps the values of the keys it shares with the old one.
  const lastAction = useRef(action);
  useEffect(() => {
    if (lastAction.current === action) return;
    lastAction.current = action;
    setValues((v) => valuesForAction(action, v));
  }, [action]);

  // The default lies beside the first file; a path the user typed stands until the default
  // changes (another file, action or output format). Worked out while drawing, so the field
  // never shows a stale or empty path for a frame.
  const defaultPath = action && primary !== "" ? defaultOutputPath(primary, action, values) : "";
  const [typed, setTyped] = useState<{ over: string; path: string } | null>(null);
  const outputPath = typed !== null && typed.over === defaultPath ? typed.path : defaultPath;

  const parameters = useMemo(() => action?.parameters ?? [], [action]);

  if (actions.length === 0) {
    return <p className={cn("text-sm text-muted-foreground", className)}>No actions configured for this tool.</p>;
  }

  const run = async () => {
    if (!action || files.length === 0 || !onRun || outputPath.trim() === "") return;
    const path = await uniqueOutputPath(outputPath.trim());
    await onRun(modelId, files, buildActionArgs(action, values, files, path));
  };

  return (
    <div className={cn("flex min-h-0 flex-col rounded-lg border", className)} data-testid="action-run-panel">
      <div className="flex items-start gap-2 border-b px-3 py-2">
        <div className="min-w-0 flex-1">
          <div className="text-sm font-semibold">Run tool</div>
          <div className="truncate text-xs text-muted-foreground">Configure parameters and run {modelId}</div>
        </div>
        {onClose && (
          <Button variant="ghost" size="icon" className="size-6" title="Close" aria-label="Close" onClick={onClose}>
            <X className="size-3.5" />
          </Button>
        )}
      </div>
      <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto px-3 py-3">
        <div className="flex flex-col gap-1">
          <Label>Action</Label>
          <Select value={action?.id} onValueChange={setChosenId}>
            <SelectTrigger className="w-full" aria-label="Action">
              <SelectValue />
            </SelectTrigger>
            <SelectContent>
              {actions.map((a) => (
                <SelectItem key={a.id} value={a.id}>
                  {a.title ?? a.id}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
          {action?.description && <p className="text-xs text-muted-foreground">{action.description}</p>}
        </div>
        <div className="flex flex-col gap-1">
          <Label htmlFor="action-output-path">Output path</Label>
          <Input
            id="action-output-path"
            className="font-mono text-xs"
            placeholder="Output file path"
            value={outputPath}
            onChange={(e) => setTyped({ over: defaultPath, path: e.target.value })}
          />
          <p className="text-xs text-muted-foreground">Editable default. If file exists, (1), (2)… will be appended.</p>
        </div>
        {parameters.map((p) => (
          <ActionParameterField
            key={p.key}
            parameter={p}
            value={values[p.key]}
            onChange={(v: ActionValue) =>
              setValues((old) => {
                const next = { ...old };
                if (v === undefined) delete next[p.key];
                else next[p.key] = v;
                return next;
              })
            }
          />
        ))}
      </div>
      <div className="border-t px-3 py-2">
        <Button className="w-full" disabled={running} onClick={() => void run()}>
          {running && <Loader2 className="size-4 animate-spin" />}
          Run
        </Button>
      </div>
    </div>
  );
}
