// The settings screen: the window's project folder (its basis folder), typed or browsed to.
import { useEffect, useRef, useState } from "react";
import { FolderOpen } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { basisFolderRefusal, changeBasisFolder } from "@/files/fileOperations";
import { fileModeStore } from "@/files/FileModeStore";
import { fileSelectionStore } from "@/files/FileSelectionStore";
import { errorText } from "@/lib/format";
import { open as openDialog } from "@/platform/dialog";
import { chosenFolder } from "@/platform/folderChoice";
import { normalizeBasisFolder, useStorage } from "@/window/storage/StorageContext";

const SAVED_MARK_MS = 2000;

export function SettingsPage() {
  const { basisFolder, setBasisFolder } = useStorage();
  // The first frame already shows the window's folder; none chosen shows an empty field.
  const [folder, setFolder] = useState(basisFolder ?? "");
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  // Follows the basis folder, also when the tray changes it while shown.
  useEffect(() => {
    setFolder(basisFolder ?? "");
  }, [basisFolder]);

  useEffect(
    () => () => {
      if (savedTimer.current) clearTimeout(savedTimer.current);
    },
    [],
  );

  // Another folder is shown only after the Files screen's unsaved edits were dropped with the
  // user's agreement, and only a folder that exists is taken.
  const save = async () => {
    setSaving(true);
    setSaved(false);
    setError(null);
    try {
      const value = normalizeBasisFolder(folder);
      if (value !== basisFolder) {
        const refused = value === null ? null : await basisFolderRefusal(value);
        if (refused !== null) {
          setError(refused);
          return;
        }
        const ctx = { store: fileModeStore, selection: fileSelectionStore, setBasisFolder };
        if (!(await changeBasisFolder(ctx, value))) return;
      }
      // Clearing an already empty basis folder changes nothing the effect sees.
      if (value === null) setFolder("");
      setSaved(true);
      if (savedTimer.current) clearTimeout(savedTimer.current);
      savedTimer.current = setTimeout(() => setSaved(false), SAVED_MARK_MS);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setSaving(false);
    }
  };

  // The chosen folder goes into the field; Save makes it the project folder.
  const browse = async () => {
    setError(null);
    try {
      const answer = await openDialog({ directory: true, multiple: false, title: "Select project folder" });
      const path = chosenFolder(answer);
      if (path !== null) setFolder(path);
    } catch (e) {
      setError(`Failed to select folder: ${errorText(e)}`);
    }
  };

  return (
    <div className="mx-auto flex w-full max-w-[800px] flex-col gap-6 p-8">
      <div className="flex flex-col gap-1">
        <h1 className="text-2xl font-semibold tracking-tight">Settings</h1>
        <p className="text-sm text-muted-foreground">Configure project folder and storage.</p>
      </div>
      <section className="flex flex-col gap-2 rounded-lg border p-4">
        <Label htmlFor="settings-project-folder">Project folder</Label>
        <div className="flex gap-2">
          <Input
            id="settings-project-folder"
            size="wide"
            className="min-w-0 flex-1"
            value={folder}
            placeholder="No folder chosen"
            onChange={(e) => setFolder(e.target.value)}
          />
          <Button variant="outline" className="h-10" onClick={() => void browse()}>
            <FolderOpen />
            Browse…
          </Button>
        </div>
        <p className="text-xs text-muted-foreground">
          Project root folder. Config, agents, and chat sessions are stored inside.
        </p>
      </section>
      {error && (
        <div
          role="alert"
          className="rounded-md border border-destructive/50 bg-destructive/10 p-3 text-sm text-destructive"
        >
          {error}
        </div>
      )}
      <div>
        <Button onClick={() => void save()} disabled={saving}>
          {saving ? "Saving..." : saved ? "Saved!" : "Save"}
        </Button>
      </div>
    </div>
  );
}
