// Every call of the shell's own services holds to the shell's service table:
// the operation is served and reads every key the call sends. The table is
// the output of `corvane-invoke --services-table`, handed over in
// CORVANE_SERVICES_TABLE by the build's test run.
import { describe, expect, it, vi } from "vitest";
import { callService } from "./bridge";
import * as dialog from "./dialog";
import * as fs from "./fs";
import * as shellProcess from "./process";
import * as updates from "./updates";
import * as shellWindow from "./window";

vi.mock("./bridge", () => ({
  callService: vi.fn(async (_service: string, operation: string) =>
    operation === "read_file" ? "" : operation === "stat" ? {} : null,
  ),
  listen: vi.fn(async () => () => {}),
}));

// The test runner's environment (the interface's own types know no Node).
declare const process: { env: Record<string, string | undefined> };
const tableText = process.env.CORVANE_SERVICES_TABLE;

// Options with every field set, so a call sends every key it can send; a new
// option fails the type check until it is added here.
const openOptions: Required<dialog.OpenDialogOptions> = {
  directory: true,
  multiple: true,
  title: "t",
  defaultPath: "/p",
  filters: [{ name: "n", extensions: ["txt"] }],
};
const messageOptions: Required<dialog.MessageDialogOptions> = {
  title: "t",
  kind: "warning",
  okLabel: "ok",
  cancelLabel: "no",
  defaultButton: "cancel",
};
const { cancelLabel: _cancel, defaultButton: _default, ...messageOnlyOptions } = messageOptions;
const checkOptions: Required<updates.CheckOptions> = { timeout: 1, headers: { a: "b" } };
const update: updates.Update = { rid: 1, version: "1", currentVersion: "0", date: null, body: null };
const onEvent = () => {};

// Each function of the service modules, called with everything it can send.
const calls: Record<string, () => Promise<unknown>> = {
  "dialog.open": () => dialog.open(openOptions),
  "dialog.confirm": () => dialog.confirm("m", messageOptions),
  "dialog.ask": () => dialog.ask("m", messageOptions),
  "dialog.message": () => dialog.message("m", messageOnlyOptions),
  "fs.readTextFile": () => fs.readTextFile("/p"),
  "fs.readFile": () => fs.readFile("/p"),
  "fs.writeTextFile": () => fs.writeTextFile("/p", "c"),
  "fs.saveTextFile": () => fs.saveTextFile("/p", "c", { project: "/", identity: "1:2" }),
  "fs.rename": () => fs.rename("/a", "/b"),
  "fs.exists": () => fs.exists("/p"),
  "fs.stat": () => fs.stat("/p"),
  "fs.watch": async () => (await fs.watch("/p", () => {}, { delayMs: 1 }))(),
  "process.relaunch": () => shellProcess.relaunch(),
  "process.exit": () => shellProcess.exit(1),
  "updates.updaterConfigured": () => updates.updaterConfigured(),
  "updates.checkForUpdate": () => updates.checkForUpdate(checkOptions),
  "updates.downloadUpdate": () => updates.downloadUpdate(update, onEvent),
  "updates.installUpdate": () => updates.installUpdate(update),
  "updates.downloadAndInstallUpdate": () => updates.downloadAndInstallUpdate(update, onEvent),
  "window.setWebviewZoom": () => shellWindow.setWebviewZoom(1),
  "window.startDragging": () => shellWindow.startDragging(),
  "window.saveWindowState": () => shellWindow.saveWindowState(),
};
// Functions of those modules that call no service.
const noService = ["updates.answerWorkQueries", "window.answerCloseQuestions"];

describe.skipIf(!tableText)("service calls against the shell's table", () => {
  const table = JSON.parse(tableText ?? "{}") as Record<string, Record<string, string[]>>;

  it("calls every function of the service modules", () => {
    const modules = { dialog, fs, process: shellProcess, updates, window: shellWindow };
    const functions = Object.entries(modules).flatMap(([module, exports]) =>
      Object.entries(exports)
        .filter(([, value]) => typeof value === "function")
        .map(([name]) => `${module}.${name}`),
    );
    expect([...Object.keys(calls), ...noService].sort()).toEqual(functions.sort());
  });

  it.each(Object.entries(calls))("%s calls served operations with keys they read", async (_name, call) => {
    const sent = vi.mocked(callService);
    sent.mockClear();
    await call();
    expect(sent).toHaveBeenCalled();
    for (const [service, operation, args] of sent.mock.calls) {
      expect(table, `${service}.${operation}`).toHaveProperty([service, operation]);
      expect(table[service][operation], `keys of ${service}.${operation}`).toEqual(
        expect.arrayContaining(Object.keys((args ?? {}) as object)),
      );
    }
  });
});
