// The panel under the preview: start a chat about the selection, run a tool on it by hand,
// or run a saved workflow on it.
import { useEffect, useState } from "react";
import type { ReactNode } from "react";
import { observer } from "mobx-react-lite";
import { ChatComposer, useMentionItems, chatServerBaseUrl, createSession } from "@/chat";
import { ErrorBox } from "@/components/ErrorBox";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "@/components/ui/tabs";
import { useDraft } from "@/window/drafts";
import { errorText } from "@/lib/format";
import { ActionRunPanel, modelActionsStore, modelRunsStore } from "@/models";
import { useStorageIfProvided } from "@/window/storage/StorageContext";
import { runPanelShown, useWorkflowsTabState, WorkflowRunSidePanel, WorkflowsTab } from "@/workflows";
import { fileModeStore, type FileContentTab } from "../FileModeStore";
import { fileSelectionStore } from "../FileSelectionStore";
import { folderEntries } from "../tree";
import { useOpenPathInFileMode } from "../useOpenPathInFileMode";
import {
  CHAT_MODEL,
  chatPlaceholder,
  firstChatMessage,
  openChatSidePanel,
  pathExtensions,
  runFailure,
  runInputs,
  runtimeDepPrompt,
} from "./panelLogic";
import { ManualRunArea } from "./ManualRunArea";

export interface FileContentPanelProps {
  /** The preview shown above the tabs. */
  children?: ReactNode;
  storagePathForBackend: string | null;
  selectedFolderPath: string | null;
  filesForRunEffective: string[];
  isFolderSelected: boolean;
  selectedModelId: string | null;
  onSelectModel: (id: string | null) => void;
  fileForRun: string | null;
  filePathsForModelFilter: string[];
  onOpenChatPanel: (chat: { sessionId: string; initialMessage: string }) => void;
  onRunWithArgs: (modelId: string, files: string[], args: string[]) => Promise<void>;
  /** Opens a workflow's output file in the tree. */
  onOpenOutputFile?: (path: string) => void;
  activeTab?: FileContentTab;
  onActiveTabChange?: (tab: FileContentTab) => void;
}

function ChatTab({
  storagePathForBackend,
  selectedFolderPath,
  filesForRunEffective,
  isFolderSelected,
  filePathsForModelFilter,
  onOpenChatPanel,
}: FileContentPanelProps) {
  // The draft is kept per file while the person looks at other tabs and screens.
  const [text, setText] = useDraft(`file-chat:${selectedFolderPath ?? ""}:${filesForRunEffective.join("\n")}`);
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const mentionItems = useMentionItems(pathExtensions(filePathsForModelFilter));

  const send = async () => {
    const trimmed = text.trim();
    if (trimmed === "" || storagePathForBackend === null || creating) return;
    setCreating(true);
    setError(null);
    try {
      const session = await createSession(storagePathForBackend, { model: CHAT_MODEL });
      onOpenChatPanel({
        sessionId: session.id,
        initialMessage: firstChatMessage(trimmed, selectedFolderPath, filesForRunEffective),
      });
      setText("");
    } catch (e) {
      setError(errorText(e));
    } finally {
      setCreating(false);
    }
  };

  return (
    <div className="flex flex-col gap-2">
      <ChatComposer
        value={text}
        onChange={setText}
        onSend={() => void send()}
        streaming={creating}
        disabled={storagePathForBackend === null}
        placeholder={chatPlaceholder(isFolderSelected, filesForRunEffective.length)}
        // A new file's name box takes the typing, never the composer.
        autoFocus={fileSelectionStore.renamingPath === null}
        mentionItems={mentionItems}
        chatServerConfigured={chatServerBaseUrl() !== null}
      />
      {error !== null && <ErrorBox>{error}</ErrorBox>}
    </div>
  );
}

export const FileContentPanel = observer(function FileContentPanel(props: FileContentPanelProps) {
  const { children, selectedModelId, onSelectModel, fileForRun, filesForRunEffective, onRunWithArgs } = props;
  const { storagePathForBackend, onOpenOutputFile } = props;
  const [ownTab, setOwnTab] = useState<FileContentTab>("chat");
  const tab = props.activeTab ?? ownTab;
  const [modelPanelOpen, setModelPanelOpen] = useState(false);
  const [running, setRunning] = useState(false);
  const [progressText, setProgressText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const workflows = useWorkflowsTabState(storagePathForBackend);

  useEffect(() => {
    if (selectedModelId !== null) void modelActionsStore.loadActions(selectedModelId);
  }, [selectedModelId]);
  const hasActions = selectedModelId !== null && modelActionsStore.hasActions(selectedModelId);
  // A chosen tool with actions opens its panel by itself.
  useEffect(() => {
    if (hasActions) setModelPanelOpen(true);
  }, [hasActions, selectedModelId]);

  const changeTab = (value: string) => {
    const next = value as FileContentTab;
    setOwnTab(next);
    props.onActiveTabChange?.(next);
  };

  const run = async (modelId: string, files: string[], args: string[]) => {
    setRunning(true);
    setProgressText("Running...");
    setError(null);
    try {
      await onRunWithArgs(modelId, files, args);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setRunning(false);
      setProgressText("");
    }
  };

  const latestRun = fileForRun !== null ? modelRunsStore.getRunsForFile(fileForRun)[0] : undefined;
  const actionPanel =
    tab === "manual" && modelPanelOpen && hasActions && filesForRunEffective.length > 0 && selectedModelId !== null;
  const workflowPanel = tab === "workflows" && runPanelShown(workflows);
  const sidePanel = actionPanel || workflowPanel;

  return (
    <div className="flex h-full min-h-0 w-full" data-testid="file-content-panel">
      <div className={sidePanel ? "min-w-0 flex-1 overflow-hidden" : "min-w-0 flex-1 overflow-y-auto"}>
        <div className="mx-auto flex w-full flex-col items-center gap-4 p-6">
          {children}
          <Tabs value={tab} onValueChange={changeTab} className="w-full max-w-[600px]">
            <TabsList>
              <TabsTrigger value="chat">Chat</TabsTrigger>
              <TabsTrigger value="manual">Manual</TabsTrigger>
              <TabsTrigger value="workflows">Workflows</TabsTrigger>
            </TabsList>
            <TabsContent value="chat" className="pt-2">
              <ChatTab {...props} />
            </TabsContent>
            <TabsContent value="manual" className="pt-2">
              <ManualRunArea
                filePathsForModelFilter={props.filePathsForModelFilter}
                selectedModelId={selectedModelId}
                onSelectModel={onSelectModel}
                hasDetailPanel={hasActions}
                detailPanelOpen={modelPanelOpen}
                onOpenDetailPanel={() => setModelPanelOpen(true)}
                running={running}
                progressText={progressText}
                error={error}
                onErrorChange={setError}
                latestRun={latestRun}
              />
            </TabsContent>
            <TabsContent value="workflows" className="pt-2">
              <WorkflowsTab storagePath={storagePathForBackend} state={workflows} />
            </TabsContent>
          </Tabs>
        </div>
      </div>
      {actionPanel && (
        <ActionRunPanel
          key={selectedModelId}
          className="w-[400px] shrink-0 border-l"
          modelId={selectedModelId}
          files={filesForRunEffective}
          actions={modelActionsStore.getActions(selectedModelId)}
          running={running}
          onClose={() => setModelPanelOpen(false)}
          onRun={run}
        />
      )}
      {workflowPanel && (
        <WorkflowRunSidePanel
          className="w-[400px] shrink-0 border-l"
          storagePath={storagePathForBackend}
          state={workflows}
          files={filesForRunEffective}
          onOpenOutputFile={onOpenOutputFile}
        />
      )}
    </div>
  );
});

/** The panel fed from the Files screen's stores: what the selection stands for and its handlers. */
export const SelectionContentPanel = observer(function SelectionContentPanel({ children }: { children?: ReactNode }) {
  const storagePathForBackend = useStorageIfProvided()?.storagePathForBackend ?? null;
  const openPath = useOpenPathInFileMode();
  const store = fileModeStore;
  const selection = fileSelectionStore;
  const folder = selection.selectedFolderPath;
  const entries = folderEntries(store.fileTree, folder);
  const inputs = runInputs({
    folder,
    folderEntries: entries,
    selectedFiles: selection.selectedFiles,
    primaryFile: selection.primaryFile,
    selectedFile: store.selectedFile,
  });

  const runWithArgs = async (modelId: string, files: string[], args: string[]) => {
    if (files.length === 0) return;
    try {
      await modelRunsStore.startRunWithArgs(storagePathForBackend, modelId, files, args);
    } catch (e) {
      const failure = runFailure(e);
      if ("depId" in failure) runtimeDepPrompt.open(failure.depId);
      else store.showStatus(failure.status, true);
    }
  };

  return (
    <FileContentPanel
      storagePathForBackend={storagePathForBackend}
      selectedFolderPath={folder}
      isFolderSelected={folder !== null}
      selectedModelId={store.runPanelSelectedModelId}
      onSelectModel={store.setRunPanelSelectedModelId}
      {...inputs}
      onOpenChatPanel={({ sessionId, initialMessage }) => openChatSidePanel(sessionId, initialMessage)}
      onRunWithArgs={runWithArgs}
      onOpenOutputFile={(path) => void openPath(path)}
      activeTab={store.fileContentTab}
      onActiveTabChange={store.setFileContentTab}
    >
      {children}
    </FileContentPanel>
  );
});
