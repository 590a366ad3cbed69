// The chat's pages: all sessions, and one session beside the list.
import { useEffect, useState } from "react";
import { Link, useLocation, useNavigate, useParams } from "react-router";
import { ArrowLeft } from "lucide-react";
import { useStorage } from "@/window/storage/StorageContext";
import { getSession } from "./ChatSessionStore";
import { ChatSessionsList } from "./ChatSessionsList";
import { ChatView } from "./ChatView";

export function SessionsPage() {
  return <ChatSessionsList className="mx-auto h-full w-full max-w-3xl" />;
}

/**
 * Whether the window's folder holds the session: null until the store has answered; false
 * without a folder, which holds no session.
 */
function useSessionFound(id: string): boolean | null {
  const { storagePathForBackend } = useStorage();
  const [answer, setAnswer] = useState<{ id: string; found: boolean } | null>(null);
  useEffect(() => {
    if (id === "" || !storagePathForBackend) return;
    let live = true;
    getSession(storagePathForBackend, id).then(
      (session) => live && setAnswer({ id, found: session !== null }),
      () => live && setAnswer({ id, found: false }),
    );
    return () => {
      live = false;
    };
  }, [id, storagePathForBackend]);
  if (!storagePathForBackend) return false;
  return answer?.id === id ? answer.found : null;
}

function SessionNotFound() {
  const { storagePathForBackend } = useStorage();
  return (
    <div
      className="flex h-full flex-col items-center justify-center gap-3 p-8 text-center"
      data-testid="session-not-found"
    >
      <p className="text-lg font-semibold">Session not found</p>
      <p className="text-sm text-muted-foreground">
        {storagePathForBackend
          ? "This project folder holds no chat session at this address."
          : "No project folder is chosen yet, so no chat session can be opened. Choose one on the Files screen."}
      </p>
      <Link
        to="/session-mode"
        className="flex items-center gap-1.5 text-sm text-primary underline-offset-2 hover:underline"
      >
        <ArrowLeft className="size-4" />
        All sessions
      </Link>
    </div>
  );
}

export function SessionPage() {
  const { id = "" } = useParams();
  const location = useLocation();
  const navigate = useNavigate();
  const pending = (location.state as { pendingContent?: unknown } | null)?.pendingContent;
  const pendingContent = typeof pending === "string" ? pending : undefined;
  // A session just made with New Session takes the keyboard in its message box.
  const focusComposer = (location.state as { focusComposer?: unknown } | null)?.focusComposer === true;
  const found = useSessionFound(id);
  return (
    <div className="flex h-full min-h-0">
      <ChatSessionsList className="w-80 shrink-0 border-r" activeSessionId={id} />
      <div className="min-w-0 flex-1">
        {id === "" ? (
          <p className="p-4 text-sm text-muted-foreground">Invalid session</p>
        ) : found === false ? (
          <SessionNotFound />
        ) : (
          <ChatView
            key={id}
            sessionId={id}
            initialPendingContent={pendingContent}
            autoFocus={focusComposer}
            // Leave an empty state behind, so going back never sends it twice.
            onConsumeInitialPendingContent={() => navigate(location.pathname, { replace: true, state: null })}
          />
        )}
      </div>
    </div>
  );
}

export default SessionPage;
