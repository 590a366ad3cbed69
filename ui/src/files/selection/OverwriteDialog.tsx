// The in-page question before a save writes over a file changed on disk: overwrite it, read it
// again (dropping the edits), or neither. Escape and a click outside choose neither.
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
import { CHANGED_ON_DISK, overwritePrompt, type OverwritePrompt } from "./overwritePrompt";

export const OverwriteDialog = observer(function OverwriteDialog({
  prompt = overwritePrompt,
}: {
  prompt?: OverwritePrompt;
}) {
  const path = prompt.path;
  return (
    <AlertDialog open={path !== null} onOpenChange={(open) => !open && prompt.choose("cancel")}>
      <AlertDialogContent data-testid="overwrite-dialog">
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
