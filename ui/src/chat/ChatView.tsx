// One chat session: transcript, composer, and the banner for what went wrong.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { observer } from "mobx-react-lite";
import { ErrorBanner } from "@/components/ErrorBox";
import { cn } from "@/lib/utils";
import { modelsStore, RuntimeDepSetupDialog } from "@/models";
import { onChatSessionChanged } from "@/platform/events";
import { useStorage } from "@/window/storage/StorageContext";
import { addWorkSource } from "@/window/workInProgress";
import { ChatTranscript } from "./ChatTranscript";
import { chatServerBaseUrl } from "./ChatServerClient";
import { ChatViewModel } from "./ChatViewModel";
import type { ShownCall } from "./shownTool";
import {
  ChatComposer,
  estimateContextTokens,
  revokePreview,
  useMentionItems,
  type ComposerAttachment,
} from "./composer";

export interface ChatViewProps {
  sessionId: string;
  initialPendingContent?: string;
  onConsumeInitialPendingContent?: () => void;
  className?: string;
  onOutputPathClick?: (path: string) => void;
  /** The message box takes the keyboard when it appears (a session just made or chosen). */
  autoFocus?: boolean;
}

/** Reloads the window's model data a moment after the page is shown again. */
function useModelsReloadOnVisible() {
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    const onVisibility = () => {
      if (document.visibilityState !== "visible") return;
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        void modelsStore.load();
      }, 400);
    };
    document.addEventListener("visibilitychange", onVisibility);
    return () => {
      document.removeEventListener("visibilitychange", onVisibility);
      if (timer !== null) clearTimeout(timer);
    };
  }, []);
}

/** The configured chat server's host, for the composer's footer. */
function chatServerHost(): string | null {
  const base = chatServerBaseUrl();
  if (base === null) return null;
  try {
    return new URL(base).host || base;
  } catch {
    return base;
  }
}

export const ChatView = observer(function ChatView({
  sessionId,
  initialPendingContent,
  onConsumeInitialPendingContent,
  className,
  onOutputPathClick,
  autoFocus = false,
}: ChatViewProps) {
  const { storagePathForBackend } = useStorage();
  const storageRef = useRef(storagePathForBackend);
  storageRef.current = storagePathForBackend;
  const vm = useMemo(() => new ChatViewModel(sessionId, { storagePath: () => storageRef.current }), [sessionId]);
  useEffect(() => () => vm.dispose(), [vm]);
  // Changes other windows make to the session show here as they are stored.
  useEffect(() => {
    let gone = false;
    let unlisten: (() => void) | null = null;
    void onChatSessionChanged((change) => vm.sessionChanged(change)).then(
      (off) => (gone ? off() : (unlisten = off)),
      () => {},
    );
    return () => {
      gone = true;
      unlisten?.();
    };
  }, [vm]);
  // A restart after an update waits while an answer is still coming.
  useEffect(() => addWorkSource(() => vm.isStreaming), [vm]);
  const [draft, setDraft] = useState("");
  const [files, setFiles] = useState<ComposerAttachment[]>([]);
  const mentionItems = useMentionItems();
  useModelsReloadOnVisible();

  useEffect(() => {
    void vm.reloadSession();
    if (storagePathForBackend) void modelsStore.load();
  }, [vm, storagePathForBackend]);

  // A first message brought along by the page or panel, sent once.
  const consume = useRef(onConsumeInitialPendingContent);
  consume.current = onConsumeInitialPendingContent;
  const loaded = vm.session !== null;
  useEffect(() => {
    if (loaded && initialPendingContent && initialPendingContent.trim() !== "") {
      void vm.sendInitial(initialPendingContent, () => consume.current?.());
    }
  }, [vm, loaded, initialPendingContent]);

  // The pending commands' catalog models follow the timeline.
  const messages = vm.session?.messages;
  // Handlers that stay the same, so entries of the transcript are not drawn again for them.
  const onApproveTool = useCallback((id: string, call: ShownCall) => void vm.approvePendingTool(id, call), [vm]);
  const onInstallTool = useCallback(
    (modelId: string, category: string, quant: { quantId?: string | null; downloadUrl: string; fileName: string }) =>
      void vm.installFromToolCard(modelId, category, quant),
    [vm],
  );
  // The stored timeline's share of the context size, counted once per timeline.
  const timelineTokens = useMemo(() => estimateContextTokens(messages ?? []), [messages]);
  useEffect(() => {
    void vm.lookUpToolStatuses();
  }, [vm, messages, vm.toolStatusMap]);

  if (!vm.session) return <div className={cn("p-4 text-sm text-muted-foreground", className)}>Loading...</div>;

  const send = () => {
    if (vm.isStreaming) return;
    const text = vm.composeText(draft, files);
    if (text === null) return;
    setDraft("");
    files.forEach(revokePreview);
    setFiles([]);
    void vm.sendMessage(text);
  };

  const roomTokens =
    timelineTokens +
    estimateContextTokens([], {
      streamBuffer: vm.isStreaming ? vm.streamingContent : undefined,
      draft,
      attachmentNames: files.map((f) => f.name),
    });

  return (
    <div className={cn("flex h-full min-h-0 flex-col", className)} data-testid="chat-view">
      <ErrorBanner className="m-3" error={vm.error} />
      <ChatTranscript
        className="min-h-0 flex-1"
        items={vm.session.messages}
        streamingToolLogs={vm.streamingToolLogs}
        streamingContent={vm.streamingContent}
        isStreaming={vm.isStreaming}
        streamingStatusLabel={vm.streamingStatusLabel}
        toolStatusMap={vm.toolStatusMap}
        onApproveTool={onApproveTool}
        onInstallTool={onInstallTool}
        approvingToolId={vm.approvingToolId}
        installingModelId={vm.installingModelId}
        onOutputPathClick={onOutputPathClick}
        onAllCatalogToolsReady={vm.continueAfterCatalogTools}
        sessionId={sessionId}
      />
      {vm.busyElsewhere && !vm.isStreaming && (
        <div className="px-4 pb-1 text-xs text-muted-foreground" data-testid="chat-busy-elsewhere">
          Answering in another window…
        </div>
      )}
      {vm.runtimeDep !== null && (
        <RuntimeDepSetupDialog open onOpenChange={(open) => !open && vm.closeRuntimeDep()} depId={vm.runtimeDep} />
      )}
      <ChatComposer
        className="border-t"
        value={draft}
        onChange={setDraft}
        files={files}
        onFilesChange={setFiles}
        onSend={send}
        onStop={() => vm.stop()}
        streaming={vm.isStreaming}
        placeholder="Type your message..."
        mentionItems={mentionItems}
        roomTokenCount={roomTokens}
        chatServerConfigured={chatServerBaseUrl() !== null}
        chatServerHost={chatServerHost()}
        autoFocus={autoFocus}
        givenBack={vm.returnedDraft}
      />
    </div>
  );
});
