import { isObservableProp } from "mobx";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setWindowStorageScope } from "@/window/storage/scope";
import { ModelsListUiStore } from "./ModelsListUiStore";

const KEY = "corvane.modelsListUi.v1";
const MAIN_KEY = `${KEY}::main`;
const stored = (key = MAIN_KEY) => JSON.parse(localStorage.getItem(key) ?? "null");

beforeEach(() => setWindowStorageScope("main"));
afterEach(() => vi.useRealTimers());

describe("ModelsListUiStore loading", () => {
  it.each([
    ["nothing stored", null, ["all", "", 0]],
    ["not JSON", "{", ["all", "", 0]],
    ["a list", "[1]", ["all", "", 0]],
    ["all three fields", { domainFilter: "speech", searchQuery: "whis", listScrollTop: 120 }, ["speech", "whis", 120]],
    [
      "an empty filter and a negative offset",
      { domainFilter: "", searchQuery: "", listScrollTop: -40 },
      ["all", "", 0],
    ],
    ["wrong types", { domainFilter: 3, searchQuery: null, listScrollTop: "120" }, ["all", "", 0]],
  ])("%s", (_name, value, [filter, query, top]) => {
    if (value !== null) localStorage.setItem(MAIN_KEY, typeof value === "string" ? value : JSON.stringify(value));
    const store = new ModelsListUiStore();
    expect([store.domainFilter, store.searchQuery, store.listScrollTop]).toEqual([filter, query, top]);
  });

  it("moves the unscoped value under the main window's key", () => {
    localStorage.setItem(KEY, JSON.stringify({ domainFilter: "nlp" }));
    expect(new ModelsListUiStore().domainFilter).toBe("nlp");
    expect(localStorage.getItem(KEY)).toBeNull();
    expect(stored()).toEqual({ domainFilter: "nlp" });
  });

  it("leaves the unscoped value alone in other windows", () => {
    setWindowStorageScope("win-1");
    localStorage.setItem(KEY, JSON.stringify({ domainFilter: "nlp" }));
    expect(new ModelsListUiStore().domainFilter).toBe("all");
    expect(localStorage.getItem(KEY)).not.toBeNull();
  });
});

describe("ModelsListUiStore writing", () => {
  it("writes filter and search at once", () => {
    const store = new ModelsListUiStore();
    store.setDomainFilter("image");
    expect(stored()).toEqual({ domainFilter: "image", searchQuery: "", listScrollTop: 0 });
    store.setSearchQuery("sam");
    expect(stored()).toEqual({ domainFilter: "image", searchQuery: "sam", listScrollTop: 0 });
  });

  it("writes the scroll offset 200 ms after the last call", () => {
    vi.useFakeTimers();
    const store = new ModelsListUiStore();
    store.setListScrollTop(100);
    vi.advanceTimersByTime(150);
    store.setListScrollTop(-5);
    expect(store.listScrollTop).toBe(0);
    store.setListScrollTop(300);
    vi.advanceTimersByTime(199);
    expect(localStorage.getItem(MAIN_KEY)).toBeNull();
    vi.advanceTimersByTime(1);
    expect(stored().listScrollTop).toBe(300);
  });

  it("flushes a pending offset at once and drops its timer", () => {
    vi.useFakeTimers();
    const store = new ModelsListUiStore();
    store.setListScrollTop(80);
    store.flushScrollPersist();
    expect(stored().listScrollTop).toBe(80);
    localStorage.removeItem(MAIN_KEY);
    vi.advanceTimersByTime(1000);
    expect(localStorage.getItem(MAIN_KEY)).toBeNull();
  });

  it("keeps the scroll offset out of observation", () => {
    const store = new ModelsListUiStore();
    expect(isObservableProp(store, "domainFilter")).toBe(true);
    expect(isObservableProp(store, "listScrollTop")).toBe(false);
  });

  it("survives a failing storage", () => {
    const store = new ModelsListUiStore();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("quota");
    });
    expect(() => store.setDomainFilter("nlp")).not.toThrow();
    expect(store.domainFilter).toBe("nlp");
  });
});
