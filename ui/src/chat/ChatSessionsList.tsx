// The chat sessions of the window's folder, newest first.
import { useCallback, useEffect, useState } from "react";
import { Link, useNavigate } from "react-router";
import { Plus } from "lucide-react";
import { Button } from "@/components/ui/button";
import { errorText } from "@/lib/format";
import { cn } from "@/lib/utils";
import type { ChatSessionSummary } from "@/platform/types";
import { useStorage } from "@/window/storage/StorageContext";
import { createSession, listSessions } from "./ChatSessionStore";
import { relativeTimeText } from "./relativeTime";

export interface ChatSessionsListProps {
  activeSessionId?: string | null;
  className?: string;
  onSelectSession?: (summary: ChatSessionSummary) => void;
  onSessionCreated?: (session: { id: string; model: string | null }) => void;
  compact?: boolean;
}

export function ChatSessionsList({
  activeSessionId,
  className,
  onSelectSession,
  onSessionCreated,
  compact = false,
}: ChatSessionsListProps) {
  const { storagePathForBackend: storage } = useStorage();
  const navigate = useNavigate();
  const [sessions, setSessions] = useState<ChatSessionSummary[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);

  const load = useCallback(async () => {
    if (!storage) {
      setSessions([]);
      setLoading(false);
      setError(null);
      return;
    }
    setLoading(true);
    setError(null);
    try {
      setSessions(await listSessions(storage));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setLoading(false);
    }
  }, [storage]);

  useEffect(() => {
    void load();
  }, [load]);

  const create = async () => {
    if (!storage) return;
    try {
      const session = await createSession(storage);
      await load();
      if (onSessionCreated) onSessionCreated(session);
      else navigate(`/session-mode/${encodeURIComponent(session.id)}`, { state: { focusComposer: true } });
    } catch (e) {
      setError(errorText(e));
    }
  };

  if (!storage) {
    return (
      <div className={cn("flex flex-col gap-1 p-4 text-sm", className)}>
        <p>Select a folder first to use chat sessions.</p>
        <p className="text-xs text-muted-foreground">Go to File mode or Settings to choose your project folder.</p>
      </div>
    );
  }
  if (loading) return <p className={cn("p-4 text-sm text-muted-foreground", className)}>Loading sessions...</p>;
  if (error !== null) return <p className={cn("p-4 text-sm text-destructive", className)}>Error: {error}</p>;

  return (
    <div className={cn("flex min-h-0 flex-col", className)} data-testid="chat-sessions-list">
      <div className={cn("flex items-center gap-2 border-b", compact ? "px-2 py-1.5" : "px-4 py-3")}>
        <h2 className={cn("font-semibold", compact ? "text-sm" : "text-base")}>Chat Sessions</h2>
        <Button size="sm" variant="outline" className="ml-auto" onClick={() => void create()}>
          <Plus className="size-3.5" />
          New Session
        </Button>
      </div>
      {sessions.length === 0 ? (
        <div className="flex flex-col items-start gap-2 p-4 text-sm">
          <p className="text-muted-foreground">No chat sessions yet.</p>
          <Button size="sm" onClick={() => void create()}>
            Create Session
          </Button>
        </div>
      ) : (
        <ul className="min-h-0 flex-1 overflow-y-auto p-1">
          {sessions.map((s) => {
            const title = s.title && s.title !== "" ? s.title : s.id;
            const rowClass = cn(
              "flex w-full flex-col rounded-md px-3 py-2 text-left hover:bg-accent",
              s.id === activeSessionId && "bg-accent",
            );
            const body = (
              <>
                <span className="truncate text-sm">{title}</span>
                <span className="text-xs text-muted-foreground">chat · {relativeTimeText(s.updatedAt)}</span>
              </>
            );
            return (
              <li key={s.id} data-session-id={s.id}>
                {onSelectSession ? (
                  <button type="button" className={rowClass} onClick={() => onSelectSession(s)}>
                    {body}
                  </button>
                ) : (
                  <Link to={`/session-mode/${encodeURIComponent(s.id)}`} className={rowClass}>
                    {body}
                  </Link>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
