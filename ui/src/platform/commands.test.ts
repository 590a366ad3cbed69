import { beforeEach, describe, expect, it, vi } from "vitest";
import { invoke, listen } from "./bridge";
import * as c from "./commands";
import * as ev from "./events";

vi.mock("./bridge", () => ({ invoke: vi.fn(), listen: vi.fn() }));

const invokeMock = vi.mocked(invoke);
const listenMock = vi.mocked(listen);

beforeEach(() => {
  invokeMock.mockReset().mockResolvedValue("answer");
  listenMock.mockReset();
});

const sp = "/basis/.corvane";
const tool = {
  toolUseId: "t1",
  name: "cli_exec",
  command: "ls",
  explanation: null,
  input: {},
  status: "pending" as const,
  createdAt: "T",
  updatedAt: "T",
};
const entry = { toolUseId: "t1", name: "cli_exec", command: null, result: "ok", createdAt: "T" };
const dl = { modelId: "m", downloadUrl: "brew://x", fileName: "x", category: "utility" };
const run = { modelId: "m", filePaths: ["/a"], args: ["-v"], runId: "r" };

// wrapper call, command name, JSON text of the argument object (key order included)
const cases: Array<[() => Promise<unknown>, string, string]> = [
  [() => c.recentBasisRecord("/b"), "recent_basis_record", `{"path":"/b"}`],
  [() => c.fsListDir("/b"), "fs_list_dir", `{"path":"/b"}`],
  [() => c.fsCreateDir("/b/n"), "fs_create_dir", `{"path":"/b/n"}`],
  [() => c.moveToTrash("/b/f"), "move_to_trash", `{"path":"/b/f"}`],
  [() => c.revealInFinder("/b/f"), "reveal_in_finder", `{"path":"/b/f"}`],
  [() => c.openExternalUrl("https://x"), "open_external_url", `{"url":"https://x"}`],
  [() => c.openFileWithDefaultApp("/f"), "open_file_with_default_app", `{"path":"/f"}`],
  [() => c.globalSkillsListAvailable(), "global_skills_list_available", `{}`],
  [
    () => c.globalSkillsInstall({ storagePath: sp, skillName: "pdf" }),
    "global_skills_install",
    `{"storagePath":"${sp}","skillName":"pdf"}`,
  ],
  [() => c.globalSkillsListInstalled(null), "global_skills_list_installed", `{"storagePath":null}`],
  [
    () => c.globalSkillsUninstall({ storagePath: sp, name: "pdf" }),
    "global_skills_uninstall",
    `{"storagePath":"${sp}","name":"pdf"}`,
  ],
  [
    () => c.globalSkillsGetManifest({ storagePath: sp, name: "pdf" }),
    "global_skills_get_manifest",
    `{"storagePath":"${sp}","name":"pdf"}`,
  ],
  [
    () => c.globalSkillsGetConfig({ storagePath: sp, name: "pdf" }),
    "global_skills_get_config",
    `{"storagePath":"${sp}","name":"pdf"}`,
  ],
  [
    () => c.globalSkillsSetConfig({ storagePath: sp, name: "pdf", config: { KEY: "v" } }),
    "global_skills_set_config",
    `{"storagePath":"${sp}","name":"pdf","config":{"KEY":"v"}}`,
  ],
  [
    () => c.globalSkillsIsConfigured({ storagePath: sp, name: "pdf" }),
    "global_skills_is_configured",
    `{"storagePath":"${sp}","name":"pdf"}`,
  ],
  [
    () => c.skillsInstallFromGithub({ storagePath: sp, owner: "o", repo: "r", path: "" }),
    "skills_install_from_github",
    `{"storagePath":"${sp}","owner":"o","repo":"r","path":""}`,
  ],
  [
    () =>
      c.skillsInstallFromGithub({
        storagePath: sp,
        owner: "o",
        repo: "r",
        path: "",
        shortName: "s",
      }),
    "skills_install_from_github",
    `{"storagePath":"${sp}","owner":"o","repo":"r","path":"","shortName":"s"}`,
  ],
  [() => c.skillsCliFind("pdf tools"), "skills_cli_find", `{"query":"pdf tools"}`],
  [
    () =>
      c.chatToolExecute({
        runId: "r",
        sessionId: "s",
        trustLevel: "user_approved",
        llmServerUrl: "https://chat",
        storagePath: sp,
        input: { command: "ls" },
        name: "cli_exec",
      }),
    "chat_tool_execute",
    `{"name":"cli_exec","input":{"command":"ls"},"storagePath":"${sp}",` +
      `"llmServerUrl":"https://chat","trustLevel":"user_approved","sessionId":"s","runId":"r"}`,
  ],
  [
    () => c.chatToolExecute({ name: "skill_read", input: {}, storagePath: sp }),
    "chat_tool_execute",
    `{"name":"skill_read","input":{},"storagePath":"${sp}"}`,
  ],
  [
    () => c.chatToolFormatDisplay({ name: "cli_exec", input: { command: "ls" } }),
    "chat_tool_format_display",
    `{"name":"cli_exec","input":{"command":"ls"}}`,
  ],
  [
    () => c.chatToolFormatDisplay({ name: "cli_exec", input: { command: "ls" }, forApproval: true }),
    "chat_tool_format_display",
    `{"name":"cli_exec","input":{"command":"ls"},"forApproval":true}`,
  ],
  [
    () => c.chatToolFormatExplanation({ name: "cli_exec", input: {} }),
    "chat_tool_format_explanation",
    `{"name":"cli_exec","input":{}}`,
  ],
  [() => c.workflowList(sp), "workflow_list", `{"storagePath":"${sp}"}`],
  [
    () => c.workflowGet({ workflowId: "w", sessionId: "s", storagePath: sp }),
    "workflow_get",
    `{"storagePath":"${sp}","sessionId":"s","workflowId":"w"}`,
  ],
  [
    () => c.workflowDelete({ storagePath: sp, sessionId: "s", workflowId: "w" }),
    "workflow_delete",
    `{"storagePath":"${sp}","sessionId":"s","workflowId":"w"}`,
  ],
  [
    () =>
      c.workflowRunStep({
        storagePath: sp,
        sessionId: "s",
        workflowId: "w",
        stepIndex: 0,
        inputs: { fileNames: ["/a"] },
        digest: "d",
      }),
    "workflow_run_step",
    `{"storagePath":"${sp}","sessionId":"s","workflowId":"w","stepIndex":0,` +
      `"inputs":{"fileNames":["/a"]},"digest":"d"}`,
  ],
  [
    () => c.workflowRun({ storagePath: sp, sessionId: "s", workflowId: "w", runId: "r", digest: "d" }),
    "workflow_run",
    `{"storagePath":"${sp}","sessionId":"s","workflowId":"w","runId":"r","digest":"d"}`,
  ],
  [() => c.sessionStoreList(sp), "session_store_list", `{"storagePath":"${sp}"}`],
  [() => c.sessionStoreCreate({ storagePath: sp }), "session_store_create", `{"storagePath":"${sp}","model":null}`],
  [() => c.sessionStoreGet({ storagePath: sp, id: "s" }), "session_store_get", `{"storagePath":"${sp}","id":"s"}`],
  [
    () => c.sessionStoreUpdate({ storagePath: sp, id: "s", model: "m" }),
    "session_store_update",
    `{"storagePath":"${sp}","id":"s","model":"m"}`,
  ],
  [
    () => c.sessionStoreAppendMessage({ storagePath: sp, id: "s", role: "user", content: "hi" }),
    "session_store_append_message",
    `{"storagePath":"${sp}","id":"s","role":"user","content":"hi"}`,
  ],
  [
    () => c.sessionStoreAppendMessage({ storagePath: sp, id: "s", role: "assistant", content: "h", cutOff: true }),
    "session_store_append_message",
    `{"storagePath":"${sp}","id":"s","role":"assistant","content":"h","cutOff":true}`,
  ],
  [() => c.chatToolStop("r"), "chat_tool_stop", `{"runId":"r"}`],
  [() => c.projectRunsAsk("/home/u"), "project_runs_ask", `{"path":"/home/u"}`],
  [
    () => c.sessionStoreAppendTool({ storagePath: sp, id: "s", tool }),
    "session_store_append_tool",
    `{"storagePath":"${sp}","id":"s","tool":${JSON.stringify(tool)}}`,
  ],
  [
    () => c.sessionStoreSetToolStatus({ storagePath: sp, id: "s", toolUseId: "t1", status: "running" }),
    "session_store_set_tool_status",
    `{"storage_path":"${sp}","id":"s","tool_use_id":"t1","status":"running"}`,
  ],
  [
    () => c.sessionStoreAppendTool({ storagePath: sp, id: "s", tool, automatic: true }),
    "session_store_append_tool",
    `{"storagePath":"${sp}","id":"s","tool":${JSON.stringify(tool)},"automatic":true}`,
  ],
  [
    () => c.sessionStoreSetToolStatus({ storagePath: sp, id: "s", toolUseId: "t1", status: "running", output: "a\n" }),
    "session_store_set_tool_status",
    `{"storage_path":"${sp}","id":"s","tool_use_id":"t1","status":"running","output":"a\\n"}`,
  ],
  [
    () => c.sessionStoreReplaceToolWithLog({ storagePath: sp, id: "s", toolUseId: "t1", entry }),
    "session_store_replace_tool_with_log",
    `{"storagePath":"${sp}","id":"s","toolUseId":"t1","entry":${JSON.stringify(entry)}}`,
  ],
  [
    () => c.chatPendingSave({ storagePath: sp, sessionId: "s", state: { kind: "approval" } }),
    "chat_pending_save",
    `{"storagePath":"${sp}","sessionId":"s","state":{"kind":"approval"}}`,
  ],
  [
    () => c.chatPendingLoad({ storagePath: sp, sessionId: "s" }),
    "chat_pending_load",
    `{"storagePath":"${sp}","sessionId":"s"}`,
  ],
  [
    () => c.chatPendingDelete({ storagePath: sp, sessionId: "s" }),
    "chat_pending_delete",
    `{"storagePath":"${sp}","sessionId":"s"}`,
  ],
  [() => c.logsList({ storagePath: sp, limit: 500 }), "logs_list", `{"storagePath":"${sp}","limit":500}`],
  [() => c.modelsFetchCatalog(), "models_fetch_catalog", `{}`],
  [() => c.modelsListInstalled(), "models_list_installed", `{}`],
  [() => c.modelsDetectTools(), "models_detect_tools", `{}`],
  [() => c.modelsChatAvailableCatalogIds(), "models_chat_available_catalog_ids", `{}`],
  [
    () => c.modelsResolveCommandToModelId("ffmpeg -i a"),
    "models_resolve_command_to_model_id",
    `{"command":"ffmpeg -i a"}`,
  ],
  [() => c.modelsCheckToolStatus("m"), "models_check_tool_status", `{"modelId":"m"}`],
  [() => c.modelsReadExecutorReadme("e"), "models_read_executor_readme", `{"executorId":"e"}`],
  [
    () => c.modelsDelete({ modelId: "m", category: "speech" }),
    "models_delete",
    `{"modelId":"m","category":"speech","quantId":null}`,
  ],
  [() => c.modelsDownload(dl), "models_download", `{"input":${JSON.stringify(dl)}}`],
  [() => c.modelsCancelDownload("m"), "models_cancel_download", `{"modelId":"m"}`],
  [() => c.modelsInstallRuntimeDepInApp("tts"), "models_install_runtime_dep_in_app", `{"depId":"tts"}`],
  [() => c.modelsRunTool(sp, run), "models_run_tool", `{"storagePath":"${sp}","input":${JSON.stringify(run)}}`],
  [() => c.catalogFetchModelManifest({ modelId: "m" }), "catalog_fetch_model_manifest", `{"input":{"modelId":"m"}}`],
  [() => c.packageManagersDetect(), "package_managers_detect", `{}`],
  [() => c.packageManagersRunInstall("homebrew"), "package_managers_run_install", `{"managerId":"homebrew"}`],
  [() => c.packageManagersOpenInstallUrl("https://x"), "package_managers_open_install_url", `{"url":"https://x"}`],
];

describe("command wrappers", () => {
  it.each(cases)("%#: sends %s with its exact argument keys", async (callIt, cmd, argsJson) => {
    await expect(callIt()).resolves.toBe("answer");
    expect(invokeMock).toHaveBeenCalledTimes(1);
    const [name, args] = invokeMock.mock.calls[0];
    expect(name).toBe(cmd);
    expect(JSON.stringify(args)).toBe(argsJson);
    expect(Object.values(args ?? {})).not.toContain(undefined);
  });

  it("passes the core's error text through unchanged", async () => {
    invokeMock.mockRejectedValue("Session not found");
    const call = c.sessionStoreAppendMessage({ storagePath: sp, id: "s", role: "u", content: "" });
    await expect(call).rejects.toBe("Session not found");
    await expect(c.invokeWithStorage(sp, "global_skills_list_installed")).rejects.toBe("Session not found");
  });
});

describe("invokeWithStorage", () => {
  it.each([
    ["storage path first", " /b ", { name: "x" }, `{"storagePath":" /b ","name":"x"}`],
    [
      "a storagePath among the arguments wins",
      "/b",
      { name: "x", storagePath: "/o" },
      `{"storagePath":"/o","name":"x"}`,
    ],
    ["no arguments", "/b", undefined, `{"storagePath":"/b"}`],
    ["null path", null, {}, `{"storagePath":null}`],
  ])("%s", async (_label, path, args, argsJson) => {
    await c.invokeWithStorage(path, "cmd_x", args);
    expect(invokeMock).toHaveBeenCalledWith("cmd_x", expect.anything());
    expect(JSON.stringify(invokeMock.mock.calls[0][1])).toBe(argsJson);
  });
});

describe("event subscriptions", () => {
  it.each([
    [ev.onOpenBasisFolder, "open-basis-folder"],
    [ev.onDeepLinkInstall, "deep-link-install"],
    [ev.onToolCliOutput, "tool:cli-output"],
    [ev.onModelDownloadProgress, "model:download-progress"],
    [ev.onModelDownloadLog, "model:download-log"],
    [ev.onRuntimeDepInstallProgress, "runtime-dep:install-progress"],
    [ev.onModelRunProgress, "model:run-progress"],
    [ev.onPackageManagerInstallOutput, "package-manager:install-output"],
  ] as Array<[(h: (p: unknown) => void) => Promise<() => void>, string]>)(
    "%#: listens to %s and hands over the payload",
    async (subscribe, event) => {
      const unlisten = vi.fn();
      listenMock.mockResolvedValue(unlisten);
      const handler = vi.fn();
      await expect(subscribe(handler)).resolves.toBe(unlisten);
      const [name, fn] = listenMock.mock.calls[0];
      expect(name).toBe(event);
      fn({ event, payload: { runId: "r" } });
      expect(handler).toHaveBeenCalledWith({ runId: "r" });
    },
  );
});
