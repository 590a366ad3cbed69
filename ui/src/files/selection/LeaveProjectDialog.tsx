// The in-page question before a save follows a link out of the project folder: the file, or a
// folder on its way, is a link to a place outside it, which something other than the person may
// have put there. Only "Save outside the project" writes; cancelling leaves everything as it is.
import { observer } from "mobx-react-lite";
import { Button } from "@/components/ui/button";
import { baseName } from "../viewers/media";
import { LEAVES_PROJECT, leaveProjectPrompt, type LeaveProjectPrompt } from "./overwritePrompt";
import { SaveQuestionDialog } from "./SaveQuestionDialog";

export const LeaveProjectDialog = observer(function LeaveProjectDialog({
  prompt = leaveProjectPrompt,
}: {
  prompt?: LeaveProjectPrompt;
}) {
  const asked = prompt.asked;
  return (
    <SaveQuestionDialog
      open={asked !== null}
      onCancel={prompt.cancel}
      testId="leave-project-dialog"
      title={LEAVES_PROJECT}
      description={
        asked !== null && (
          <>
            <strong>{baseName(asked.path)}</strong> is reached through a link that leads out of the project folder, to{" "}
            <strong className="break-all">{asked.target}</strong>. Save your edits there?
          </>
        )
      }
    >
      <Button variant="destructive" onClick={() => prompt.choose(true)}>
        Save outside the project
      </Button>
    </SaveQuestionDialog>
  );
});
