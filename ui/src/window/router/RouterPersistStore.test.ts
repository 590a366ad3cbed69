import { beforeEach, describe, expect, it } from "vitest";
import { setWindowStorageScope } from "@/window/storage/scope";
import { RouterPersistStore } from "./RouterPersistStore";

const KEY = "corvane.routerPersist.v1::main";
const stored = () => JSON.parse(localStorage.getItem(KEY)!);

beforeEach(() => setWindowStorageScope("main"));

describe("RouterPersistStore loading", () => {
  it.each([
    ["nothing stored", null, "/models-mode", 1],
    ["not JSON", "{", "/models-mode", 1],
    ["a path outside its section", { lastPathByKey: { "models-mode": "/models-modex" } }, "/models-mode", 1],
    [
      "a path inside its section",
      { lastPathByKey: { "models-mode": "/models-mode/a/test" } },
      "/models-mode/a/test",
      1,
    ],
    ["zoom above the range", { webviewZoomScale: 12 }, "/models-mode", 10],
    ["zoom below the range", { webviewZoomScale: 0.1 }, "/models-mode", 0.2],
    ["zoom as text", { webviewZoomScale: "2" }, "/models-mode", 1],
  ])("%s", (_name, value, models, zoom) => {
    if (value !== null) localStorage.setItem(KEY, typeof value === "string" ? value : JSON.stringify(value));
    const store = new RouterPersistStore();
    expect(store.linkFor("models-mode")).toBe(models);
    expect(store.webviewZoomScale).toBe(zoom);
  });
});

describe("RouterPersistStore", () => {
  it("follows locations per section and rewrites the stored form each time", () => {
    const store = new RouterPersistStore();
    store.syncPathname("/file-mode");
    store.syncPathname("/models-mode/x/test");
    store.syncPathname("/settings");
    expect(store.linkFor("file-mode")).toBe("/file-mode");
    expect(store.linkFor("models-mode")).toBe("/models-mode/x/test");
    expect(localStorage.getItem(KEY)).toBe(
      JSON.stringify({
        lastPathByKey: {
          "file-mode": "/file-mode",
          "session-mode": "/session-mode",
          "models-mode": "/models-mode/x/test",
        },
        webviewZoomScale: 1,
      }),
    );
  });

  it("steps the zoom unrounded and within its limits", () => {
    const store = new RouterPersistStore();
    store.zoomWebviewIn();
    store.zoomWebviewIn();
    store.zoomWebviewIn();
    expect(store.webviewZoomScale).toBe(1.3310000000000004);
    expect(stored().webviewZoomScale).toBe(1.3310000000000004);
    store.setWebviewZoomScale(10);
    store.zoomWebviewIn();
    expect(store.webviewZoomScale).toBe(10);
    store.setWebviewZoomScale(0.2);
    store.zoomWebviewOut();
    expect(store.webviewZoomScale).toBe(0.2);
    store.resetWebviewZoom();
    expect(store.webviewZoomScale).toBe(1);
  });
});
