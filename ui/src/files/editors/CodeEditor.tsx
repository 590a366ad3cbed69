// Source text in one highlighted code block. The document is the editor's own copy: it is
// replaced when another file (or a fresh read of the same one) comes in, never by the text it
// reported itself.
import { useEffect, useRef } from "react";
import { EditorContent, Node, useEditor, type Editor, type JSONContent } from "@tiptap/react";
import StarterKit from "@tiptap/starter-kit";
import { CodeBlockLowlight } from "@tiptap/extension-code-block-lowlight";
import "highlight.js/styles/github.css";
import type { LanguageId } from "../fileTypes";
import { highlightGrammarOf, type HighlightGrammar } from "./highlighting";
import { lowlight } from "./lowlight";
import { handleSaveKey } from "./saveKey";

/**
 * Above this many characters (24 KiB) the text is not coloured: the highlighter reads the whole
 * block after every keystroke and the block is drawn again as thousands of pieces, so typing in
 * a larger coloured text takes more than twice as long as in a 10 KB one.
 */
export const HIGHLIGHT_TEXT_LIMIT = 24_576;

export interface CodeEditorProps {
  value: string;
  onChange: (text: string) => void;
  onSave: () => void;
  /** A change means another file (or a new read of it): the document is replaced by `value`. */
  syncKey: string;
  language?: LanguageId | string;
  /** The text is shown but cannot be changed. */
  readOnly?: boolean;
}

export function blockGrammar(language: string | undefined, text: string): HighlightGrammar {
  return text.length > HIGHLIGHT_TEXT_LIMIT ? "plaintext" : highlightGrammarOf(language ?? "plaintext");
}

function codeDocument(text: string, grammar: HighlightGrammar): JSONContent {
  return {
    type: "doc",
    content: [
      {
        type: "codeBlock",
        attrs: { language: grammar },
        ...(text === "" ? {} : { content: [{ type: "text", text }] }),
      },
    ],
  };
}

/**
 * A document of exactly one code block: no command, key or paste can put text outside the
 * block, where it would not belong to the file.
 */
const SingleCodeBlockDocument = Node.create({ name: "doc", topNode: true, content: "codeBlock" });

/** The text of the document's block, the only text that belongs to the file. */
export function firstBlockText(editor: Editor): string {
  return editor.state.doc.firstChild?.textContent ?? "";
}

export function CodeEditor({ value, onChange, onSave, syncKey, language, readOnly = false }: CodeEditorProps) {
  const latest = useRef({ onChange, onSave, value, language });
  latest.current = { onChange, onSave, value, language };
  const shownKey = useRef(syncKey);

  const editor = useEditor(
    {
      extensions: [
        SingleCodeBlockDocument,
        StarterKit.configure({ document: false, codeBlock: false, trailingNode: false, gapcursor: false }),
        CodeBlockLowlight.configure({
          lowlight,
          defaultLanguage: highlightGrammarOf(language),
          // Arrow Down and Enter at the end stay in the block.
          exitOnArrowDown: false,
          exitOnTripleEnter: false,
          enableTabIndentation: true,
          tabSize: 2,
        }),
      ],
      content: codeDocument(value, blockGrammar(language, value)),
      editable: !readOnly,
      editorProps: {
        attributes: {
          class:
            "min-h-full min-w-full w-max p-4 font-mono text-sm leading-relaxed outline-none [&_pre]:m-0 [&_pre]:bg-transparent [&_pre]:p-0 [&_pre]:whitespace-pre",
          spellcheck: "false",
          autocorrect: "off",
          autocapitalize: "off",
          "data-testid": "code-editor",
        },
        handleKeyDown: (_view, event) => handleSaveKey(event, () => latest.current.onSave()),
      },
      onUpdate: ({ editor: e }) => latest.current.onChange(firstBlockText(e)),
    },
    [],
  );

  useEffect(() => {
    if (shownKey.current === syncKey) return;
    shownKey.current = syncKey;
    const { value: text, language: lang } = latest.current;
    editor.commands.setContent(codeDocument(text, blockGrammar(lang, text)), { emitUpdate: false });
  }, [syncKey, editor]);

  useEffect(() => {
    if (editor.isEditable === readOnly) editor.setEditable(!readOnly, false);
  }, [readOnly, editor]);

  useEffect(() => {
    const first = editor.state.doc.firstChild;
    if (first?.type.name !== "codeBlock") return;
    const grammar = blockGrammar(language, first.textContent);
    if (first.attrs.language === grammar) return;
    editor.view.dispatch(
      editor.state.tr
        .setNodeAttribute(0, "language", grammar)
        .setMeta("addToHistory", false)
        .setMeta("preventUpdate", true),
    );
  }, [language, editor]);

  return (
    <div className="h-full w-full overflow-auto" data-language={highlightGrammarOf(language)}>
      <EditorContent editor={editor} className="h-full" />
    </div>
  );
}
