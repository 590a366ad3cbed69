// The models list's filter, search and scroll position, kept per window across restarts.
import { makeAutoObservable } from "mobx";
import { readScopedJsonObject, scopedStorageKey, writeStorage } from "@/window/storage/scope";

export const MODELS_LIST_UI_KEY = "corvane.modelsListUi.v1";
const SCROLL_PERSIST_DELAY_MS = 200;

export class ModelsListUiStore {
  domainFilter = "all";
  searchQuery = "";
  /** Not observable: written on every scroll event. */
  listScrollTop = 0;
  private scrollTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly key = scopedStorageKey(MODELS_LIST_UI_KEY);

  constructor() {
    this.load();
    makeAutoObservable<this, "scrollTimer" | "key">(
      this,
      { listScrollTop: false, scrollTimer: false, key: false },
      { autoBind: true },
    );
  }

  private load() {
    const r = readScopedJsonObject(MODELS_LIST_UI_KEY);
    if (r === null) return;
    if (typeof r.domainFilter === "string" && r.domainFilter !== "") this.domainFilter = r.domainFilter;
    if (typeof r.searchQuery === "string") this.searchQuery = r.searchQuery;
    if (typeof r.listScrollTop === "number" && Number.isFinite(r.listScrollTop)) {
      this.listScrollTop = Math.max(0, r.listScrollTop);
    }
  }

  setDomainFilter(value: string) {
    this.domainFilter = value;
    this.persist();
  }

  setSearchQuery(value: string) {
    this.searchQuery = value;
    this.persist();
  }

  /** Keeps the offset now and writes it once scrolling has paused for 200 ms. */
  setListScrollTop(px: number) {
    this.listScrollTop = Number.isFinite(px) ? Math.max(0, px) : 0;
    if (this.scrollTimer !== null) clearTimeout(this.scrollTimer);
    this.scrollTimer = setTimeout(() => {
      this.scrollTimer = null;
      this.persist();
    }, SCROLL_PERSIST_DELAY_MS);
  }

  flushScrollPersist() {
    if (this.scrollTimer !== null) {
      clearTimeout(this.scrollTimer);
      this.scrollTimer = null;
    }
    this.persist();
  }

  private persist() {
    writeStorage(
      this.key,
      JSON.stringify({
        domainFilter: this.domainFilter,
        searchQuery: this.searchQuery,
        listScrollTop: this.listScrollTop,
      }),
    );
  }
}

export const modelsListUiStore = new ModelsListUiStore();
