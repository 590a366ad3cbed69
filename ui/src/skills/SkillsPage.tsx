// Skills: the library next to the project's installed skills, installs from a
// repository, and the search in the open skills directory.
import { useCallback } from "react";
import { useSearchParams } from "react-router";
import { FolderOpen } from "lucide-react";
import { Button } from "@/components/ui/button";
import { open as openDialog } from "@/platform/dialog";
import { chosenFolder } from "@/platform/folderChoice";
import { useStorage } from "@/window/storage/StorageContext";
import { cn } from "@/lib/utils";
import { LibrarySkillsTab } from "./LibrarySkillsTab";
import { RepositoryInstallTab } from "./RepositoryInstallTab";
import { SkillSearchTab } from "./SkillSearchTab";
import { SELECT_FOLDER_TITLE, SKILLS_TABS, selectedTab, shortenPath, tabContent } from "./skillsLogic";

function FolderControl() {
  const { basisFolder, setBasisFolder } = useStorage();
  const choose = useCallback(async () => {
    try {
      const answer = await openDialog({ directory: true, multiple: false, title: SELECT_FOLDER_TITLE });
      const path = chosenFolder(answer);
      if (path !== null) setBasisFolder(path);
    } catch (error) {
      console.error("Failed to select folder:", error);
    }
  }, [setBasisFolder]);

  if (basisFolder !== null) {
    return (
      <span
        className="truncate font-mono text-xs text-muted-foreground"
        title={basisFolder}
        data-testid="skills-folder"
      >
        {shortenPath(basisFolder)}
      </span>
    );
  }
  return (
    <Button variant="outline" size="sm" onClick={() => void choose()}>
      <FolderOpen />
      Select Folder
    </Button>
  );
}

export function SkillsPage() {
  const [params, setParams] = useSearchParams();
  const tab = selectedTab(params.get("tab"));
  const content = tabContent(tab);

  const choose = (value: string) => {
    setParams((prev) => {
      const next = new URLSearchParams(prev);
      next.set("tab", value);
      return next;
    });
  };

  return (
    <div className="flex h-full flex-col" data-testid="skills-page">
      <div className="flex shrink-0 items-center gap-3 border-b px-4 py-3">
        <h1 className="text-lg font-semibold">Prebuilt Skills</h1>
        <div role="tablist" aria-label="Skill sources" className="flex gap-1">
          {SKILLS_TABS.map((t) => (
            <button
              key={t.value}
              type="button"
              role="tab"
              aria-selected={t.value === tab}
              data-tab={t.value}
              className={cn(
                "h-7 rounded-md px-2.5 text-sm text-muted-foreground hover:bg-accent hover:text-foreground",
                t.value === tab && "bg-secondary font-medium text-foreground",
              )}
              onClick={() => choose(t.value)}
            >
              {t.label}
            </button>
          ))}
        </div>
        <div className="ml-auto flex min-w-0 items-center">
          <FolderControl />
        </div>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto">
        {content === "library" ? (
          <LibrarySkillsTab />
        ) : content === "repository" ? (
          <RepositoryInstallTab />
        ) : (
          <SkillSearchTab />
        )}
      </div>
    </div>
  );
}

export default SkillsPage;
