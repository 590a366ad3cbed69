// The prebuilt skills of the library next to the project's installed skills.
import { useCallback, useEffect, useRef, useState } from "react";
import { useNavigate } from "react-router";
import { AlertTriangle, Download, Puzzle, Trash2 } from "lucide-react";
import { UninstallDialog } from "@/components/UninstallDialog";
import { Button } from "@/components/ui/button";
import { errorText } from "@/lib/format";
import * as commands from "@/platform/commands";
import type { GlobalSkillInfo } from "@/platform/types";
import { useStorage } from "@/window/storage/StorageContext";
import { ErrorLine } from "./ErrorLine";
import { skillDetailPath } from "./skillsLogic";

function SkillUninstallDialog({
  name,
  onClose,
  onConfirm,
}: {
  name: string | null;
  onClose: () => void;
  onConfirm: (name: string) => void;
}) {
  return (
    <UninstallDialog
      open={name !== null}
      title="Uninstall skill?"
      onCancel={onClose}
      onConfirm={() => name !== null && onConfirm(name)}
    >
      This will permanently remove <strong>{name}</strong> from your project. This action cannot be undone.
    </UninstallDialog>
  );
}

export function LibrarySkillsTab() {
  const { storagePathForBackend: storagePath } = useStorage();
  const navigate = useNavigate();
  const [available, setAvailable] = useState<GlobalSkillInfo[]>([]);
  const [installed, setInstalled] = useState<string[]>([]);
  const [configured, setConfigured] = useState<Map<string, boolean>>(new Map());
  const [loading, setLoading] = useState(true);
  const [installing, setInstalling] = useState<string | null>(null);
  const [uninstalling, setUninstalling] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  // Answers that arrive after the tab was left, or after a newer load began, are dropped.
  const mounted = useRef(true);
  const loadSeq = useRef(0);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const load = useCallback(async () => {
    const seq = ++loadSeq.current;
    const current = () => mounted.current && seq === loadSeq.current;
    setLoading(true);
    setError(null);
    try {
      const [lib, names] = await Promise.all([
        commands.globalSkillsListAvailable(),
        storagePath !== null ? commands.globalSkillsListInstalled(storagePath) : Promise.resolve([]),
      ]);
      if (!current()) return;
      setAvailable(lib);
      setInstalled(names);
      if (storagePath !== null) {
        const flags = await Promise.all(
          names.map((name) => commands.globalSkillsIsConfigured({ storagePath, name }).catch(() => true)),
        );
        if (!current()) return;
        setConfigured(new Map(names.map((name, i) => [name, flags[i] !== false])));
      }
    } catch (e) {
      if (current()) setError(errorText(e));
    } finally {
      if (current()) setLoading(false);
    }
  }, [storagePath]);

  useEffect(() => {
    void load();
  }, [load]);

  const install = async (shortName: string) => {
    if (storagePath === null) {
      setError("Select a folder first");
      return;
    }
    setInstalling(shortName);
    setError(null);
    try {
      await commands.globalSkillsInstall({ storagePath, skillName: shortName });
      if (mounted.current) await load();
    } catch (e) {
      if (mounted.current) setError(errorText(e));
    } finally {
      if (mounted.current) setInstalling((mark) => (mark === shortName ? null : mark));
    }
  };

  const uninstall = async (name: string) => {
    if (storagePath === null) return;
    setUninstalling(name);
    setConfirming(null);
    setError(null);
    try {
      await commands.globalSkillsUninstall({ storagePath, name });
      if (mounted.current) await load();
    } catch (e) {
      if (mounted.current) setError(errorText(e));
    } finally {
      if (mounted.current) setUninstalling((mark) => (mark === name ? null : mark));
    }
  };

  if (loading) {
    return (
      <div className="flex h-full items-center justify-center p-6 text-sm text-muted-foreground">Loading skills...</div>
    );
  }

  return (
    <div className="mx-auto flex w-full max-w-[900px] flex-col gap-6 px-4 py-4">
      <ErrorLine error={error} />

      <section className="flex flex-col gap-2" data-testid="installed-skills">
        <h2 className="text-sm font-semibold">Installed</h2>
        {storagePath === null ? (
          <p className="text-sm text-muted-foreground">Select a folder to see installed skills.</p>
        ) : installed.length === 0 ? (
          <p className="text-sm text-muted-foreground">No skills installed yet.</p>
        ) : (
          <ul className="flex flex-col divide-y rounded-md border">
            {installed.map((name) => (
              <li key={name} className="flex items-center gap-2 px-3 py-1.5" data-skill={name}>
                <button
                  type="button"
                  className="flex min-w-0 flex-1 items-center gap-2 rounded-md px-1 py-1 text-left text-sm hover:bg-accent"
                  onClick={() => navigate(skillDetailPath(name))}
                >
                  {configured.get(name) === false && (
                    <span title="Configuration required" data-testid="configuration-required">
                      <AlertTriangle className="size-4 text-amber-500" aria-label="Configuration required" />
                    </span>
                  )}
                  <Puzzle className="size-4 shrink-0 text-muted-foreground" />
                  <span className="truncate">{name}</span>
                </button>
                <Button
                  variant="ghost"
                  size="icon"
                  className="size-7 text-muted-foreground hover:text-destructive"
                  disabled={uninstalling === name}
                  title="Uninstall"
                  aria-label={`Uninstall ${name}`}
                  onClick={() => setConfirming(name)}
                >
                  <Trash2 />
                </Button>
              </li>
            ))}
          </ul>
        )}
      </section>

      <section className="flex flex-col gap-2" data-testid="available-skills">
        <h2 className="text-sm font-semibold">Available (from library)</h2>
        {available.length === 0 ? (
          <p className="text-sm text-muted-foreground">
            No prebuilt skills found. Ensure CORVANE_SKILLS_LIBRARY points to the library folder.
          </p>
        ) : (
          <ul className="flex flex-col divide-y rounded-md border">
            {available.map((skill, i) => {
              const isInstalled = installed.includes(skill.shortName);
              const busy = installing === skill.shortName;
              return (
                <li
                  key={`${skill.toolName}-${i}`}
                  className="flex items-center gap-2 px-3 py-2"
                  data-skill={skill.shortName}
                >
                  <Puzzle className="size-4 shrink-0 text-muted-foreground" />
                  <span className="truncate text-sm">{skill.shortName}</span>
                  <span className="truncate text-xs text-muted-foreground">{skill.toolName}</span>
                  <Button
                    size="sm"
                    variant={isInstalled ? "secondary" : "outline"}
                    className="ml-auto"
                    disabled={storagePath === null || isInstalled || busy}
                    onClick={() => void install(skill.shortName)}
                  >
                    {busy ? (
                      "Installing..."
                    ) : isInstalled ? (
                      "Installed"
                    ) : (
                      <>
                        <Download />
                        Install
                      </>
                    )}
                  </Button>
                </li>
              );
            })}
          </ul>
        )}
      </section>

      <SkillUninstallDialog
        name={confirming}
        onClose={() => setConfirming(null)}
        onConfirm={(name) => void uninstall(name)}
      />
    </div>
  );
}
