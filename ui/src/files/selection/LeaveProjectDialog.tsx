// The in-page question before a file action follows a link out of the project folder: the file,
// or a folder on its way, is a link to a place outside it, which something other than the person
// may have put there. Only the action's own button goes ahead; cancelling leaves everything as it is.
import { observer } from "mobx-react-lite";
import { Button } from "@/components/ui/button";
import { baseName } from "../viewers/media";
import { LEAVES_PROJECT, leaveProjectPrompt, type LeaveProjectPrompt, type LeavingAction } from "./overwritePrompt";
import { SaveQuestionDialog } from "./SaveQuestionDialog";

/** Each action's title, question and button. */
export const LEAVING_QUESTIONS: Record<LeavingAction, { title: string; question: string; button: string }> = {
  save: { title: LEAVES_PROJECT, question: "Save your edits there?", button: "Save outside the project" },
  trash: {
    title: "Move to trash outside the project?",
    question: "Move it to the trash there?",
    button: "Move to Trash outside the project",
  },
  rename: { title: "Rename outside the project?", question: "Rename it there?", button: "Rename outside the project" },
  create: { title: "Create outside the project?", question: "Create it there?", button: "Create outside the project" },
  open: { title: "Open outside the project?", question: "Open it there?", button: "Open outside the project" },
  reveal: { title: "Show outside the project?", question: "Show it there?", button: "Show outside the project" },
};

export const LeaveProjectDialog = observer(function LeaveProjectDialog({
  prompt = leaveProjectPrompt,
}: {
  prompt?: LeaveProjectPrompt;
}) {
  const asked = prompt.asked;
  const texts = LEAVING_QUESTIONS[asked?.action ?? "save"];
  return (
    <SaveQuestionDialog
      open={asked !== null}
      onCancel={prompt.cancel}
      testId="leave-project-dialog"
      title={texts.title}
      description={
        asked !== null && (
          <>
            <strong>{baseName(asked.path)}</strong> is reached through a link that leads out of the project folder, to{" "}
            <strong className="break-all">{asked.target}</strong>. {texts.question}
          </>
        )
      }
    >
      <Button variant="destructive" onClick={() => prompt.choose(true)}>
        {texts.button}
      </Button>
    </SaveQuestionDialog>
  );
});
