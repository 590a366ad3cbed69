// The Workflows tab under the preview: pick a saved workflow and open its run panel
// beside the tabs.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { observer } from "mobx-react-lite";
import { ChevronsUpDown, Workflow } from "lucide-react";
import { ErrorBox } from "@/components/ErrorBox";
import { Button } from "@/components/ui/button";
import { Command, CommandEmpty, CommandInput, CommandItem, CommandList } from "@/components/ui/command";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";
import { errorText } from "@/lib/format";
import { toast } from "@/window/toast/use-toast";
import { workflowRunner } from "./runner";
import {
  displayLabel,
  pickerOrder,
  searchText,
  splitWorkflowKey,
  stepCountText,
  workflowAgeText,
  workflowKey,
} from "./workflowList";
import { WorkflowRunPanel } from "./WorkflowRunPanel";
import { workflowsStore } from "./WorkflowsStore";

const NO_WORKFLOWS =
  "No workflows yet. Ask the assistant in a chat to build one: it is saved with that chat and shows here.";

export interface WorkflowsTabState {
  selectedKey: string | null;
  select: (key: string) => void;
  pickerOpen: boolean;
  setPickerOpen: (open: boolean) => void;
  runPanelOpen: boolean;
  setRunPanelOpen: (open: boolean) => void;
  deleteSelected: () => Promise<void>;
}

const hasSteps = (key: string | null) => {
  const ids = splitWorkflowKey(key);
  return ids !== null && (workflowsStore.getWorkflow(ids.sessionId, ids.workflowId)?.steps?.length ?? 0) > 0;
};

/** The tab's selection and run-panel state, kept by the panel that shows both. */
export function useWorkflowsTabState(storagePath: string | null): WorkflowsTabState {
  const [selectedKey, setSelectedKey] = useState<string | null>(null);
  const [pickerOpen, setPickerOpen] = useState(false);
  const [runPanelOpen, setRunPanelOpen] = useState(false);
  const openAfterLoad = useRef(false);
  const current = useRef<string | null>(null);
  current.current = selectedKey;

  useEffect(() => {
    if (selectedKey === null || storagePath === null) return;
    const ids = splitWorkflowKey(selectedKey);
    if (ids === null) return;
    let stale = false;
    void workflowsStore.loadWorkflow(storagePath, ids.sessionId, ids.workflowId).then(() => {
      if (stale || current.current !== selectedKey) return;
      if (openAfterLoad.current && hasSteps(selectedKey)) setRunPanelOpen(true);
      openAfterLoad.current = false;
    });
    return () => {
      stale = true;
    };
  }, [selectedKey, storagePath]);

  const select = useCallback((key: string) => {
    setSelectedKey(key);
    openAfterLoad.current = true;
    setPickerOpen(false);
  }, []);

  const deleteSelected = useCallback(async () => {
    try {
      if (storagePath === null) throw new Error("Storage path not set");
      const ids = splitWorkflowKey(selectedKey);
      if (ids === null) throw new Error("Invalid workflow selection");
      await workflowsStore.deleteWorkflow(storagePath, ids.sessionId, ids.workflowId);
      setSelectedKey(null);
      setRunPanelOpen(false);
    } catch (e) {
      toast({ variant: "destructive", title: "Could not delete workflow", description: errorText(e) });
      throw e;
    }
  }, [storagePath, selectedKey]);

  return { selectedKey, select, pickerOpen, setPickerOpen, runPanelOpen, setRunPanelOpen, deleteSelected };
}

export const WorkflowsTab = observer(function WorkflowsTab({
  storagePath,
  state,
}: {
  storagePath: string | null;
  state: WorkflowsTabState;
}) {
  const store = workflowsStore;
  useEffect(() => {
    void store.loadList(storagePath);
  }, [store, storagePath]);

  const rows = useMemo(() => pickerOrder(store.list), [store.list]);
  const selected = rows.find((r) => workflowKey(r.session_id, r.workflow_id) === state.selectedKey);
  const buttonText = store.listLoading ? "Loading…" : selected ? displayLabel(selected) : "Select workflow…";
  const canOpen = hasSteps(state.selectedKey) && !state.runPanelOpen;

  return (
    <div className="flex flex-col gap-2" data-testid="workflows-tab">
      <div className="flex items-center gap-2">
        <Popover open={state.pickerOpen} onOpenChange={state.setPickerOpen}>
          <PopoverTrigger asChild>
            <Button
              variant="outline"
              role="combobox"
              aria-expanded={state.pickerOpen}
              disabled={store.listLoading}
              className="min-w-0 flex-1 justify-between font-normal"
              data-testid="workflow-picker"
            >
              <span className="truncate">{buttonText}</span>
              <ChevronsUpDown className="size-4 opacity-50" />
            </Button>
          </PopoverTrigger>
          <PopoverContent className="w-[var(--radix-popover-trigger-width)] min-w-[320px] p-0" align="start">
            <Command>
              <CommandInput placeholder="Search workflows…" />
              <CommandList>
                <CommandEmpty>{rows.length === 0 ? NO_WORKFLOWS : "No workflow found."}</CommandEmpty>
                {rows.map((row) => {
                  const key = workflowKey(row.session_id, row.workflow_id);
                  return (
                    <CommandItem
                      key={key}
                      value={`${searchText(row)} ${key}`}
                      onSelect={() => state.select(key)}
                      data-workflow-key={key}
                    >
                      <Workflow className="text-muted-foreground" />
                      <span className="min-w-0 flex-1 truncate">{displayLabel(row)}</span>
                      <span className="shrink-0 text-xs text-muted-foreground">{stepCountText(row.step_count)}</span>
                      <span className="shrink-0 text-xs text-muted-foreground">
                        {row.modified_at ? workflowAgeText(row.modified_at) : "—"}
                      </span>
                    </CommandItem>
                  );
                })}
              </CommandList>
            </Command>
          </PopoverContent>
        </Popover>
        {canOpen && (
          <Button variant="secondary" onClick={() => state.setRunPanelOpen(true)}>
            Open
          </Button>
        )}
      </div>
      {store.listError !== null && <ErrorBox>{store.listError}</ErrorBox>}
      {!store.listLoading && store.listError === null && rows.length === 0 && (
        <p className="text-sm text-muted-foreground" data-testid="workflows-none">
          {NO_WORKFLOWS}
        </p>
      )}
    </div>
  );
});

/** The run panel of the selected workflow, shown beside the tabs while it is open. */
export const WorkflowRunSidePanel = observer(function WorkflowRunSidePanel({
  storagePath,
  state,
  files,
  onOpenOutputFile,
  className,
}: {
  storagePath: string | null;
  state: WorkflowsTabState;
  files: string[];
  onOpenOutputFile?: (path: string) => void;
  className?: string;
}) {
  const ids = splitWorkflowKey(state.selectedKey);
  const doc = ids ? workflowsStore.getWorkflow(ids.sessionId, ids.workflowId) : undefined;
  const runAll = useMemo(
    () => workflowRunner(storagePath, (s, w) => workflowsStore.loadWorkflow(storagePath, s, w)),
    [storagePath],
  );
  if (!ids || !doc || (doc.steps?.length ?? 0) === 0) return null;
  return (
    <WorkflowRunPanel
      key={state.selectedKey}
      className={className}
      sessionId={ids.sessionId}
      workflowId={ids.workflowId}
      workflow={doc}
      selectedFiles={files}
      storagePath={storagePath}
      onRunAll={runAll}
      onOpenOutputFile={onOpenOutputFile}
      onClose={() => state.setRunPanelOpen(false)}
      onDelete={state.deleteSelected}
    />
  );
});

/** Whether the run panel shows: open, and the selection's document has steps. */
export function runPanelShown(state: WorkflowsTabState): boolean {
  return state.runPanelOpen && hasSteps(state.selectedKey);
}
