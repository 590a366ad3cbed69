// Title, search and domain tabs above every models screen.
import { useEffect, useMemo } from "react";
import { observer } from "mobx-react-lite";
import { Search } from "lucide-react";
import { Input } from "@/components/ui/input";
import { cn } from "@/lib/utils";
import { domainLabel, domainTabs, filterAfterTabs } from "./catalog";
import { modelsListUiStore } from "./ModelsListUiStore";
import { useModelsMode } from "./ModelsModeProvider";

export const DomainTabs = observer(function DomainTabs({ onChoose }: { onChoose?: () => void }) {
  const { catalog } = useModelsMode();
  const tabs = useMemo(() => domainTabs(catalog), [catalog]);
  const filter = modelsListUiStore.domainFilter;

  // A stored filter whose domain no longer occurs falls back to "all".
  useEffect(() => {
    const next = filterAfterTabs(tabs, modelsListUiStore.domainFilter);
    if (next !== modelsListUiStore.domainFilter) modelsListUiStore.setDomainFilter(next);
  }, [tabs]);

  return (
    <div role="tablist" aria-label="Domains" className="flex flex-wrap gap-1">
      {tabs.map((tab) => (
        <button
          key={tab}
          type="button"
          role="tab"
          aria-selected={tab === filter}
          data-domain={tab}
          className={cn(
            "h-7 rounded-md px-2.5 text-sm text-muted-foreground hover:bg-accent hover:text-foreground",
            tab === filter && "bg-secondary font-medium text-foreground",
          )}
          onClick={() => {
            modelsListUiStore.setDomainFilter(tab);
            onChoose?.();
          }}
        >
          {domainLabel(tab)}
        </button>
      ))}
    </div>
  );
});

export const ModelsHeader = observer(function ModelsHeader({ onChooseTab }: { onChooseTab?: () => void }) {
  return (
    <div className="flex shrink-0 flex-col gap-2 border-b px-4 py-3">
      <div className="flex items-center gap-3">
        <h1 className="text-lg font-semibold">Models</h1>
        <div className="relative ml-auto w-full max-w-sm">
          <Search className="pointer-events-none absolute top-1/2 left-2.5 size-4 -translate-y-1/2 text-muted-foreground" />
          <Input
            value={modelsListUiStore.searchQuery}
            onChange={(e) => modelsListUiStore.setSearchQuery(e.target.value)}
            placeholder="Search by name, domain, tags..."
            className="w-full pl-8"
            aria-label="Search models"
          />
        </div>
      </div>
      <DomainTabs onChoose={onChooseTab} />
    </div>
  );
});
