// A session's timeline with its cards, the live tool output and the answer
// that is still arriving.
import { useLayoutEffect, useMemo, useRef } from "react";
import { observer } from "mobx-react-lite";
import { cn } from "@/lib/utils";
import { WorkflowPlanCard } from "@/workflows/WorkflowPlanCard";
import { CatalogToolsCard } from "./CatalogToolsCard";
import { mergeModelsCheckerLogs, type InstallToolHandler, type PendingToolStatus } from "./catalogCheck";
import { ChatMessageView } from "./ChatMessageView";
import type { ChatItem } from "./ChatServerClient";
import { cliRunStore } from "./CliRunStore";
import type { StreamingToolLog } from "./ChatViewModel";
import { PendingApprovalCard } from "./PendingApprovalCard";
import { StreamingStatusRow } from "./StreamingStatusRow";
import { ToolLogCard, toolLogCardKey } from "./ToolLogCard";

export interface ChatTranscriptProps {
  items: ChatItem[];
  streamingToolLogs: StreamingToolLog[];
  streamingContent: string;
  isStreaming: boolean;
  streamingStatusLabel: string | null;
  toolStatusMap: Record<string, PendingToolStatus>;
  onApproveTool?: (toolUseId: string) => void;
  onInstallTool?: InstallToolHandler;
  approvingToolId?: string | null;
  installingModelId?: string | null;
  className?: string;
  onOutputPathClick?: (path: string) => void;
  onAllCatalogToolsReady?: () => void;
  sessionId: string;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

/** The timeline followed by the streamed tool logs it does not hold yet. */
export function shownItems(items: ChatItem[], streaming: StreamingToolLog[], now = new Date().toISOString()): ChatItem[] {
  const logs = items.filter((i) => i.type === "toolLog");
  const extra: ChatItem[] = [];
  streaming.forEach((s) => {
    const stored = logs.some(
      (l) =>
        text(l.name) === s.name &&
        text(l.command) === text(s.command) &&
        text(l.result) === s.result &&
        text(l.activitySummary ?? l.activity_summary) === text(s.activitySummary),
    );
    if (stored) return;
    const summary = text(s.activitySummary).trim();
    extra.push({
      type: "toolLog",
      toolUseId: `streaming-${extra.length}`,
      name: s.name,
      command: s.command ?? null,
      result: s.result,
      createdAt: now,
      ...(summary !== "" ? { activitySummary: summary } : {}),
    });
  });
  return extra.length === 0 ? items : [...items, ...extra];
}

/** Tool-use ids of waiting tool items the user passed over by sending a newer message. */
export function declinedToolIds(items: ChatItem[]): Set<string> {
  const declined = new Set<string>();
  let laterUserMessage = false;
  for (let i = items.length - 1; i >= 0; i--) {
    const item = items[i];
    if (item.type === "message" && item.role === "user") laterUserMessage = true;
    else if (laterUserMessage && item.type === "tool" && (item.status ?? "pending") === "pending") {
      declined.add(text(item.toolUseId));
    }
  }
  return declined;
}

// How close to the end the reader must be for the view to follow new text.
const FOLLOW_SLACK_PX = 8;

/**
 * Keeps the view at the end while new content arrives, but only while the
 * reader is there: scrolling up stops the pull until they come back down. A
 * message the user sends brings them back to the end.
 */
function useFollowEnd(lastUserIndex: number, deps: unknown[]) {
  const scroller = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  const userIndex = useRef(lastUserIndex);
  const onScroll = () => {
    const el = scroller.current;
    if (el) following.current = el.scrollHeight - el.scrollTop - el.clientHeight <= FOLLOW_SLACK_PX;
  };
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    if (lastUserIndex !== userIndex.current) {
      userIndex.current = lastUserIndex;
      following.current = true;
    }
    if (following.current) el.scrollTop = el.scrollHeight;
  }, [lastUserIndex, ...deps]);
  return { scroller, onScroll };
}

export const ChatTranscript = observer(function ChatTranscript({
  items,
  streamingToolLogs,
  streamingContent,
  isStreaming,
  streamingStatusLabel,
  toolStatusMap,
  onApproveTool,
  onInstallTool,
  approvingToolId,
  installingModelId,
  className,
  onOutputPathClick,
  onAllCatalogToolsReady,
  sessionId,
}: ChatTranscriptProps) {
  const shown = useMemo(() => shownItems(items, streamingToolLogs), [items, streamingToolLogs]);
  const check = useMemo(() => mergeModelsCheckerLogs(shown), [shown]);
  const own = sessionId.trim();
  const live = own !== "" && own === cliRunStore.activeSessionId ? cliRunStore.liveToolLog : null;
  const liveResult = live?.result;
  const declined = useMemo(() => declinedToolIds(items), [items]);
  const lastUserIndex = useMemo(() => {
    let i = items.length - 1;
    while (i >= 0 && !(items[i].type === "message" && items[i].role === "user")) i--;
    return i;
  }, [items]);
  const { scroller, onScroll } = useFollowEnd(lastUserIndex, [
    shown,
    streamingContent,
    isStreaming,
    streamingStatusLabel,
    liveResult,
  ]);

  return (
    <div
      ref={scroller}
      onScroll={onScroll}
      className={cn("flex flex-col gap-3 overflow-y-auto px-4 py-3", className)}
      data-testid="chat-transcript"
    >
      {shown.map((item, index) => {
        const id = text(item.toolUseId);
        if (item.type === "message") {
          return (
            <ChatMessageView
              key={`m-${index}`}
              role={text(item.role)}
              content={text(item.content)}
              cutOff={item.cut_off === true || item.cutOff === true}
              onOutputPathClick={onOutputPathClick}
            />
          );
        }
        if (item.type === "tool") {
          return (
            <PendingApprovalCard
              key={`tool-${id || index}`}
              item={item}
              toolStatus={toolStatusMap[id]}
              onApproveTool={onApproveTool}
              onInstallTool={onInstallTool}
              approvingToolId={approvingToolId}
              installingModelId={installingModelId}
              declined={declined.has(id)}
            />
          );
        }
        if (item.type === "toolLog") {
          if (item.name === "models_checker" && check) {
            if (index !== check.anchorIndex) return null;
            return (
              <CatalogToolsCard
                key={`check-${index}`}
                check={check}
                onInstallTool={onInstallTool}
                installingModelId={installingModelId}
                isStreaming={isStreaming}
                sessionId={sessionId}
                onAllCatalogToolsReady={onAllCatalogToolsReady}
              />
            );
          }
          const cardKey = toolLogCardKey(text(item.name), index, id);
          if (item.name === "build_workflows") {
            // Stored entries see the rest of the timeline: later runs mark their steps.
            const stored = index < items.length;
            return (
              <WorkflowPlanCard
                key={cardKey}
                result={text(item.result)}
                activitySummary={text(item.activitySummary ?? item.activity_summary) || undefined}
                timeline={stored ? items : undefined}
                index={stored ? index : undefined}
              />
            );
          }
          return (
            <ToolLogCard
              key={cardKey}
              item={{
                name: text(item.name),
                command: typeof item.command === "string" ? item.command : undefined,
                result: text(item.result),
                input: item.input,
                activitySummary: text(item.activitySummary ?? item.activity_summary) || undefined,
                toolUseId: id,
              }}
            />
          );
        }
        return null;
      })}
      {live && (
        <ToolLogCard
          key={toolLogCardKey(live.name)}
          live
          item={{ name: live.name, command: live.command, result: live.result, truncated: live.truncated }}
        />
      )}
      {streamingContent !== "" && (
        <ChatMessageView role="assistant" content={streamingContent} isStreaming onOutputPathClick={onOutputPathClick} />
      )}
      {isStreaming && !live && (
        <StreamingStatusRow streamingStatusLabel={streamingStatusLabel} streamingContent={streamingContent} />
      )}
    </div>
  );
});
