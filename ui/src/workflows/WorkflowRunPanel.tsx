// Runs a saved workflow on the files selected in the tree: its parameters and output
// paths, the steps with what each one runs and how far the run got, the outcome, and
// deleting the workflow.
import { useEffect, useMemo, useState } from "react";
import { observer } from "mobx-react-lite";
import { Circle, EllipsisVertical, Loader2, X } from "lucide-react";
import { chipExtension, chipName } from "@/lib/fileName";
import { defaultPlaceholder } from "@/lib/format";
import { FileTypeIcon } from "@/components/FileTypeIcon";
import {
  AlertDialog,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "@/components/ui/alert-dialog";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { Collapsible, CollapsibleContent, CollapsibleTrigger } from "@/components/ui/collapsible";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { cn } from "@/lib/utils";
import type { WorkflowDocumentOut, WorkflowStepOut } from "@/platform/types";
import type { RunAll } from "./runner";
import {
  collectParameters,
  defaultParameterValues,
  numberFieldValue,
  shownParameterValue,
  paramField,
  parameterSpecs,
  resultView,
  runStepLabel,
  type ParamSpecs,
  type ParamValues,
  type StepStatus,
} from "./runPanelLogic";
import { stepRunText } from "@/lib/workflowSteps";
import { stepCountText, workflowKey } from "./workflowList";
import { workflowRunsStore } from "./WorkflowRunsStore";

export interface WorkflowRunPanelProps {
  sessionId: string;
  workflowId: string;
  workflow: WorkflowDocumentOut;
  selectedFiles: string[];
  onRunAll: RunAll;
  storagePath: string | null;
  running?: boolean;
  onOpenOutputFile?: (path: string) => void;
  onClose?: () => void;
  onDelete?: () => Promise<void>;
  className?: string;
}

function PathChip({ path, onOpen }: { path: string; onOpen?: (path: string) => void }) {
  const name = chipName(path);
  const body = (
    <>
      <FileTypeIcon extension={chipExtension(name)} />
      <span className="truncate">{name}</span>
    </>
  );
  const cls = "inline-flex max-w-full items-center gap-1 rounded-md border bg-background px-1.5 py-0.5 text-xs";
  if (onOpen) {
    return (
      <button
        type="button"
        title={path}
        data-output-path={path}
        className={cn(cls, "hover:bg-accent")}
        onClick={() => onOpen(path)}
      >
        {body}
      </button>
    );
  }
  return (
    <span title={path} data-path={path} className={cls}>
      {body}
    </span>
  );
}

function ParamInput({
  name,
  spec,
  value,
  onChange,
}: {
  name: string;
  spec: unknown;
  value: unknown;
  onChange: (name: string, value: unknown) => void;
}) {
  const field = paramField(name, spec);
  const id = `wf-param-${name}`;
  const shown = value !== undefined ? value : field.default;
  let control;
  if (field.type === "boolean") {
    control = (
      <div className="flex items-center gap-2">
        <Checkbox id={id} checked={shown === true} onCheckedChange={(c) => onChange(name, c === true)} />
        <Label htmlFor={id}>{field.label}</Label>
      </div>
    );
  } else {
    const number = field.type === "number" || field.type === "integer";
    control = (
      <>
        <Label htmlFor={id}>{field.label}</Label>
        <Input
          id={id}
          type={number ? "number" : "text"}
          className="font-mono text-xs"
          value={shownParameterValue(value, field)}
          placeholder={number ? defaultPlaceholder(field.default) : undefined}
          onChange={(e) => onChange(name, number ? numberFieldValue(e.target.value) : e.target.value)}
        />
      </>
    );
  }
  return (
    <div className="flex flex-col gap-1">
      {control}
      {field.description !== null && <p className="text-xs text-muted-foreground">{field.description}</p>}
    </div>
  );
}

function ParamSection({
  specs,
  values,
  onChange,
}: {
  specs: ParamSpecs;
  values: ParamValues;
  onChange: (name: string, value: unknown) => void;
}) {
  return (
    <>
      {[...specs].map(([name, spec]) => (
        <ParamInput key={name} name={name} spec={spec} value={values[name]} onChange={onChange} />
      ))}
    </>
  );
}

function StepMark({ status }: { status: StepStatus }) {
  if (status === "running") return <Loader2 aria-label="Running" className="mt-0.5 size-3.5 shrink-0 animate-spin" />;
  if (status === "failed") {
    return <Circle aria-label="Failed" className="mt-0.5 size-3.5 shrink-0 fill-current text-destructive" />;
  }
  if (status === "done") {
    return (
      <Circle aria-label="Done" className="mt-0.5 size-3.5 shrink-0 fill-muted-foreground text-muted-foreground" />
    );
  }
  return <Circle aria-hidden className="mt-0.5 size-3.5 shrink-0 text-muted-foreground" />;
}

/** What a step runs, on one line until the user asks for all of it. */
function StepRunText({ text }: { text: string }) {
  const [open, setOpen] = useState(false);
  return (
    <button
      type="button"
      aria-expanded={open}
      title={open ? "Show less" : "Show the whole text"}
      onClick={() => setOpen((v) => !v)}
      className={cn(
        "w-full rounded bg-muted px-1.5 py-0.5 text-left font-mono text-[11px] text-muted-foreground hover:bg-accent",
        open ? "break-words whitespace-pre-wrap" : "truncate whitespace-nowrap",
      )}
      data-testid="workflow-step-run"
    >
      {text}
    </button>
  );
}

function StepRow({ step, index, status }: { step: WorkflowStepOut; index: number; status: StepStatus }) {
  const run = stepRunText(step);
  return (
    <li className="flex flex-col gap-1" data-step-status={status} data-testid="workflow-step">
      <div className="flex items-start gap-2 text-sm">
        <StepMark status={status} />
        <span
          className={cn(
            "min-w-0 break-words",
            status === "failed" && "text-destructive",
            status === "done" && "text-muted-foreground line-through",
          )}
        >
          {index + 1}. {runStepLabel(step.summary)}
        </span>
      </div>
      {run !== null && (
        <div className="min-w-0 pl-5">
          <StepRunText text={run} />
        </div>
      )}
    </li>
  );
}

function ResultBox({
  outcome,
  raw,
  onOpenOutputFile,
}: {
  outcome: "success" | "failure";
  raw: string;
  onOpenOutputFile?: (path: string) => void;
}) {
  const view = useMemo(() => resultView(outcome, raw), [outcome, raw]);
  const success = view.outcome === "success";
  return (
    <div className="flex flex-col gap-2" data-testid="workflow-result">
      <div
        className={cn(
          "flex flex-col gap-1.5 rounded-md border px-3 py-2 text-sm",
          success ? "border-green-600/40 bg-green-500/10" : "border-destructive/40 bg-destructive/10",
        )}
      >
        <div className={cn("font-semibold", success ? "text-green-700 dark:text-green-400" : "text-destructive")}>
          {success ? "Succeeded" : "Failed"}
        </div>
        {success && view.paths.length > 0 && (
          <>
            <div className="text-xs text-muted-foreground">Output</div>
            <div className="flex flex-wrap gap-1">
              {view.paths.map((p) => (
                <PathChip key={p} path={p} onOpen={onOpenOutputFile} />
              ))}
            </div>
          </>
        )}
        {success && view.paths.length === 0 && <div className="text-xs">No output paths were reported.</div>}
        {!success && <div className="text-xs break-words whitespace-pre-wrap">{view.message}</div>}
      </div>
      <Collapsible>
        <CollapsibleTrigger className="text-xs font-medium text-muted-foreground hover:text-foreground">
          Detailed result
        </CollapsibleTrigger>
        <CollapsibleContent className="pt-1">
          <div className="text-xs font-semibold">Raw</div>
          <pre className="max-h-80 overflow-auto rounded bg-muted px-2 py-1 font-mono text-[11px] break-words whitespace-pre-wrap">
            {view.rawText}
          </pre>
        </CollapsibleContent>
      </Collapsible>
    </div>
  );
}

export const WorkflowRunPanel = observer(function WorkflowRunPanel({
  sessionId,
  workflowId,
  workflow,
  selectedFiles,
  onRunAll,
  storagePath,
  running = false,
  onOpenOutputFile,
  onClose,
  onDelete,
  className,
}: WorkflowRunPanelProps) {
  const steps = useMemo(() => workflow.steps ?? [], [workflow]);
  const { inputSpecs, outputSpecs } = useMemo(() => parameterSpecs(workflow), [workflow]);
  const specsKey = JSON.stringify([[...inputSpecs], [...outputSpecs]]);
  const [values, setValues] = useState<ParamValues>({});
  const [deleteOpen, setDeleteOpen] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const key = workflowKey(sessionId, workflowId);

  useEffect(() => {
    setValues(inputSpecs.size === 0 && outputSpecs.size === 0 ? {} : defaultParameterValues(inputSpecs, outputSpecs));
    // The specs are compared by content: a reloaded document with the same schemas keeps the values.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sessionId, workflowId, specsKey]);

  // Once per workflow shown: a document read anew (after a run found it changed) keeps
  // the outcome that says why its steps were redrawn.
  useEffect(() => {
    workflowRunsStore.resetIfIdle(key, steps.length);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  const run = workflowRunsStore.state(key, steps.length);
  const busy = running || run.running;

  const setValue = (name: string, value: unknown) =>
    setValues((old) => {
      const next = { ...old };
      if (value === undefined) delete next[name];
      else next[name] = value;
      return next;
    });

  const start = () => {
    if (busy || storagePath === null) return;
    const params = collectParameters(values, inputSpecs, outputSpecs);
    const files = [...selectedFiles];
    // The document drawn is the one that runs: the core refuses it when the file changed since.
    const shown = { steps, digest: workflow.digest };
    void workflowRunsStore.run(key, steps.length, (onProgress) =>
      onRunAll(sessionId, workflowId, shown, files, params, onProgress),
    );
  };

  const confirmDelete = async () => {
    if (!onDelete) return;
    setDeleting(true);
    try {
      await onDelete();
      setDeleteOpen(false);
    } catch {
      // The caller reports the failure; the dialog stays open.
    } finally {
      setDeleting(false);
    }
  };

  const label = (workflow.label ?? "").trim() || workflow.id || workflowId;
  const description = (workflow.description ?? "").trim();

  return (
    <div
      className={cn("flex min-h-0 flex-col rounded-lg border bg-background", className)}
      data-testid="workflow-run-panel"
    >
      <div className="flex items-start gap-2 border-b px-3 py-2">
        <div className="min-w-0 flex-1">
          <div className="text-sm font-semibold">Run workflow</div>
          <div className="truncate text-sm" data-testid="workflow-run-label">
            {label}
          </div>
          {description !== "" && <p className="line-clamp-2 text-xs text-muted-foreground">{description}</p>}
          {(workflow.tags ?? []).length > 0 && (
            <div className="mt-1 flex flex-wrap gap-1">
              {(workflow.tags ?? []).map((t) => (
                <Badge key={t} variant="muted">
                  {t}
                </Badge>
              ))}
            </div>
          )}
        </div>
        {onDelete && (
          <DropdownMenu>
            <DropdownMenuTrigger asChild>
              <Button
                variant="ghost"
                size="icon"
                className="size-6"
                title="Workflow actions"
                aria-label="Workflow actions"
              >
                <EllipsisVertical className="size-3.5" />
              </Button>
            </DropdownMenuTrigger>
            <DropdownMenuContent align="end">
              <DropdownMenuItem variant="destructive" onSelect={() => setDeleteOpen(true)}>
                Delete workflow
              </DropdownMenuItem>
            </DropdownMenuContent>
          </DropdownMenu>
        )}
        {onClose && (
          <Button variant="ghost" size="icon" className="size-6" title="Close" aria-label="Close" onClick={onClose}>
            <X className="size-3.5" />
          </Button>
        )}
      </div>

      <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-3 py-3">
        <section className="flex flex-col gap-2">
          <div className="text-xs font-semibold tracking-wide text-muted-foreground uppercase">Inputs</div>
          <div className="text-xs font-medium">Files</div>
          {selectedFiles.length > 0 ? (
            <div className="flex flex-wrap gap-1" data-testid="workflow-files">
              {selectedFiles.map((f) => (
                <PathChip key={f} path={f} />
              ))}
            </div>
          ) : (
            <p className="text-xs text-muted-foreground">
              No files selected in the file tree. Pick file(s) before running.
            </p>
          )}
        </section>

        {inputSpecs.size > 0 && (
          <section className="flex flex-col gap-2">
            <div className="text-xs font-semibold">Parameters</div>
            <ParamSection specs={inputSpecs} values={values} onChange={setValue} />
          </section>
        )}

        {outputSpecs.size > 0 && (
          <section className="flex flex-col gap-2">
            <div className="text-xs font-semibold">Output paths</div>
            <p className="text-xs text-muted-foreground">
              Defaults from the workflow; edit before Run. Values are merged into the run as named parameters (same as
              Inputs).
            </p>
            <ParamSection specs={outputSpecs} values={values} onChange={setValue} />
          </section>
        )}

        <Button
          className="w-full"
          title="Run all steps in order"
          disabled={busy || storagePath === null}
          onClick={start}
        >
          {busy && <Loader2 className="size-4 animate-spin" />}
          {busy ? "Running…" : "Run"}
        </Button>

        <section className="flex flex-col gap-2">
          <div className="text-xs font-semibold">Steps</div>
          <p className="text-xs text-muted-foreground">
            {stepCountText(steps.length)} run in order when you press Run.
          </p>
          <ol className="flex flex-col gap-2">
            {steps.map((step, i) => (
              <StepRow key={i} step={step} index={i} status={run.statuses[i] ?? "idle"} />
            ))}
          </ol>
        </section>

        {run.outcome !== null && run.raw !== null && (
          <ResultBox outcome={run.outcome} raw={run.raw} onOpenOutputFile={onOpenOutputFile} />
        )}
      </div>

      <AlertDialog open={deleteOpen} onOpenChange={(open) => !deleting && setDeleteOpen(open)}>
        <AlertDialogContent>
          <AlertDialogHeader>
            <AlertDialogTitle>Delete this workflow?</AlertDialogTitle>
            <AlertDialogDescription>
              This removes <strong>{label}</strong> from your saved workflows. This cannot be undone.
            </AlertDialogDescription>
          </AlertDialogHeader>
          <AlertDialogFooter>
            <AlertDialogCancel disabled={deleting}>Cancel</AlertDialogCancel>
            <Button variant="destructive" disabled={deleting} onClick={() => void confirmDelete()}>
              {deleting && <Loader2 className="size-4 animate-spin" />}
              Delete
            </Button>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </div>
  );
});
