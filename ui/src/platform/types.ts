// Records exchanged with the core: command answers, command inputs and event payloads.
// Keys are spelled exactly as the core sends or expects them.

// ---------------------------------------------------------------------------
// Local models: catalog, installs, runs

/** How a catalog record is run. */
export interface Executor {
  runtimeToolId?: string;
  binaryName?: string;
  installHint?: string;
}

/** One installable variant of a catalog record. */
export interface ModelQuant {
  quantId: string;
  label: string;
  fileName: string;
  fileSizeGb: number;
  /** http(s) URL, or `pip://<spec>[:<python>]`, `brew://<formula>`, `brewcask://<cask>`. */
  downloadUrl: string;
  format: string;
  appleSiliconOnly: boolean;
  pipPythonModule?: string;
}

/** One record of the model catalog. */
export interface ModelEntry {
  modelId: string;
  modelName: string;
  /** "model" or "tool" (command-line tools). */
  kind: string;
  subTitle?: string;
  /** The domain: speech, image, ocr_document, utility, ... */
  category: string;
  developer?: string;
  description?: string;
  useCases?: string[];
  targetUsers?: string[];
  hfRepo?: string;
  license?: string;
  tags?: string[];
  minRamGb?: number;
  recommendedRamGb?: number;
  appleSiliconOptimized?: boolean;
  /** Extensions with their leading dot. */
  supportFileFormats?: string[];
  executor?: Executor;
  quants?: ModelQuant[];
}

/** Install record of a model in the model store. */
export interface InstalledModelMeta {
  modelId: string;
  fileName: string;
  category: string;
  installedAt: string;
  path: string;
  quantId?: string;
  brewFormula?: string;
  /** "local" or "pip". */
  source: string;
}

/** Detection result of one catalog tool. */
export interface ToolStatus {
  modelId: string;
  binaryName?: string;
  globalPath?: string;
  localPath?: string;
  available: boolean;
  source?: "global" | "local";
  installHint?: string;
}

/** Answer of `models_check_tool_status`. */
export interface ModelToolStatus {
  modelId: string;
  installed: boolean;
  category: string;
  domain: string;
  kind: string;
  installHint?: string;
  quants?: ModelQuant[];
}

/** The `input` of `models_download`. */
export interface ModelDownloadInput {
  modelId: string;
  downloadUrl: string;
  fileName: string;
  category: string;
  quantId?: string | null;
}

/** The `input` of `models_run_tool`; an empty `runId` makes the core choose one. */
export interface ModelRunToolInput {
  modelId: string;
  filePaths: string[];
  args: string[];
  runId: string;
}

/** One row of `package_managers_detect`. */
export interface PackageManagerStatus {
  /** "homebrew" or "python". */
  id: string;
  label: string;
  license: string;
  gplResponsibility: string;
  installed: boolean;
  path?: string;
  installUrl: string;
  installCommand?: string;
  estimatedInstall: string;
}

// ---------------------------------------------------------------------------
// Workflows

export interface WorkflowSummary {
  session_id: string;
  workflow_id: string;
  label: string | null;
  description: string | null;
  tags: string[] | null;
  step_count: number;
  modified_at: string | null;
}

export interface WorkflowStepOut {
  tool: string;
  run_kind: "cli" | "python";
  summary: string;
  ui: Record<string, unknown> | null;
}

export interface WorkflowDocumentOut {
  id: string;
  label: string | null;
  description: string | null;
  tags: string[] | null;
  ui: Record<string, unknown> | null;
  steps: WorkflowStepOut[];
  /** Names the stored file as read; a run hands it back so that only these steps run. */
  digest: string;
}

// ---------------------------------------------------------------------------
// Chat sessions as the core stores and answers them (item keys in snake_case)

export interface TimelineMessage {
  type: "message";
  role: string;
  content: string;
}

export interface TimelineTool {
  type: "tool";
  tool_use_id: string;
  name: string;
  command: string;
  explanation: string | null;
  input: unknown;
  status: "pending" | "running";
  created_at: string;
  updated_at: string;
}

export interface TimelineToolLog {
  type: "toolLog";
  tool_use_id: string;
  name: string;
  command: string | null;
  result: string;
  created_at: string;
  input?: unknown;
  activity_summary?: string;
}

export type TimelineItem = TimelineMessage | TimelineTool | TimelineToolLog;

export interface ChatSession {
  id: string;
  model: string | null;
  messages: TimelineItem[];
  createdAt: string;
  updatedAt: string;
}

/** One row of `session_store_list`. */
export interface ChatSessionSummary {
  id: string;
  updatedAt: string;
  title: string | null;
}

/** The `tool` of `session_store_append_tool`. */
export interface PendingToolInput {
  toolUseId: string;
  name: string;
  command: string;
  explanation?: string | null;
  input: unknown;
  status: "pending" | "running";
  createdAt: string;
  updatedAt: string;
}

/** The `entry` of `session_store_replace_tool_with_log`. */
export interface ToolLogInput {
  toolUseId: string;
  name: string;
  command?: string | null;
  result: string;
  createdAt: string;
  input?: unknown;
  activitySummary?: string;
}

/** A tool call that the interface runs without asking (pending state "local_auto_tools"). */
export interface PendingLocalTool {
  id: string;
  name: string;
  input?: unknown;
}

/** The chat server's pending state, kept and sent back as is; only `kind` and `tools` are read. */
export interface PendingChatState {
  kind: "approval" | "local_auto_tools" | (string & {});
  tools?: PendingLocalTool[];
  [key: string]: unknown;
}

/** Trust level of a tool run; only "user_approved" counts as approval. */
export type TrustLevel = "auto" | "user_approved";

// ---------------------------------------------------------------------------
// Usage log

export interface LLMLogEntry {
  id: string;
  timestamp: string;
  provider: string;
  model: string;
  context?: {
    ruleId?: string;
    sessionId?: string;
    agentId?: string;
    type: string;
  };
  usage?: {
    promptTokens: number;
    completionTokens: number;
    totalTokens: number;
  };
  cost?: {
    costPerInputToken: number | null;
    costPerOutputToken: number | null;
    totalCostUsd: number | null;
    estimated?: boolean;
  };
  inputLength?: number;
  outputLength?: number;
}

// ---------------------------------------------------------------------------
// Local files and skills

/** One entry of a folder listing; `hasChildren` always equals `isDirectory`. */
export interface DirEntry {
  name: string;
  path: string;
  isDirectory: boolean;
  hasChildren: boolean;
}

/** One skill of the prebuilt library. */
export interface GlobalSkillInfo {
  shortName: string;
  toolName: string;
  sourceDir: string;
}

export interface SkillInstallResult {
  /** Folder name under which the skill was installed. */
  skillName: string;
  toolName: string;
}

// ---------------------------------------------------------------------------
// Event payloads

/** `tool:cli-output`: one chunk of a streamed run's output. */
export interface CliOutputEvent {
  runId: string;
  stream: "stdout" | "stderr";
  chunk: string;
}

/** `model:download-progress`; brew and pip installs send one zero-count event with a `status`. */
export interface ModelDownloadProgressEvent {
  modelId: string;
  downloadedBytes: number;
  totalBytes: number;
  percent: number;
  status?: "installing_via_brew" | "installing_via_brew_cask" | "installing_via_pip";
}

/** `model:download-log`: one output line of an install's child process. */
export interface ModelDownloadLogEvent {
  modelId: string;
  line: string;
}

/** `runtime-dep:install-progress`. */
export interface RuntimeDepInstallProgressEvent {
  depId: string;
  message: string;
  done: boolean;
  error?: string;
}

/** The `result` of a "done" run progress event. */
export interface RunProgressResult {
  status: string;
  error?: string | null;
  output_path?: string | null;
  script?: string;
  language?: string;
  word_count?: number;
  [key: string]: unknown;
}

/** `model:run-progress`. */
export interface RunProgressEvent {
  runId: string;
  type: "start" | "step" | "warning" | "error" | "done";
  message: string;
  result?: RunProgressResult;
}

/** `package-manager:install-output`. */
export interface PackageManagerInstallOutputEvent {
  managerId: string;
  line: string;
  done: boolean;
  error: string | null;
  openedInTerminal: boolean;
}

/** `open-basis-folder`: the folder chosen in the tray menu. */
export type OpenBasisFolderEvent = string;

/** `deep-link-install`: the model id of a launch link. */
export type DeepLinkInstallEvent = string;
