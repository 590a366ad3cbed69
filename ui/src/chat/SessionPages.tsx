// The chat's pages: all sessions, and one session beside the list.
import { useLocation, useNavigate, useParams } from "react-router";
import { ChatSessionsList } from "./ChatSessionsList";
import { ChatView } from "./ChatView";

export function SessionsPage() {
  return <ChatSessionsList className="mx-auto h-full w-full max-w-3xl" />;
}

export function SessionPage() {
  const { id = "" } = useParams();
  const location = useLocation();
  const navigate = useNavigate();
  const pending = (location.state as { pendingContent?: unknown } | null)?.pendingContent;
  const pendingContent = typeof pending === "string" ? pending : undefined;
  return (
    <div className="flex h-full min-h-0">
      <ChatSessionsList className="w-80 shrink-0 border-r" activeSessionId={id} />
      <div className="min-w-0 flex-1">
        {id === "" ? (
          <p className="p-4 text-sm text-muted-foreground">Invalid session</p>
        ) : (
          <ChatView
            key={id}
            sessionId={id}
            initialPendingContent={pendingContent}
            // Leave an empty state behind, so going back never sends it twice.
            onConsumeInitialPendingContent={() =>
              navigate(location.pathname, { replace: true, state: null })
            }
          />
        )}
      </div>
    </div>
  );
}

export default SessionPage;
