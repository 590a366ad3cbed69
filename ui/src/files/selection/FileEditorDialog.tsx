// The full-window editor of the selected file. Closing keeps the text and any unsaved changes.
import { observer } from "mobx-react-lite";
import { X } from "lucide-react";
import { Button } from "@/components/ui/button";
import type { FileModeStore } from "../FileModeStore";
import { baseName } from "../viewers/media";
import { FileViewer } from "../viewers/FileViewer";
import { editorDialogView, isReadOnly, READ_ONLY_MESSAGE, type TextLoadState } from "./editing";
import { KindIcon } from "./KindIcon";

export interface FileEditorDialogProps {
  store: FileModeStore;
  loads: TextLoadState;
  onSave: () => void;
}

export const FileEditorDialog = observer(function FileEditorDialog({ store, loads, onSave }: FileEditorDialogProps) {
  const path = store.selectedFile;
  if (!store.filePanelEditorMode || path === null) return null;
  const close = () => store.setFilePanelEditorMode(false);
  const view = editorDialogView(store, loads);
  const readOnly = isReadOnly(store, loads);
  return (
    <div className="fixed inset-0 z-30" data-testid="file-editor-dialog">
      <button type="button" aria-label="Close file editor" className="absolute inset-0 bg-black/60" onClick={close} />
      <div
        role="dialog"
        aria-modal="true"
        aria-label={baseName(path)}
        className="absolute inset-4 flex flex-col overflow-hidden rounded-lg border border-border bg-background shadow-xl"
      >
        <div className="flex shrink-0 items-center gap-2 border-b border-border px-4 py-2">
          <KindIcon path={path} className="size-5" />
          <h2 className="min-w-0 flex-1 truncate text-sm font-medium" title={path}>
            {baseName(path)}
          </h2>
          {readOnly && (
            <span
              className="shrink-0 rounded border border-border px-2 py-0.5 text-xs text-muted-foreground"
              title={READ_ONLY_MESSAGE}
              data-testid="read-only-badge"
            >
              Read-only
            </span>
          )}
          {store.hasUnsavedChanges && !readOnly && (
            <Button size="sm" onClick={onSave}>
              Save
            </Button>
          )}
          <Button variant="ghost" size="icon" title="Close" aria-label="Close" onClick={close}>
            <X />
          </Button>
        </div>
        <div className="min-h-0 flex-1">
          <FileViewer
            selectedFile={path}
            fileContent={store.fileContent}
            viewerMode={view.mode}
            message={view.message}
            onContentChange={store.setFileContent}
            onSave={onSave}
            readOnly={readOnly}
            syncKey={`${path}\n${loads.generation}`}
            hideHeader
          />
        </div>
      </div>
    </div>
  );
});
