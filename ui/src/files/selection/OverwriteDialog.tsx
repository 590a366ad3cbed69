// The in-page question before a save writes over a file changed on disk: overwrite it, read it
// again (dropping the edits), or neither.
import { observer } from "mobx-react-lite";
import { Button } from "@/components/ui/button";
import { baseName } from "../viewers/media";
import { CHANGED_ON_DISK, overwritePrompt, type OverwritePrompt } from "./overwritePrompt";
import { SaveQuestionDialog } from "./SaveQuestionDialog";

export const OverwriteDialog = observer(function OverwriteDialog({
  prompt = overwritePrompt,
}: {
  prompt?: OverwritePrompt;
}) {
  const path = prompt.asked;
  return (
    <SaveQuestionDialog
      open={path !== null}
      onCancel={prompt.cancel}
      testId="overwrite-dialog"
      title={CHANGED_ON_DISK}
      description={
        path !== null && (
          <>
            <strong>{baseName(path)}</strong> was changed by something else. Overwrite it with your edits, or reload it
            and drop your edits?
          </>
        )
      }
    >
      <Button variant="outline" onClick={() => prompt.choose("reload")}>
        Reload
      </Button>
      <Button variant="destructive" onClick={() => prompt.choose("overwrite")}>
        Overwrite
      </Button>
    </SaveQuestionDialog>
  );
});
