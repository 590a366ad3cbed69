// Plain text and files of unknown type: one text area.
import { useEffect, useRef, type TextareaHTMLAttributes } from "react";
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

/** The text area shared by the plain-text editor and the markdown view. */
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
  useEffect(() => {
    if (autoFocus) area.current?.focus();
  }, [autoFocus]);
  return (
    <textarea
      ref={area}
      {...noCorrections}
      data-testid={testId}
      value={value}
      readOnly={readOnly}
      onChange={(e) => onChange(e.target.value)}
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
