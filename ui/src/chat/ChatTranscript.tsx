// A session's timeline with its cards, the live tool output and the answer
// that is still arriving. Only the entries in view (and a few around them) are
// drawn, so a session of thousands of messages costs no more than a screenful;
// a streamed answer redraws only itself.
import {
  useCallback,
  useLayoutEffect,
  useMemo,
  useRef,
  type KeyboardEvent,
  type ReactNode,
  type WheelEvent,
} from "react";
import { observer } from "mobx-react-lite";
import { observeElementRect, useVirtualizer } from "@tanstack/react-virtual";
import { cn } from "@/lib/utils";
import { WorkflowPlanCard } from "@/chat/WorkflowPlanCard";
import { CatalogToolsCard } from "./CatalogToolsCard";
import { mergeModelsCheckerLogs, type InstallToolHandler, type PendingToolStatus } from "./catalogCheck";
import { ChatMessageView } from "./ChatMessageView";
import type { ChatItem } from "./ChatSessionStore";
import { cliRunStore } from "./CliRunStore";
import type { StreamingToolLog } from "./ChatViewModel";
import { PendingApprovalCard } from "./PendingApprovalCard";
import type { ShownCall } from "./shownTool";
import { StreamingStatusRow } from "./StreamingStatusRow";
import { ToolLogCard, toolLogCardKey, type ToolLogCardItem } from "./ToolLogCard";

export interface ChatTranscriptProps {
  items: ChatItem[];
  streamingToolLogs: StreamingToolLog[];
  streamingContent: string;
  isStreaming: boolean;
  streamingStatusLabel: string | null;
  toolStatusMap: Record<string, PendingToolStatus>;
  onApproveTool?: (toolUseId: string, call: ShownCall) => void;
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
export function shownItems(
  items: ChatItem[],
  streaming: StreamingToolLog[],
  now = new Date().toISOString(),
): ChatItem[] {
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
// Keys that scroll a view up.
const KEYS_UP = new Set(["ArrowUp", "PageUp", "Home"]);

/**
 * Keeps the view at the end while new content arrives, but only while the
 * reader is there: scrolling up stops the pull until they come back down. A
 * message the user sends brings them back to the end.
 *
 * The reader's own move decides, not only where the view stands: a wheel turned
 * up or a key that scrolls up stops the pull at once, before the scroll it
 * starts has moved the view (a smooth scroll moves it a few pixels a frame, and
 * a frame drawn meanwhile must not pull it back). Any move up away from the end
 * stops it too; only a move down to the end starts it again.
 */
function useFollowEnd() {
  const scroller = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  // Set once the list has placed the view where it starts: until then no move is the reader's.
  const placed = useRef(false);
  const lastTop = useRef(0);
  const lastHeight = useRef(0);
  const read = useCallback(() => {
    const el = scroller.current;
    if (!el || !placed.current) return;
    const top = el.scrollTop;
    const fromEnd = el.scrollHeight - top - el.clientHeight;
    // The end as it stood when last read: blocks that come into view may grow the text
    // between a move and its scroll event.
    const reachedEnd = fromEnd <= FOLLOW_SLACK_PX || top + el.clientHeight >= lastHeight.current - FOLLOW_SLACK_PX;
    // A text that got shorter moves the view up by itself; the reader did not.
    const shorter = el.scrollHeight < lastHeight.current;
    if (top < lastTop.current - 1 && fromEnd > 1 && !shorter) following.current = false;
    else if (top > lastTop.current && reachedEnd) following.current = true;
    lastTop.current = top;
    lastHeight.current = el.scrollHeight;
  }, []);
  const stop = useCallback(() => {
    const el = scroller.current;
    if (el && el.scrollTop > 0) following.current = false;
  }, []);
  const onWheel = useCallback((e: WheelEvent<HTMLDivElement>) => e.deltaY < 0 && stop(), [stop]);
  const onKeyDown = useCallback((e: KeyboardEvent<HTMLDivElement>) => KEYS_UP.has(e.key) && stop(), [stop]);
  const followIfAtEnd = useCallback(() => {
    const el = scroller.current;
    if (!el || !placed.current) return;
    // A move whose scroll event has not come yet counts as well.
    read();
    if (!following.current) return;
    el.scrollTop = el.scrollHeight;
    lastTop.current = el.scrollTop;
    lastHeight.current = el.scrollHeight;
  }, [read]);
  // After each drawing of the transcript, once the list has placed its rows: the list sets the
  // view at its top when it first sees it, which is the list's move, not the reader's.
  const userIndex = useRef<number | undefined>(undefined);
  const drawn = useCallback(
    (lastUserIndex: number) => {
      const el = scroller.current;
      if (!el) return;
      if (!placed.current) {
        placed.current = true;
        lastTop.current = el.scrollTop;
      }
      if (lastUserIndex !== userIndex.current) {
        userIndex.current = lastUserIndex;
        following.current = true;
      }
      followIfAtEnd();
    },
    [followIfAtEnd],
  );
  return { scroller, onScroll: read, onWheel, onKeyDown, followIfAtEnd, drawn };
}

// The card of an automatic tool cut short: what it printed is its result.
function interruptedCardItemOf(item: ChatItem): ToolLogCardItem {
  return cardItemOf({ ...item, result: text(item.output) }, item);
}

// The card item of a tool log, made once per timeline item so that a card whose
// entry did not change is not drawn again.
const cardItems = new WeakMap<ChatItem, ToolLogCardItem>();
function cardItemOf(item: ChatItem, keyedBy: ChatItem = item): ToolLogCardItem {
  let card = cardItems.get(keyedBy);
  if (!card) {
    card = {
      name: text(item.name),
      command: typeof item.command === "string" ? item.command : undefined,
      result: text(item.result),
      input: item.input,
      activitySummary: text(item.activitySummary ?? item.activity_summary) || undefined,
      toolUseId: text(item.toolUseId),
    };
    cardItems.set(keyedBy, card);
  }
  return card;
}

interface Row {
  key: string;
  node: ReactNode;
}

// A guess at an entry's height before it is drawn and measured.
const ESTIMATED_ROW_PX = 96;
// Gap between entries.
const ROW_GAP_PX = 12;
const INITIAL_VIEW = { width: 800, height: 800 };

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
  const { scroller, onScroll, onWheel, onKeyDown, followIfAtEnd, drawn } = useFollowEnd();

  const rows: Row[] = [];
  shown.forEach((item, index) => {
    const id = text(item.toolUseId);
    if (item.type === "message") {
      rows.push({
        key: `m-${index}`,
        node: (
          <ChatMessageView
            role={text(item.role)}
            content={text(item.content)}
            cutOff={item.cut_off === true || item.cutOff === true}
            stopped={item.stopped === true}
            onOutputPathClick={onOutputPathClick}
          />
        ),
      });
    } else if (item.type === "tool" && item.automatic === true) {
      // Running here, it is the live card below. Running for another page (another window,
      // or this one before it loaded anew), it shows what it printed so far; otherwise the
      // program or that page ended while it ran.
      if (item.status === "running" && live) return;
      const running = item.status === "running";
      rows.push({
        key: `tool-${id || index}`,
        node: <ToolLogCard item={interruptedCardItemOf(item)} live={running} interrupted={!running} />,
      });
    } else if (item.type === "tool") {
      rows.push({
        key: `tool-${id || index}`,
        node: (
          <PendingApprovalCard
            item={item}
            sessionId={sessionId}
            toolStatus={toolStatusMap[id]}
            onApproveTool={onApproveTool}
            onInstallTool={onInstallTool}
            approvingToolId={approvingToolId}
            installingModelId={installingModelId}
            declined={declined.has(id)}
          />
        ),
      });
    } else if (item.type === "toolLog") {
      if (item.name === "models_checker" && check) {
        if (index !== check.anchorIndex) return;
        rows.push({
          key: `check-${index}`,
          node: (
            <CatalogToolsCard
              check={check}
              onInstallTool={onInstallTool}
              installingModelId={installingModelId}
              isStreaming={isStreaming}
              sessionId={sessionId}
              onAllCatalogToolsReady={onAllCatalogToolsReady}
            />
          ),
        });
        return;
      }
      const cardKey = toolLogCardKey(text(item.name), index, id);
      if (item.name === "build_workflows") {
        // Stored entries see the rest of the timeline: later runs mark their steps.
        const stored = index < items.length;
        rows.push({
          key: cardKey,
          node: (
            <WorkflowPlanCard
              result={text(item.result)}
              activitySummary={text(item.activitySummary ?? item.activity_summary) || undefined}
              timeline={stored ? items : undefined}
              index={stored ? index : undefined}
            />
          ),
        });
        return;
      }
      rows.push({ key: cardKey, node: <ToolLogCard item={cardItemOf(item)} /> });
    }
  });
  if (live) {
    rows.push({
      key: toolLogCardKey(live.name),
      node: (
        <ToolLogCard
          live
          item={{ name: live.name, command: live.command, result: live.result, truncated: live.truncated }}
        />
      ),
    });
  }
  if (streamingContent !== "") {
    rows.push({
      // The key of the message the answer becomes once stored: its drawing, done part by part
      // as it grew, is kept rather than drawn again whole when the answer ends.
      key: `m-${shown.length}`,
      node: (
        <ChatMessageView
          role="assistant"
          content={streamingContent}
          isStreaming
          onOutputPathClick={onOutputPathClick}
        />
      ),
    });
  }
  if (isStreaming && !live) {
    rows.push({
      key: "status",
      node: <StreamingStatusRow streamingStatusLabel={streamingStatusLabel} streamingContent={streamingContent} />,
    });
  }

  // Only the rows in view are drawn, each measured once drawn; the rest stand as empty space.
  // A row that changes size moves the rows after it, and the view follows the end, before
  // the frame is painted: no frame shows a row over another (the status row over the answer)
  // or a button where it no longer is when the click lands.
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ESTIMATED_ROW_PX,
    overscan: 6,
    gap: ROW_GAP_PX,
    getItemKey: (i) => rows[i].key,
    // A view not laid out (yet, or hidden) draws as for a window's height.
    initialRect: INITIAL_VIEW,
    observeElementRect: (instance, onRect) =>
      observeElementRect(instance, (rect) => onRect(rect.height > 0 ? rect : INITIAL_VIEW)),
    directDomUpdates: true,
    directDomUpdatesMode: "position",
    onChange: followIfAtEnd,
  });
  // Declared after the list, so that it runs after the list's own effects.
  useLayoutEffect(
    () => drawn(lastUserIndex),
    [drawn, lastUserIndex, shown, streamingContent, isStreaming, streamingStatusLabel, liveResult],
  );

  return (
    <div
      ref={scroller}
      onScroll={onScroll}
      onWheel={onWheel}
      onKeyDown={onKeyDown}
      className={cn("overflow-y-auto px-4 py-3", className)}
      data-testid="chat-transcript"
    >
      <div ref={virtualizer.containerRef} className="relative w-full">
        {virtualizer.getVirtualItems().map((v) => (
          <div
            key={v.key}
            data-index={v.index}
            ref={virtualizer.measureElement}
            className="absolute top-0 left-0 w-full"
          >
            {rows[v.index].node}
          </div>
        ))}
      </div>
    </div>
  );
});
