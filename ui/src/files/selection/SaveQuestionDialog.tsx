// The frame of the in-page questions a save waits on: a title, what is at stake, Cancel and the
// question's own buttons. Escape and a click outside cancel. Closing gives the focus back to
// what asked (the editor), or to the editor's text when that was replaced.
import type { ReactNode } from "react";
import {
  AlertDialog,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogTitle,
} from "@/components/ui/alert-dialog";
import { editorText, useReturnFocus } from "./dialogFocus";

export function SaveQuestionDialog({
  open,
  onCancel,
  testId,
  title,
  description,
  children,
}: {
  open: boolean;
  onCancel: () => void;
  testId: string;
  title: string;
  description: ReactNode;
  /** The buttons after Cancel. */
  children: ReactNode;
}) {
  const returnFocus = useReturnFocus(open, editorText);
  return (
    <AlertDialog open={open} onOpenChange={(next) => !next && onCancel()}>
      <AlertDialogContent data-testid={testId} onCloseAutoFocus={returnFocus}>
        <AlertDialogTitle>{title}</AlertDialogTitle>
        <AlertDialogDescription>{description}</AlertDialogDescription>
        <div className="flex justify-end gap-2">
          <AlertDialogCancel>Cancel</AlertDialogCancel>
          {children}
        </div>
      </AlertDialogContent>
    </AlertDialog>
  );
}
