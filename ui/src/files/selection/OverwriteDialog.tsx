// The in-page question before a save writes over a file changed on disk: overwrite it, read it
// again (dropping the edits), or neither. Escape and a click outside choose neither. Closing
// gives the focus back to what asked (the editor), or to the editor's text when that was replaced.
import { observer } from "mobx-react-lite";
import {
  AlertDialog,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogTitle,
} from "@/components/ui/alert-dialog";
import { Button } from "@/components/ui/button";
import { baseName } from "../viewers/media";
import { editorSurface, useReturnFocus } from "./dialogFocus";
import { CHANGED_ON_DISK, overwritePrompt, type OverwritePrompt } from "./overwritePrompt";

function editorText(): HTMLElement | null {
  const editor = document.querySelector<HTMLElement>("[data-file-editor]");
  return editor && (editorSurface(editor) ?? editor);
}

export const OverwriteDialog = observer(function OverwriteDialog({
  prompt = overwritePrompt,
}: {
  prompt?: OverwritePrompt;
}) {
  const path = prompt.path;
  const returnFocus = useReturnFocus(path !== null, editorText);
  return (
    <AlertDialog open={path !== null} onOpenChange={(open) => !open && prompt.choose("cancel")}>
      <AlertDialogContent data-testid="overwrite-dialog" onCloseAutoFocus={returnFocus}>
        <AlertDialogTitle>{CHANGED_ON_DISK}</AlertDialogTitle>
        <AlertDialogDescription>
          {path !== null && (
            <>
              <strong>{baseName(path)}</strong> was changed by something else. Overwrite it with your edits, or reload
              it and drop your edits?
            </>
          )}
        </AlertDialogDescription>
        <div className="flex justify-end gap-2">
          <AlertDialogCancel>Cancel</AlertDialogCancel>
          <Button variant="outline" onClick={() => prompt.choose("reload")}>
            Reload
          </Button>
          <Button variant="destructive" onClick={() => prompt.choose("overwrite")}>
            Overwrite
          </Button>
        </div>
      </AlertDialogContent>
    </AlertDialog>
  );
});
