// Typed calls of the core's commands. Each function sends the command's exact name and
// camelCase argument keys; a failure rejects with the core's error text, unchanged.
import { invoke } from "./bridge";
import type { InProject, LeavesProject } from "./fs";
import type {
  ChatSession,
  ChatSessionSummary,
  DirEntry,
  GlobalSkillInfo,
  InstalledModelMeta,
  LLMLogEntry,
  ModelDownloadInput,
  ModelEntry,
  ModelRunToolInput,
  ModelToolStatus,
  PackageManagerStatus,
  PendingChatState,
  PendingToolInput,
  SkillInstallResult,
  ToolLogInput,
  ToolStatus,
  TrustLevel,
  WorkflowDocumentOut,
  WorkflowSummary,
} from "./types";

/** Storage root sent to the core; null (or absent) makes the core use its default root. */
export type StoragePath = string | null;

/**
 * Calls a command with `storagePath` first and then every key of `args`; a `storagePath`
 * among `args` wins. The path is sent as given.
 */
export async function invokeWithStorage<T>(
  storagePath: StoragePath,
  cmd: string,
  args?: Record<string, unknown>,
): Promise<T> {
  return invoke<T>(cmd, { storagePath, ...args });
}

// Optional arguments left undefined are not sent at all.
function defined(args: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(args).filter(([, value]) => value !== undefined));
}

function call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(cmd, defined(args));
}

// ---------------------------------------------------------------------------
// Application shell

/** Puts a basis folder first in the tray's recent-folder list. */
export async function recentBasisRecord(path: string): Promise<void> {
  return call("recent_basis_record", { path });
}

// ---------------------------------------------------------------------------
// Local files and desktop helpers

/** Entries of one folder, folders first. */
export async function fsListDir(path: string): Promise<DirEntry[]> {
  return call("fs_list_dir", { path });
}

/** Creates a folder with every missing parent. */
export async function fsCreateDir(path: string, inProject?: InProject): Promise<LeavesProject> {
  return call("fs_create_dir", { path, ...inProject });
}

/** Moves a file or folder to the trash (a link itself, not what it names). */
export async function moveToTrash(path: string, inProject?: InProject): Promise<LeavesProject> {
  return call("move_to_trash", { path, ...inProject });
}

/** Shows a file's folder (or the folder itself) in the file manager. */
export async function revealInFinder(path: string, inProject?: InProject): Promise<LeavesProject> {
  return call("reveal_in_finder", { path, ...inProject });
}

export async function openExternalUrl(url: string): Promise<void> {
  return call("open_external_url", { url });
}

export async function openFileWithDefaultApp(path: string, inProject?: InProject): Promise<LeavesProject> {
  return call("open_file_with_default_app", { path, ...inProject });
}

// ---------------------------------------------------------------------------
// Skills

export async function globalSkillsListAvailable(): Promise<GlobalSkillInfo[]> {
  return call("global_skills_list_available");
}

export async function globalSkillsInstall(a: {
  storagePath: StoragePath;
  skillName: string;
}): Promise<SkillInstallResult> {
  return invokeWithStorage(a.storagePath, "global_skills_install", { skillName: a.skillName });
}

/** Folder names of the installed skills, ascending. */
export async function globalSkillsListInstalled(storagePath: StoragePath): Promise<string[]> {
  return invokeWithStorage(storagePath, "global_skills_list_installed");
}

export async function globalSkillsUninstall(a: { storagePath: StoragePath; name: string }): Promise<void> {
  return invokeWithStorage(a.storagePath, "global_skills_uninstall", { name: a.name });
}

/** The skill's manifest as JSON, or null when it has none. */
export async function globalSkillsGetManifest(a: { storagePath: StoragePath; name: string }): Promise<unknown> {
  return invokeWithStorage(a.storagePath, "global_skills_get_manifest", { name: a.name });
}

/** The skill's stored configuration ({} when there is none). */
export async function globalSkillsGetConfig(a: { storagePath: StoragePath; name: string }): Promise<unknown> {
  return invokeWithStorage(a.storagePath, "global_skills_get_config", { name: a.name });
}

export async function globalSkillsSetConfig(a: {
  storagePath: StoragePath;
  name: string;
  config: unknown;
}): Promise<void> {
  return invokeWithStorage(a.storagePath, "global_skills_set_config", {
    name: a.name,
    config: a.config,
  });
}

/** True when every required setting of the skill is filled. */
export async function globalSkillsIsConfigured(a: { storagePath: StoragePath; name: string }): Promise<boolean> {
  return invokeWithStorage(a.storagePath, "global_skills_is_configured", { name: a.name });
}

/** Installs a skill from a repository; an empty `path` finds the skill by its SKILL.md. */
export async function skillsInstallFromGithub(a: {
  storagePath: StoragePath;
  owner: string;
  repo: string;
  path: string;
  shortName?: string;
}): Promise<SkillInstallResult> {
  return invokeWithStorage(
    a.storagePath,
    "skills_install_from_github",
    defined({ owner: a.owner, repo: a.repo, path: a.path, shortName: a.shortName }),
  );
}

/** Standard output of the skills directory's search tool. */
export async function skillsCliFind(query: string): Promise<string> {
  return call("skills_cli_find", { query });
}

// ---------------------------------------------------------------------------
// Agent tools and workflows

/** Runs one tool call of the assistant and answers the tool's result text. */
export async function chatToolExecute(a: {
  name: string;
  input: unknown;
  storagePath: string;
  llmServerUrl?: string;
  trustLevel?: TrustLevel;
  sessionId?: string;
  runId?: string;
  /** The window whose page runs it: its page loading anew ends the run. */
  window?: string;
}): Promise<string> {
  return call("chat_tool_execute", {
    name: a.name,
    input: a.input,
    storagePath: a.storagePath,
    llmServerUrl: a.llmServerUrl,
    trustLevel: a.trustLevel,
    sessionId: a.sessionId,
    runId: a.runId,
    ...(a.window !== undefined ? { window: a.window } : {}),
  });
}

/**
 * Says the page of `window` loaded (anew): the chat tool runs its earlier page started end,
 * and their entries read as interrupted. Answers how many runs were ended.
 */
export async function chatWindowLoaded(window: string): Promise<number> {
  return call("chat_window_loaded", { window });
}

/**
 * Why every line the assistant runs in the folder `path` would ask for approval (it is the home
 * folder or holds it); null when none need to.
 */
export async function projectRunsAsk(path: string): Promise<string | null> {
  return call("project_runs_ask", { path });
}

/** Ends the processes of the chat tool run `runId`; answers whether it was running. */
export async function chatToolStop(runId: string): Promise<boolean> {
  return call("chat_tool_stop", { runId });
}

/**
 * One-line display text of a tool call. `forApproval`: the line an approval card offers,
 * refused (an error) when the input does not read as the tool's, instead of the tool's name.
 */
export async function chatToolFormatDisplay(a: {
  name: string;
  input: unknown;
  forApproval?: boolean;
}): Promise<string> {
  return call("chat_tool_format_display", {
    name: a.name,
    input: a.input,
    ...(a.forApproval === true ? { forApproval: true } : {}),
  });
}

/** Markdown explanation of a tool call for the approval card. */
export async function chatToolFormatExplanation(a: { name: string; input: unknown }): Promise<string> {
  return call("chat_tool_format_explanation", { name: a.name, input: a.input });
}

export async function workflowList(storagePath?: StoragePath): Promise<WorkflowSummary[]> {
  return call("workflow_list", { storagePath });
}

export async function workflowGet(a: {
  storagePath?: StoragePath;
  sessionId: string;
  workflowId: string;
}): Promise<WorkflowDocumentOut> {
  return call("workflow_get", {
    storagePath: a.storagePath,
    sessionId: a.sessionId,
    workflowId: a.workflowId,
  });
}

export async function workflowDelete(a: {
  storagePath?: StoragePath;
  sessionId: string;
  workflowId: string;
}): Promise<unknown> {
  return call("workflow_delete", {
    storagePath: a.storagePath,
    sessionId: a.sessionId,
    workflowId: a.workflowId,
  });
}

/** Runs one step; answers the step result as JSON text. */
export async function workflowRunStep(a: {
  storagePath?: StoragePath;
  sessionId: string;
  workflowId: string;
  stepIndex: number;
  inputs?: Record<string, unknown>;
  /** The `digest` of the document shown: the core refuses when the file changed since. */
  digest: string;
}): Promise<string> {
  return call("workflow_run_step", {
    storagePath: a.storagePath,
    sessionId: a.sessionId,
    workflowId: a.workflowId,
    stepIndex: a.stepIndex,
    inputs: a.inputs,
    digest: a.digest,
  });
}

/** Runs every step; answers the run report as JSON text (a failure rejects with its report). */
export async function workflowRun(a: {
  storagePath?: StoragePath;
  sessionId: string;
  workflowId: string;
  inputs?: Record<string, unknown>;
  runId?: string;
  /** As for `workflowRunStep`. */
  digest: string;
}): Promise<string> {
  return call("workflow_run", {
    storagePath: a.storagePath,
    sessionId: a.sessionId,
    workflowId: a.workflowId,
    inputs: a.inputs,
    runId: a.runId,
    digest: a.digest,
  });
}

// ---------------------------------------------------------------------------
// Chat sessions, pending chat state and the usage log

/** Session summaries, newest first. */
export async function sessionStoreList(storagePath: string): Promise<ChatSessionSummary[]> {
  return call("session_store_list", { storagePath });
}

export async function sessionStoreCreate(a: { storagePath: string; model?: string | null }): Promise<ChatSession> {
  return call("session_store_create", { storagePath: a.storagePath, model: a.model ?? null });
}

/** The session, or null when it cannot be read. */
export async function sessionStoreGet(a: { storagePath: string; id: string }): Promise<ChatSession | null> {
  return call("session_store_get", { storagePath: a.storagePath, id: a.id });
}

/** Replaces the session's model (null clears it); null when the session cannot be read. */
export async function sessionStoreUpdate(a: {
  storagePath: string;
  id: string;
  model?: string | null;
}): Promise<ChatSession | null> {
  return call("session_store_update", {
    storagePath: a.storagePath,
    id: a.id,
    model: a.model ?? null,
  });
}

export async function sessionStoreAppendMessage(a: {
  storagePath: string;
  id: string;
  role: string;
  content: string;
  /** The answer ended before it was finished; what arrived is kept, marked. */
  cutOff?: boolean;
  /** The person stopped the answer; what arrived is kept, marked. */
  stopped?: boolean;
}): Promise<void> {
  return call("session_store_append_message", {
    storagePath: a.storagePath,
    id: a.id,
    role: a.role,
    content: a.content,
    ...(a.cutOff ? { cutOff: true } : {}),
    ...(a.stopped ? { stopped: true } : {}),
  });
}

/**
 * Claims the session for one exchange of `holder` (one chat view), or keeps the claim alive:
 * false while another holder's exchange has it.
 */
export async function chatExchangeClaim(a: {
  storagePath: string;
  id: string;
  holder: string;
  window: string;
}): Promise<boolean> {
  return call("chat_exchange_claim", { storagePath: a.storagePath, id: a.id, holder: a.holder, window: a.window });
}

export async function chatExchangeRelease(a: { storagePath: string; id: string; holder: string }): Promise<void> {
  return call("chat_exchange_release", { storagePath: a.storagePath, id: a.id, holder: a.holder });
}

/** Takes a message that never reached the server out again, when it is still the last entry. */
export async function sessionStoreTakeBackMessage(a: {
  storagePath: string;
  id: string;
  role: string;
  content: string;
}): Promise<boolean> {
  return call("session_store_take_back_message", {
    storagePath: a.storagePath,
    id: a.id,
    role: a.role,
    content: a.content,
  });
}

export async function sessionStoreAppendTool(a: {
  storagePath: string;
  id: string;
  tool: PendingToolInput;
  /** A tool the server runs without asking. */
  automatic?: boolean;
}): Promise<void> {
  return call("session_store_append_tool", {
    storagePath: a.storagePath,
    id: a.id,
    tool: a.tool,
    ...(a.automatic ? { automatic: true } : {}),
  });
}

/** The one command whose argument keys are snake_case. */
export async function sessionStoreSetToolStatus(a: {
  storagePath: string;
  id: string;
  toolUseId: string;
  status: "pending" | "running" | "stopped";
  /** What the run printed so far, kept with the entry. */
  output?: string;
  /** The window whose page runs it (with "running"). */
  window?: string;
}): Promise<void> {
  return call("session_store_set_tool_status", {
    storage_path: a.storagePath,
    id: a.id,
    tool_use_id: a.toolUseId,
    status: a.status,
    ...(a.output !== undefined ? { output: a.output } : {}),
    ...(a.window !== undefined ? { window: a.window } : {}),
  });
}

/** Replaces the tool item `toolUseId` by a tool log (appended when there is no such item). */
export async function sessionStoreReplaceToolWithLog(a: {
  storagePath: string;
  id: string;
  toolUseId: string;
  entry: ToolLogInput;
}): Promise<void> {
  return call("session_store_replace_tool_with_log", {
    storagePath: a.storagePath,
    id: a.id,
    toolUseId: a.toolUseId,
    entry: a.entry,
  });
}

export async function chatPendingSave(a: {
  storagePath: string;
  sessionId: string;
  state: PendingChatState;
}): Promise<void> {
  return call("chat_pending_save", {
    storagePath: a.storagePath,
    sessionId: a.sessionId,
    state: a.state,
  });
}

/** The stored pending state, or null when there is none. */
export async function chatPendingLoad(a: { storagePath: string; sessionId: string }): Promise<PendingChatState | null> {
  return call("chat_pending_load", { storagePath: a.storagePath, sessionId: a.sessionId });
}

export async function chatPendingDelete(a: { storagePath: string; sessionId: string }): Promise<void> {
  return call("chat_pending_delete", { storagePath: a.storagePath, sessionId: a.sessionId });
}

/** Usage-log records, newest first (the core's default limit is 100). */
export async function logsList(a: { storagePath?: StoragePath; limit?: number }): Promise<LLMLogEntry[]> {
  return call("logs_list", { storagePath: a.storagePath, limit: a.limit });
}

// ---------------------------------------------------------------------------
// Local models

export async function modelsFetchCatalog(): Promise<ModelEntry[]> {
  return call("models_fetch_catalog");
}

export async function modelsListInstalled(): Promise<InstalledModelMeta[]> {
  return call("models_list_installed");
}

export async function modelsDetectTools(): Promise<ToolStatus[]> {
  return call("models_detect_tools");
}

/** Ids of the catalog models usable in chat, sorted. */
export async function modelsChatAvailableCatalogIds(): Promise<string[]> {
  return call("models_chat_available_catalog_ids");
}

/** The catalog model whose program starts the command line, or null. */
export async function modelsResolveCommandToModelId(command: string): Promise<string | null> {
  return call("models_resolve_command_to_model_id", { command });
}

export async function modelsCheckToolStatus(modelId: string): Promise<ModelToolStatus> {
  return call("models_check_tool_status", { modelId });
}

/** The executor's README as markdown. */
export async function modelsReadExecutorReadme(executorId: string): Promise<string> {
  return call("models_read_executor_readme", { executorId });
}

/** Removes a model's installs (only one quant's when `quantId` is given). */
export async function modelsDelete(a: { modelId: string; category: string; quantId?: string | null }): Promise<void> {
  return call("models_delete", {
    modelId: a.modelId,
    category: a.category,
    quantId: a.quantId ?? null,
  });
}

/** Installs one catalog quant; settles when the install has finished. */
export async function modelsDownload(input: ModelDownloadInput): Promise<unknown> {
  return call("models_download", { input });
}

export async function modelsCancelDownload(modelId: string): Promise<void> {
  return call("models_cancel_download", { modelId });
}

export async function modelsInstallRuntimeDepInApp(depId: string): Promise<void> {
  return call("models_install_runtime_dep_in_app", { depId });
}

/** Runs a catalog tool on files; progress arrives as `model:run-progress` events. */
export async function modelsRunTool(storagePath: StoragePath, input: ModelRunToolInput): Promise<unknown> {
  return invokeWithStorage(storagePath, "models_run_tool", { input });
}

/** The model's catalog manifest (untyped JSON; its `actions` list is what the interface reads). */
export async function catalogFetchModelManifest(input: { modelId: string }): Promise<unknown> {
  return call("catalog_fetch_model_manifest", { input });
}

/** The two package-manager rows: homebrew, then python. */
export async function packageManagersDetect(): Promise<PackageManagerStatus[]> {
  return call("package_managers_detect");
}

/** Starts an install; its progress comes as `package-manager:install-output` events. */
export async function packageManagersRunInstall(managerId: string): Promise<void> {
  return call("package_managers_run_install", { managerId });
}

export async function packageManagersOpenInstallUrl(url: string): Promise<void> {
  return call("package_managers_open_install_url", { url });
}
