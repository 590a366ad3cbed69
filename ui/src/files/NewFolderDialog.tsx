// Asks for the name of a new folder.
import { useEffect, useRef, useState } from "react";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { useReturnFocus } from "./selection/dialogFocus";

export interface NewFolderDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onConfirm: (name: string) => Promise<void>;
  defaultName: string;
  /** Where the focus goes on closing when what opened the dialog is gone (a menu's item). */
  focusAfterClose?: () => HTMLElement | null;
}

export function NewFolderDialog({ open, onOpenChange, onConfirm, defaultName, focusAfterClose }: NewFolderDialogProps) {
  const [name, setName] = useState(defaultName);
  const returnFocus = useReturnFocus(open, focusAfterClose);
  const [busy, setBusy] = useState(false);
  const field = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (open) setName(defaultName);
  }, [open, defaultName]);

  const create = async () => {
    // The field's own value: keys typed just before Enter may not have been rendered yet.
    const trimmed = (field.current?.value ?? name).trim();
    if (trimmed === "" || busy) return;
    setBusy(true);
    try {
      await onConfirm(trimmed);
      onOpenChange(false);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog open={open} onOpenChange={(next) => !busy && onOpenChange(next)}>
      <DialogContent
        data-testid="new-folder-dialog"
        onOpenAutoFocus={(e) => {
          e.preventDefault();
          field.current?.focus();
          field.current?.select();
        }}
        onCloseAutoFocus={returnFocus}
      >
        <div className="grid gap-1">
          <DialogTitle>New folder</DialogTitle>
          <DialogDescription>Enter a name for the new folder.</DialogDescription>
        </div>
        <div className="grid gap-2">
          <Label htmlFor="new-folder-name">Folder name</Label>
          <Input
            id="new-folder-name"
            ref={field}
            value={name}
            placeholder="New folder"
            disabled={busy}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                void create();
              }
            }}
          />
        </div>
        <div className="flex justify-end gap-2">
          <Button variant="outline" disabled={busy} onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button disabled={busy || name.trim() === ""} onClick={() => void create()}>
            Create
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}
