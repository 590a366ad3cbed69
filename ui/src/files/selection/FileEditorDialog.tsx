// The full-window editor of the selected file. It opens with the keyboard in the text, keeps the
// focus while open, and gives it back to what opened it; closing keeps the text and any unsaved
// changes, and Escape asks before it drops unsaved changes. Ctrl+S saves from anywhere in it.
import * as DialogPrimitive from "@radix-ui/react-dialog";
import { observer } from "mobx-react-lite";
import { X } from "lucide-react";
import { Button } from "@/components/ui/button";
import { handleSaveKey } from "../editors/saveKey";
import type { FileModeStore } from "../FileModeStore";
import { isTextFileName } from "../fileTypes";
import { baseName } from "../viewers/media";
import { FileViewer } from "../viewers/FileViewer";
import { focusEditorOnOpen, useReturnFocus } from "./dialogFocus";
import { askToDiscard, editorDialogView, isReadOnly, READ_ONLY_MESSAGE, type TextLoadState } from "./editing";
import { KindIcon } from "./KindIcon";

export interface FileEditorDialogProps {
  store: FileModeStore;
  loads: TextLoadState;
  onSave: () => void;
  /** Asked when Escape would drop unsaved changes; true drops them. */
  confirmDiscard?: () => Promise<boolean>;
  /** Where the focus goes on closing when what opened the dialog is gone. */
  focusAfterClose?: () => HTMLElement | null;
}

export const FileEditorDialog = observer(function FileEditorDialog({
  store,
  loads,
  onSave,
  confirmDiscard = askToDiscard,
  focusAfterClose,
}: FileEditorDialogProps) {
  const path = store.selectedFile;
  const open = store.filePanelEditorMode && path !== null;
  const returnFocus = useReturnFocus(open, focusAfterClose);
  const close = () => store.setFilePanelEditorMode(false);
  const escape = async () => {
    if (store.hasUnsavedChanges) {
      if (!(await confirmDiscard())) return;
      store.setFileContent(store.savedContent);
    }
    close();
  };
  if (!open) return null;
  const view = editorDialogView(store, loads);
  const readOnly = isReadOnly(store, loads);
  const editsText = view.mode === "editor" && isTextFileName(path);
  return (
    <DialogPrimitive.Root open onOpenChange={(next) => !next && close()}>
      <DialogPrimitive.Portal>
        <div className="fixed inset-0 z-30" data-testid="file-editor-dialog">
          <DialogPrimitive.Overlay asChild>
            <button
              type="button"
              aria-label="Close file editor"
              className="absolute inset-0 bg-black/60"
              onClick={close}
            />
          </DialogPrimitive.Overlay>
          <DialogPrimitive.Content
            aria-label={baseName(path)}
            aria-describedby={undefined}
            data-file-editor=""
            onOpenAutoFocus={focusEditorOnOpen}
            onCloseAutoFocus={returnFocus}
            // The editors save on their own keys; this takes the key wherever else the focus is
            // (the Raw and Split tabs, the buttons).
            onKeyDown={(e) => editsText && handleSaveKey(e, onSave)}
            onEscapeKeyDown={(e) => {
              e.preventDefault();
              void escape();
            }}
            className="absolute inset-4 flex flex-col overflow-hidden rounded-lg border border-border bg-background shadow-xl outline-none"
          >
            <div className="flex shrink-0 items-center gap-2 border-b border-border px-4 py-2">
              <KindIcon path={path} className="size-5" />
              <DialogPrimitive.Title className="min-w-0 flex-1 truncate text-sm font-medium" title={path}>
                {baseName(path)}
              </DialogPrimitive.Title>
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
          </DialogPrimitive.Content>
        </div>
      </DialogPrimitive.Portal>
    </DialogPrimitive.Root>
  );
});
