// One message of a chat transcript: the user's in a box, the assistant's as is.
import { memo, useMemo, type ComponentProps } from "react";
import { FileTypeIcon } from "@/components/FileTypeIcon";
import { SafeMarkdown } from "@/components/SafeMarkdown";
import { cn } from "@/lib/utils";
import { chipExtension, chipName, outputPathOf } from "./messageLogic";

export const CUT_OFF_MARK = "This answer was cut off before it finished.";
export const STOPPED_MARK = "Stopped.";

export interface ChatMessageViewProps {
  role: string;
  content: string;
  isStreaming?: boolean;
  /** The answer ended before it was finished. */
  cutOff?: boolean;
  /** The person stopped the answer. */
  stopped?: boolean;
  className?: string;
  onOutputPathClick?: (path: string) => void;
}

function textOf(children: unknown): string {
  if (typeof children === "string") return children;
  if (Array.isArray(children)) return children.map(textOf).join("");
  return "";
}

function OutputPathChip({ path, onClick }: { path: string; onClick: (path: string) => void }) {
  const name = chipName(path);
  return (
    <button
      type="button"
      data-chat-output-path={path}
      title={path}
      onClick={() => onClick(path)}
      className="inline-flex max-w-[min(14rem,70vw)] items-center gap-1 rounded-md border bg-background px-1.5 py-0.5 align-top text-xs hover:bg-accent"
    >
      <FileTypeIcon extension={chipExtension(name)} />
      <span className="truncate">{name}</span>
    </button>
  );
}

export const ChatMessageView = memo(function ChatMessageView({
  role,
  content,
  isStreaming,
  cutOff,
  stopped,
  className,
  onOutputPathClick,
}: ChatMessageViewProps) {
  const code = useMemo(
    () =>
      onOutputPathClick
        ? ({ className: cls, children, node: _node, ...rest }: ComponentProps<"code"> & { node?: unknown }) => {
            const path = outputPathOf(cls, textOf(children));
            if (path === null) {
              return (
                <code className={cls} {...rest}>
                  {children}
                </code>
              );
            }
            return <OutputPathChip path={path} onClick={onOutputPathClick} />;
          }
        : undefined,
    [onOutputPathClick],
  );
  if (role === "user") {
    // The person's text as it was typed or pasted: indentation, tabs and blank lines included,
    // nothing of it read as markup.
    return (
      <div className={cn("w-full rounded-lg bg-muted px-3 py-2", className)} data-role="user">
        <div className="mb-1 text-xs text-muted-foreground">You</div>
        <div className="text-sm leading-[1.89] break-words whitespace-pre-wrap" data-testid="chat-user-text">
          {content}
        </div>
      </div>
    );
  }
  return (
    <div className={cn("w-full", className)} data-role="assistant">
      <SafeMarkdown className="chat-markdown" code={code} growing={isStreaming === true}>
        {content}
      </SafeMarkdown>
      {isStreaming && <span className="animate-pulse">▊</span>}
      {cutOff && (
        <div className="mt-1 text-xs font-medium text-amber-700 dark:text-amber-400" data-testid="chat-cut-off">
          {CUT_OFF_MARK}
        </div>
      )}
      {stopped && (
        <div className="mt-1 text-xs font-medium text-muted-foreground" data-testid="chat-stopped">
          {STOPPED_MARK}
        </div>
      )}
    </div>
  );
});
