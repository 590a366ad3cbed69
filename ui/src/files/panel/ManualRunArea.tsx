// The Manual tab's body: choose a tool for the selected files, open its action panel, and
// see the latest run's progress, failure, log and result.
import { observer } from "mobx-react-lite";
import { Link } from "react-router";
import { Cpu, Play } from "lucide-react";
import { ErrorBox } from "@/components/ErrorBox";
import { Button } from "@/components/ui/button";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { modelsStore, type ModelRun, RunOutcomeView } from "@/models";

export interface ManualRunAreaProps {
  filePathsForModelFilter: string[];
  selectedModelId: string | null;
  onSelectModel: (id: string | null) => void;
  hasDetailPanel: boolean;
  detailPanelOpen: boolean;
  onOpenDetailPanel: () => void;
  running: boolean;
  progressText: string;
  error: string | null;
  onErrorChange: (error: string | null) => void;
  /** The latest run of the file, shown with its failure, log and result. */
  latestRun: ModelRun | undefined;
}

export const ManualRunArea = observer(function ManualRunArea({
  filePathsForModelFilter,
  selectedModelId,
  onSelectModel,
  hasDetailPanel,
  detailPanelOpen,
  onOpenDetailPanel,
  running,
  progressText,
  error,
  onErrorChange,
  latestRun,
}: ManualRunAreaProps) {
  const models = modelsStore.getModelsForFiles(filePathsForModelFilter);
  return (
    <div className="flex flex-col gap-3" data-testid="manual-run-area">
      <div className="flex items-center gap-2">
        <Select
          value={selectedModelId ?? ""}
          disabled={running}
          onValueChange={(value) => {
            onSelectModel(value === "" ? null : value);
            onErrorChange(null);
          }}
        >
          <SelectTrigger className="min-w-0 flex-1" aria-label="Tool">
            <SelectValue placeholder="Select tool..." />
          </SelectTrigger>
          <SelectContent>
            {models.length === 0 && (
              <p className="px-2 py-1.5 text-sm text-muted-foreground" data-testid="manual-no-tool">
                No installed tool takes this file type. Find one on the{" "}
                <Link to="/models-mode" className="underline">
                  Models screen
                </Link>
                .
              </p>
            )}
            {models.map((m) => (
              <SelectItem key={m.modelId} value={m.modelId}>
                <span className="flex w-full items-center gap-2">
                  <Cpu className="size-4 shrink-0 text-muted-foreground" />
                  <span className="truncate">{m.modelName ?? m.modelId}</span>
                  {m.subTitle && <span className="ml-auto pl-4 text-xs text-muted-foreground">{m.subTitle}</span>}
                </span>
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
        {selectedModelId !== null && hasDetailPanel && !detailPanelOpen && (
          <Button disabled={running} onClick={onOpenDetailPanel}>
            <Play />
            Run
          </Button>
        )}
      </div>
      {running && progressText !== "" && <p className="text-sm text-muted-foreground">{progressText}</p>}
      {error !== null && error !== "" && <ErrorBox>{error}</ErrorBox>}
      <RunOutcomeView run={latestRun} />
    </div>
  );
});
