// Rich-text message box: "@" opens a picker of models and tools; files appear as chips.
// It reports one plain message text in which every chip is written as its id.
import { useEffect, useImperativeHandle, useRef, useState, type Ref } from "react";
import { EditorContent, useEditor, type Editor } from "@tiptap/react";
import StarterKit from "@tiptap/starter-kit";
import Mention from "@tiptap/extension-mention";
import { exitSuggestion, SuggestionPluginKey, type SuggestionProps } from "@tiptap/suggestion";
import { cn } from "@/lib/utils";
import { TREE_DRAG_TYPE } from "./attachments";
import { docToMentionText, docToPlainText, HARD_BREAK_NODE, MENTION_NODE, mentionTextToDoc } from "./mentionText";
import { filterMentionItems } from "./picker";
import { MentionPickerView } from "./pickerView";
import type { MentionItem } from "./types";

export interface MentionTextAreaHandle {
  /** On the next tick: appends a chip on a line of its own and focuses the box. */
  insertMention(id: string, label: string): void;
  getEditor(): Editor | null;
}

export interface MentionTextAreaProps {
  value: string;
  onChange: (text: string) => void;
  /** Runs before the box's own key handling, which is skipped when `preventDefault` was called. */
  onKeyDown?: (key: string, shiftKey: boolean, preventDefault: () => void) => void;
  placeholder?: string;
  mentionItems?: MentionItem[];
  isAutoGrow?: boolean;
  maxHeight?: number;
  autoFocus?: boolean;
  showOutline?: boolean;
  /** Names the entries in "No … found". */
  displayName?: string;
  className?: string;
  ref?: Ref<MentionTextAreaHandle>;
}

interface ChipAttrs {
  id: string;
  label: string;
}

const NO_ITEMS: MentionItem[] = [];

export function MentionTextArea({
  value,
  onChange,
  onKeyDown,
  placeholder,
  mentionItems = NO_ITEMS,
  isAutoGrow = false,
  maxHeight,
  autoFocus = false,
  showOutline = true,
  displayName = "Items",
  className,
  ref,
}: MentionTextAreaProps) {
  // The editor is made once; its callbacks read the latest props through refs.
  const latest = useRef({ onChange, onKeyDown, mentionItems, displayName });
  latest.current = { onChange, onKeyDown, mentionItems, displayName };
  const lastText = useRef(value);
  const [blank, setBlank] = useState(() => value.trim() === "");
  // Where the keyboard was when the box asked for it. The editor is ready a moment later;
  // by then the person may have put the keyboard elsewhere (into a file's editor, a dialog),
  // and what they type there must stay there.
  const [focusAsked] = useState(() => (autoFocus ? { at: document.activeElement } : null));

  const editor = useEditor(
    {
      extensions: [
        StarterKit.configure({
          // A chat message is plain paragraphs; markdown-like input rules would eat characters.
          blockquote: false,
          bold: false,
          bulletList: false,
          code: false,
          codeBlock: false,
          heading: false,
          horizontalRule: false,
          italic: false,
          link: false,
          listItem: false,
          listKeymap: false,
          orderedList: false,
          strike: false,
          underline: false,
          trailingNode: false,
        }),
        Mention.configure({
          HTMLAttributes: { class: "rounded-md bg-sky-100 px-1 py-0.5 text-sky-900" },
          suggestion: {
            char: "@",
            pluginKey: SuggestionPluginKey,
            items: ({ query }) => filterMentionItems(latest.current.mentionItems, query),
            render: () => {
              let view: MentionPickerView | null = null;
              let current: SuggestionProps<MentionItem, ChipAttrs> | null = null;
              const show = (props: SuggestionProps<MentionItem, ChipAttrs>) => {
                current = props;
                // Entries arrive after a "loading" round; keep the old rows until then.
                if (!props.loading) view?.update(props.items);
              };
              return {
                onStart: (props) => {
                  view = new MentionPickerView({
                    displayName: latest.current.displayName,
                    reference: () => current?.clientRect?.() ?? null,
                    box: props.editor.view.dom,
                    onPick: (item) => current?.command({ id: item.value, label: item.name }),
                    onDismiss: () => exitSuggestion(props.editor.view, SuggestionPluginKey),
                  });
                  show(props);
                },
                onUpdate: show,
                onKeyDown: ({ event }) => view?.keyDown(event) ?? false,
                onExit: () => {
                  view?.destroy();
                  view = null;
                  current = null;
                },
              };
            },
          },
        }),
      ],
      content: mentionTextToDoc(value, mentionItems),
      onCreate: ({ editor }) => {
        if (!focusAsked) return;
        const now = document.activeElement;
        if (now === focusAsked.at || now === null || now === document.body) editor.commands.focus("end");
      },
      editorProps: {
        attributes: {
          class: "min-h-6 whitespace-pre-wrap break-words px-3 py-2 text-sm outline-none",
          role: "textbox",
          "aria-multiline": "true",
        },
        handleKeyDown: (view, event) => {
          // The open picker takes its keys first (its plugin runs after these props).
          if (event.isComposing || SuggestionPluginKey.getState(view.state)?.active) return false;
          let prevented = false;
          latest.current.onKeyDown?.(event.key, event.shiftKey, () => {
            prevented = true;
          });
          if (prevented) event.preventDefault();
          return prevented;
        },
        // Plain text keeps every line break, blank lines too (the editor's own paste folds
        // runs of breaks into one paragraph break).
        handlePaste: (view, event) => {
          const data = event.clipboardData;
          if (!data || data.files.length > 0 || data.types.includes("text/html")) return false;
          const text = data.getData("text/plain");
          if (!/[\r\n]/.test(text)) return false;
          const { state } = view;
          const { schema } = state;
          const runs = text
            .replace(/\r\n?/g, "\n")
            .split("\n")
            .flatMap((line, i) => [
              ...(i > 0 ? [schema.nodes[HARD_BREAK_NODE].create()] : []),
              ...(line ? [schema.text(line)] : []),
            ]);
          const content = schema.nodes.paragraph.create(null, runs).content;
          view.dispatch(state.tr.replaceWith(state.selection.from, state.selection.to, content).scrollIntoView());
          return true;
        },
        // Tree items and outside files are the composer's to handle, never pasted as content.
        handleDrop: (_view, event) => {
          const data = event.dataTransfer;
          return !!data && (data.types.includes(TREE_DRAG_TYPE) || data.files.length > 0);
        },
      },
      onUpdate: ({ editor }) => {
        const doc = editor.getJSON();
        const text = docToMentionText(doc);
        lastText.current = text;
        setBlank(docToPlainText(doc).trim() === "");
        latest.current.onChange(text);
      },
    },
    [],
  );

  // Rebuild from the host's value when it changed elsewhere; never under the user's hands
  // unless the value was emptied (after a send).
  useEffect(() => {
    if (value === lastText.current) return;
    const doc = editor.getJSON();
    if (value === docToPlainText(doc)) return;
    if (editor.isFocused && value !== "") return;
    editor.commands.setContent(mentionTextToDoc(value, latest.current.mentionItems), { emitUpdate: false });
    lastText.current = value;
    setBlank(docToPlainText(editor.getJSON()).trim() === "");
  }, [value, editor]);

  useImperativeHandle(
    ref,
    () => ({
      insertMention(id: string, label: string) {
        setTimeout(() => {
          if (editor.isDestroyed) return;
          const paragraph = { type: "paragraph", content: [{ type: MENTION_NODE, attrs: { id, label } }] };
          const end = editor.state.doc.content.size;
          const at = editor.isEmpty ? { from: 0, to: end } : end;
          editor.chain().insertContentAt(at, paragraph).focus("end").run();
        }, 0);
      },
      getEditor: () => editor,
    }),
    [editor],
  );

  return (
    <div
      className={cn(
        "relative cursor-text overflow-y-auto",
        isAutoGrow ? "min-h-10" : "h-full",
        showOutline && "rounded-md border border-input focus-within:ring-2 focus-within:ring-ring",
        className,
      )}
      style={isAutoGrow && maxHeight !== undefined ? { maxHeight } : undefined}
      onMouseDown={(e) => {
        // A press beside the text still puts the caret in the box.
        if (e.target instanceof Node && editor.view.dom.contains(e.target)) return;
        e.preventDefault();
        editor.commands.focus("end");
      }}
    >
      {blank && placeholder ? (
        <div className="pointer-events-none absolute inset-x-0 top-0 px-3 py-2 text-sm text-muted-foreground select-none">
          {placeholder}
        </div>
      ) : null}
      <EditorContent editor={editor} />
    </div>
  );
}
