// One installed skill: its manifest and the form of its configuration.
import { useEffect, useMemo, useRef, useState } from "react";
import { useNavigate, useParams } from "react-router";
import { AlertTriangle, ArrowLeft, FolderOpen } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { errorText } from "@/lib/format";
import { cn } from "@/lib/utils";
import * as commands from "@/platform/commands";
import { useStorage } from "@/window/storage/StorageContext";
import { ErrorLine } from "./ErrorLine";
import {
  configToSave,
  configValues,
  isSettingMissing,
  manifestDescription,
  manifestName,
  manifestSettings,
  requiredSettingsMissing,
} from "./skillsLogic";

interface Loaded {
  manifest: unknown;
  notFound: boolean;
  /** The manifest's answer is in: until then no settings are claimed either way. */
  settled: boolean;
}

const EMPTY: Loaded = { manifest: null, notFound: false, settled: false };
// Without a project folder no skill is installed.
const NO_FOLDER: Loaded = { manifest: null, notFound: true, settled: true };

export function SkillDetailPage() {
  const { skillId } = useParams();
  const navigate = useNavigate();
  const { storagePathForBackend: storagePath } = useStorage();
  const [loaded, setLoaded] = useState<Loaded>(EMPTY);
  const [storedConfig, setStoredConfig] = useState<unknown>({});
  const [values, setValues] = useState<Map<string, string>>(new Map());
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    setLoaded(storagePath === null ? NO_FOLDER : EMPTY);
    setStoredConfig({});
    setValues(new Map());
    setError(null);
    if (!skillId || storagePath === null) return;
    let live = true;
    const name = skillId;

    (async () => {
      try {
        const manifest = await commands.globalSkillsGetManifest({ storagePath, name });
        if (manifest !== null && manifest !== undefined) {
          if (live) setLoaded({ manifest, notFound: false, settled: true });
          return;
        }
        const installed = await commands.globalSkillsListInstalled(storagePath).catch(() => [] as string[]);
        if (live) setLoaded({ manifest: null, notFound: !installed.includes(name), settled: true });
      } catch {
        if (live) setLoaded({ manifest: null, notFound: true, settled: true });
      }
    })();

    commands
      .globalSkillsGetConfig({ storagePath, name })
      .then((config) => {
        if (!live) return;
        const stored = config ?? {};
        setStoredConfig(stored);
        setValues(configValues(stored));
      })
      .catch(() => {});

    return () => {
      live = false;
    };
  }, [skillId, storagePath]);

  const settings = useMemo(() => manifestSettings(loaded.manifest), [loaded.manifest]);

  if (!skillId) return null;

  if (loaded.notFound) {
    return (
      <div className="mx-auto flex w-full max-w-[800px] flex-col gap-4 px-4 py-4" data-testid="skill-not-found">
        <Button variant="ghost" size="sm" className="w-fit" onClick={() => navigate("/skills-mode")}>
          <ArrowLeft />
          Back
        </Button>
        <p className="text-sm text-muted-foreground">Skill not found or not installed.</p>
        {storagePath === null && (
          <p className="text-sm text-muted-foreground">
            No project folder is chosen yet: skills are installed in a project folder.
          </p>
        )}
      </div>
    );
  }

  const title = manifestName(loaded.manifest) ?? skillId;
  const description = manifestDescription(loaded.manifest);
  const missing = requiredSettingsMissing(settings, values);
  const folder = storagePath === null ? null : `${storagePath}/skills/${skillId}`;

  const save = async () => {
    if (storagePath === null) return;
    setSaving(true);
    setError(null);
    const config = configToSave(storedConfig, values, settings);
    try {
      await commands.globalSkillsSetConfig({ storagePath, name: skillId, config });
      if (mounted.current) setStoredConfig(config);
    } catch (e) {
      if (mounted.current) setError(errorText(e));
    } finally {
      if (mounted.current) setSaving(false);
    }
  };

  const reveal = (path: string) => {
    commands.revealInFinder(path).catch((e) => mounted.current && setError(errorText(e)));
  };

  const setValue = (name: string, text: string) =>
    setValues((prev) => {
      const next = new Map(prev);
      next.set(name, text);
      return next;
    });

  return (
    <div className="h-full overflow-y-auto" data-testid="skill-detail">
      <div className="mx-auto flex w-full max-w-[800px] flex-col gap-4 px-4 py-4">
        <div className="flex items-center gap-2">
          <Button variant="ghost" size="sm" onClick={() => navigate("/skills-mode")}>
            <ArrowLeft />
            Back
          </Button>
          <h1 className="min-w-0 truncate text-xl font-semibold" data-testid="skill-title">
            {title}
          </h1>
          {missing && (
            <span title="Configuration required" data-testid="configuration-required">
              <AlertTriangle className="size-4 text-amber-500" aria-label="Configuration required" />
            </span>
          )}
          {/* Nothing to save until the skill is known to be there. */}
          {loaded.settled && (
            <Button size="sm" className="ml-auto" disabled={saving} onClick={() => void save()}>
              {saving ? "Saving..." : "Save"}
            </Button>
          )}
        </div>
        <ErrorLine error={error} />

        {description !== null && <p className="text-sm text-muted-foreground">{description}</p>}
        {folder !== null && (
          <Button
            variant="outline"
            size="sm"
            className="w-fit max-w-full justify-start font-mono text-xs"
            title={folder}
            data-testid="skill-folder"
            onClick={() => reveal(folder)}
          >
            <FolderOpen />
            <span className="truncate">{folder}</span>
          </Button>
        )}

        {!loaded.settled ? null : settings.length === 0 ? (
          <p className="text-sm text-muted-foreground">No configuration required for this skill.</p>
        ) : (
          <section className="flex flex-col gap-4" data-testid="skill-settings">
            <div className="flex flex-col gap-1">
              <h2 className="text-base font-semibold">Configuration</h2>
              <p className="text-xs text-muted-foreground">Stored in .corvane/skills/{skillId}/config.json</p>
            </div>
            {settings.map((setting, i) => {
              const id = `skill-setting-${i}`;
              const warn = isSettingMissing(setting, values);
              return (
                <div key={setting.name} className="flex flex-col gap-1.5">
                  <Label htmlFor={id} className="font-mono">
                    {setting.name}
                    {setting.required && <span className="ml-1 font-sans text-muted-foreground">(required)</span>}
                  </Label>
                  {setting.description !== null && (
                    <p className="text-xs text-muted-foreground">{setting.description}</p>
                  )}
                  <Input
                    id={id}
                    type={setting.masked ? "password" : "text"}
                    autoComplete="off"
                    spellCheck={false}
                    value={values.get(setting.name) ?? ""}
                    placeholder={setting.required ? "Required" : "Optional"}
                    aria-invalid={warn}
                    className={cn("w-full", warn && "border-amber-500 focus-visible:ring-amber-500")}
                    data-setting={setting.name}
                    onChange={(e) => setValue(setting.name, e.target.value)}
                  />
                </div>
              );
            })}
          </section>
        )}
      </div>
    </div>
  );
}

export default SkillDetailPage;
