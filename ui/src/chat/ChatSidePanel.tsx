// The chat beside a file: one session, with a switcher for the others.
import { useState } from "react";
import { ArrowLeftRight, X } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";
import { cn } from "@/lib/utils";
import { ChatSessionsList } from "./ChatSessionsList";
import { ChatView } from "./ChatView";

export interface ChatSidePanelProps {
  open: boolean;
  onClose: () => void;
  title: string;
  sessionId: string;
  initialPendingContent?: string;
  onConsumeInitialPendingContent?: () => void;
  onSwitchSession: (next: { sessionId: string; title: string }) => void;
  className?: string;
  onOutputPathClick?: (path: string) => void;
  /** The message box takes the keyboard when the panel appears. */
  focusComposer?: boolean;
}

export function ChatSidePanel({
  open,
  onClose,
  title,
  sessionId,
  initialPendingContent,
  onConsumeInitialPendingContent,
  onSwitchSession,
  className,
  onOutputPathClick,
  focusComposer = false,
}: ChatSidePanelProps) {
  const [switcherOpen, setSwitcherOpen] = useState(false);
  if (!open) return null;
  return (
    <aside
      className={cn("flex h-full w-[32rem] max-w-full min-w-0 flex-col border-l", className)}
      data-testid="chat-side-panel"
    >
      <div className="flex items-center gap-1 border-b px-3 py-2">
        <span className="min-w-0 flex-1 truncate text-sm font-medium">{title}</span>
        <Popover open={switcherOpen} onOpenChange={setSwitcherOpen}>
          <PopoverTrigger asChild>
            <Button variant="ghost" size="icon" className="size-7" aria-label="Switch chat session">
              <ArrowLeftRight className="size-4" />
            </Button>
          </PopoverTrigger>
          <PopoverContent align="end" className="max-h-96 w-80 p-0">
            <ChatSessionsList
              compact
              activeSessionId={sessionId}
              onSelectSession={(s) => {
                onSwitchSession({ sessionId: s.id, title: s.title && s.title !== "" ? s.title : s.id });
                setSwitcherOpen(false);
              }}
              onSessionCreated={(s) => {
                onSwitchSession({ sessionId: s.id, title: "New session" });
                setSwitcherOpen(false);
              }}
            />
          </PopoverContent>
        </Popover>
        <Button variant="ghost" size="icon" className="size-7" aria-label="Close panel" onClick={onClose}>
          <X className="size-4" />
        </Button>
      </div>
      <ChatView
        className="min-h-0 flex-1"
        sessionId={sessionId}
        initialPendingContent={initialPendingContent}
        onConsumeInitialPendingContent={onConsumeInitialPendingContent}
        onOutputPathClick={onOutputPathClick}
        autoFocus={focusComposer}
      />
    </aside>
  );
}
