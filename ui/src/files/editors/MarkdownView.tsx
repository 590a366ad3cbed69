// Markdown files: the raw text alone, or beside a rendered preview.
import { SafeMarkdown } from "@/components/SafeMarkdown";
import { TextAreaEditor } from "./PlainTextEditor";

export type MarkdownViewMode = "raw" | "split";

export interface MarkdownViewProps {
  value: string;
  onChange: (text: string) => void;
  onSave: () => void;
  readOnly?: boolean;
  syncKey: string;
  viewMode: MarkdownViewMode;
}

// Reading type of the preview, set here rather than by the shared markdown styles.
const previewType = [
  "text-sm [&>*+*]:mt-0",
  "[&_h1]:my-4 [&_h1]:text-xl [&_h1]:font-bold",
  "[&_h2]:my-3 [&_h2]:text-lg [&_h2]:font-semibold",
  "[&_h3]:my-2 [&_h3]:text-sm [&_h3]:font-medium",
  "[&_p]:mb-3",
  "[&_ul]:mb-3 [&_ul]:list-disc [&_ul]:pl-6 [&_ol]:mb-3 [&_ol]:list-decimal [&_ol]:pl-6",
  "[&_pre]:mb-3 [&_pre]:overflow-x-auto [&_pre]:rounded-md [&_pre]:bg-muted [&_pre]:p-3",
  "[&_code]:rounded [&_code]:bg-muted [&_code]:px-1",
  "[&_blockquote]:mb-3 [&_blockquote]:border-l-4 [&_blockquote]:border-border [&_blockquote]:pl-4 [&_blockquote]:italic [&_blockquote]:text-muted-foreground",
  "[&_a]:text-primary [&_a]:underline",
  "[&_hr]:my-4",
].join(" ");

export function MarkdownView({ value, onChange, onSave, readOnly, syncKey, viewMode }: MarkdownViewProps) {
  const editor = (
    <TextAreaEditor
      key={syncKey}
      value={value}
      onChange={onChange}
      onSave={onSave}
      readOnly={readOnly}
      testId="markdown-editor"
    />
  );
  // One tree for both modes, so that the text area (its caret, focus and undo) stays across a switch.
  const split = viewMode === "split";
  return (
    <div className={split ? "grid h-full w-full grid-cols-2" : "h-full w-full"}>
      <div className={split ? "min-h-0 min-w-0 border-r border-border" : "h-full w-full"}>{editor}</div>
      {split && (
        <div className="min-h-0 min-w-0 overflow-auto bg-muted/30 p-4" data-testid="markdown-preview">
          <SafeMarkdown className={previewType}>{value}</SafeMarkdown>
        </div>
      )}
    </div>
  );
}
