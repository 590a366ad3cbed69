// The message input of the chat: text box with mentions, attachments, send and stop.
import { useEffect, useRef, useState, type ClipboardEvent, type DragEvent } from "react";
import { ArrowUp, FileIcon, ImageIcon, Square, X } from "lucide-react";
import { Button } from "@/components/ui/button";
import { Tooltip, TooltipContent, TooltipProvider, TooltipTrigger } from "@/components/ui/tooltip";
import { formatFileSize } from "@/lib/format";
import { cn } from "@/lib/utils";
import { pastedImage, readTreeDragData, revokePreview, TREE_DRAG_TYPE, useFileAttachments } from "./attachments";
import { formatTokenCount } from "./contextTokens";
import { buildMentionToken, mentionTextToDoc } from "./mentionText";
import { MentionTextArea, type MentionTextAreaHandle } from "./MentionTextArea";
import type { ComposerAttachment, MentionItem } from "./types";

export const NO_CHAT_SERVER_TEXT = "No chat server is configured. Set CORVANE_LLM_SERVER_URL to its address.";

export interface ChatComposerProps {
  value: string;
  onChange: (text: string) => void;
  /** Enter or the send button; the host reads `value` and `files` itself. */
  onSend: () => void;
  onStop?: () => void;
  files?: ComposerAttachment[];
  onFilesChange?: (files: ComposerAttachment[]) => void;
  streaming?: boolean;
  disabled?: boolean;
  placeholder?: string;
  autoFocus?: boolean;
  className?: string;
  mentionItems?: MentionItem[];
  /** Approximate context size; the label is shown only when given and above zero. */
  roomTokenCount?: number;
  /** False when no chat server address is set: the box is replaced by a notice. */
  chatServerConfigured: boolean;
  /** The host of the chat server the messages go to, shown in the footer. */
  chatServerHost?: string | null;
  /** A message that was not sent, put back before what the box holds (a new object each time). */
  givenBack?: { text: string } | null;
}

const NO_FILES: ComposerAttachment[] = [];
const NO_ITEMS: MentionItem[] = [];

export function ChatComposer({
  value,
  onChange,
  onSend,
  onStop,
  files = NO_FILES,
  onFilesChange,
  streaming = false,
  disabled = false,
  placeholder = "Type your message...",
  autoFocus = false,
  className,
  mentionItems = NO_ITEMS,
  roomTokenCount,
  chatServerConfigured,
  chatServerHost,
  givenBack,
}: ChatComposerProps) {
  const box = useRef<MentionTextAreaHandle>(null);
  const [dragOver, setDragOver] = useState(false);
  const { handleFileSelect } = useFileAttachments();

  // Read by key and drop handlers, which may run before the host re-renders.
  const text = useRef(value);
  text.current = value;
  const attached = useRef(files);
  attached.current = files;

  // Put back even while the box has the focus, through the editor, which tells the host.
  useEffect(() => {
    if (!givenBack) return;
    const typed = text.current;
    const next = typed.trim() === "" ? givenBack.text : `${givenBack.text}\n${typed}`;
    const editor = box.current?.getEditor();
    if (editor && !editor.isDestroyed) {
      editor.commands.setContent(mentionTextToDoc(next, mentionItems), { emitUpdate: true });
    } else {
      onChange(next);
    }
    // Only a new message given back puts text in the box.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [givenBack]);

  const blocked = streaming || disabled || !chatServerConfigured;
  const hasContent = value.trim() !== "" || files.length > 0;

  const append = (added: ComposerAttachment[]) => {
    if (added.length === 0) return;
    attached.current = [...attached.current, ...added];
    onFilesChange?.(attached.current);
  };

  const handleKeyDown = (key: string, shiftKey: boolean, preventDefault: () => void) => {
    if (key !== "Enter" || shiftKey) return;
    preventDefault();
    if (text.current.trim() !== "" || attached.current.length > 0) onSend();
  };

  const handleChange = (next: string) => {
    text.current = next;
    onChange(next);
  };

  const handleDragOver = (e: DragEvent<HTMLDivElement>) => {
    if (blocked) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
    setDragOver(true);
  };

  const handleDragLeave = (e: DragEvent<HTMLDivElement>) => {
    if (e.relatedTarget instanceof Node && e.currentTarget.contains(e.relatedTarget)) return;
    setDragOver(false);
  };

  const handleDrop = (e: DragEvent<HTMLDivElement>) => {
    e.preventDefault();
    setDragOver(false);
    if (blocked) return;
    const data = e.dataTransfer;
    if (Array.from(data.types ?? []).includes(TREE_DRAG_TYPE)) {
      const item = readTreeDragData(data.getData(TREE_DRAG_TYPE));
      if (!item) return;
      const token = buildMentionToken({
        type: item.isDirectory ? "folder" : "file",
        path: item.path,
        name: item.name,
        isDirectory: item.isDirectory,
      });
      box.current?.insertMention(token, item.name);
      return;
    }
    const dropped = Array.from(data.files ?? []);
    if (dropped.length === 0) return;
    void handleFileSelect(dropped).then(append);
    // Each chip goes on a line of its own.
    for (const file of dropped)
      box.current?.insertMention(buildMentionToken({ type: "file", name: file.name }), file.name);
  };

  // Capture phase, so an image paste never reaches the editor.
  const handlePaste = (e: ClipboardEvent<HTMLDivElement>) => {
    if (blocked) return;
    const image = pastedImage(e.clipboardData?.items ?? []);
    if (!image) return;
    e.preventDefault();
    e.stopPropagation();
    void handleFileSelect([image]).then(append);
  };

  const removeFile = (attachment: ComposerAttachment) => {
    revokePreview(attachment);
    attached.current = attached.current.filter((f) => f.id !== attachment.id);
    onFilesChange?.(attached.current);
  };

  const fullPlaceholder = mentionItems.length > 0 ? `${placeholder} Use @ to mention models.` : placeholder;
  const showStop = streaming && onStop !== undefined;

  return (
    <TooltipProvider>
      <div className={cn("flex flex-col gap-2", className)}>
        {files.length > 0 ? (
          <div className="flex gap-2 overflow-x-auto pb-1" data-testid="composer-attachments">
            {files.map((file) => (
              <div key={file.id} className="flex w-48 shrink-0 items-center gap-2 rounded-md border bg-muted/40 p-1.5">
                {file.preview ? (
                  <img src={file.preview} alt="" className="size-9 shrink-0 rounded object-cover" />
                ) : (
                  <div className="flex size-9 shrink-0 items-center justify-center rounded bg-muted text-muted-foreground">
                    {file.type.startsWith("image/") ? (
                      <ImageIcon className="size-4" />
                    ) : (
                      <FileIcon className="size-4" />
                    )}
                  </div>
                )}
                <div className="min-w-0 flex-1">
                  <div className="truncate text-xs font-medium" title={file.name}>
                    {file.name}
                  </div>
                  <div className="text-xs text-muted-foreground">{formatFileSize(file.size)}</div>
                </div>
                <Button
                  variant="ghost"
                  size="icon"
                  className="size-6"
                  aria-label={`Remove ${file.name}`}
                  disabled={streaming || disabled}
                  onClick={() => removeFile(file)}
                >
                  <X className="size-3.5" />
                </Button>
              </div>
            ))}
          </div>
        ) : null}
        <div
          data-testid="composer-frame"
          className={cn(
            "rounded-lg border bg-background",
            dragOver && "outline-2 outline-offset-2 outline-dashed outline-primary",
          )}
          onDragOver={handleDragOver}
          onDragLeave={handleDragLeave}
          onDrop={handleDrop}
          onPasteCapture={handlePaste}
        >
          {chatServerConfigured ? (
            <MentionTextArea
              ref={box}
              value={value}
              onChange={handleChange}
              onKeyDown={handleKeyDown}
              placeholder={fullPlaceholder}
              mentionItems={mentionItems}
              isAutoGrow
              maxHeight={400}
              autoFocus={autoFocus}
              showOutline={false}
            />
          ) : (
            <p className="px-3 py-2 text-sm text-muted-foreground">{NO_CHAT_SERVER_TEXT}</p>
          )}
          <div className="flex items-center justify-between gap-2 px-3 pb-2">
            <span className="min-w-0 truncate text-xs text-muted-foreground" title={chatServerHost ?? undefined}>
              {chatServerHost ? `Chat server: ${chatServerHost}` : ""}
            </span>
            <div className="flex items-center gap-2">
              {roomTokenCount !== undefined && roomTokenCount > 0 ? (
                <Tooltip>
                  <TooltipTrigger asChild>
                    <span className="text-xs tabular-nums text-muted-foreground">
                      {formatTokenCount(roomTokenCount)}
                    </span>
                  </TooltipTrigger>
                  <TooltipContent>Approximate context size (tokens)</TooltipContent>
                </Tooltip>
              ) : null}
              <Tooltip>
                <TooltipTrigger asChild>
                  {showStop ? (
                    <Button size="icon" className="size-8" aria-label="Stop generating" onClick={onStop}>
                      <Square className="size-3.5 fill-current" />
                    </Button>
                  ) : (
                    <Button
                      size="icon"
                      className="size-8"
                      aria-label="Send"
                      disabled={!hasContent || streaming || disabled || !chatServerConfigured}
                      onClick={onSend}
                    >
                      <ArrowUp />
                    </Button>
                  )}
                </TooltipTrigger>
                <TooltipContent>{showStop ? "Stop generating" : "Send"}</TooltipContent>
              </Tooltip>
            </div>
          </div>
        </div>
      </div>
    </TooltipProvider>
  );
}
