// Plain text and files of unknown type: one text area.
import { useEffect, useLayoutEffect, useRef, type TextareaHTMLAttributes } from "react";
import { cn } from "@/lib/utils";
import { handleSaveKey } from "./saveKey";

export interface TextAreaEditorProps {
  value: string;
  onChange: (text: string) => void;
  onSave: () => void;
  readOnly?: boolean;
  autoFocus?: boolean;
  className?: string;
  testId?: string;
}

const noCorrections: TextareaHTMLAttributes<HTMLTextAreaElement> = {
  spellCheck: false,
  autoCorrect: "off",
  autoCapitalize: "off",
  autoComplete: "off",
};

/**
 * The text area shared by the plain-text editor and the markdown view. The area holds its own
 * text: a `value` it reported itself is not written back, so a keystroke in a text of megabytes
 * costs one read of the area's text, not a copy of it into the area and into its default value.
 */
export function TextAreaEditor({
  value,
  onChange,
  onSave,
  readOnly = false,
  autoFocus = false,
  className,
  testId,
}: TextAreaEditorProps) {
  const area = useRef<HTMLTextAreaElement>(null);
  // The text the area holds: the last one written to it or reported from it.
  const held = useRef<string | null>(null);
  useLayoutEffect(() => {
    if (area.current === null || value === held.current) return;
    area.current.value = value;
    held.current = value;
  }, [value]);
  useEffect(() => {
    if (autoFocus) area.current?.focus();
  }, [autoFocus]);
  return (
    <textarea
      ref={area}
      {...noCorrections}
      data-testid={testId}
      readOnly={readOnly}
      onChange={(e) => {
        held.current = e.target.value;
        onChange(held.current);
      }}
      onKeyDown={(e) => handleSaveKey(e, onSave)}
      className={cn(
        "h-full w-full resize-none bg-transparent p-4 font-mono text-sm leading-relaxed break-words whitespace-pre-wrap outline-none [overflow-wrap:anywhere]",
        className,
      )}
    />
  );
}

export interface PlainTextEditorProps {
  value: string;
  onChange: (text: string) => void;
  onSave: () => void;
  readOnly?: boolean;
  syncKey: string;
}

export function PlainTextEditor({ value, onChange, onSave, readOnly, syncKey }: PlainTextEditorProps) {
  return (
    <TextAreaEditor
      key={syncKey}
      value={value}
      onChange={onChange}
      onSave={onSave}
      readOnly={readOnly}
      autoFocus
      testId="plain-text-editor"
    />
  );
}
