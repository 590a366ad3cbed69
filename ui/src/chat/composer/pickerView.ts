// The picker's floating list. It lives outside the React tree: the text box creates it
// when "@" starts a query and removes it when the query ends.
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { Cpu, Table2, Wrench, type LucideIcon } from "lucide-react";
import { emptyPickerText, moveSelection, PICKER_MAX_HEIGHT, pickerPosition, scrollToShow } from "./picker";
import type { MentionItem } from "./types";

const ICONS: Record<string, LucideIcon> = { cpu: Cpu, wrench: Wrench, "table-2": Table2 };
const iconMarkup = new Map<string, string>();

function iconHtml(name: string | undefined): string {
  const key = name && ICONS[name] ? name : "table-2";
  let html = iconMarkup.get(key);
  if (html === undefined) {
    html = renderToStaticMarkup(createElement(ICONS[key], { size: 14, "aria-hidden": true }));
    iconMarkup.set(key, html);
  }
  return html;
}

export interface MentionPickerOptions {
  displayName: string;
  onPick: (item: MentionItem) => void;
  /** The box of the typed "@" and query (or the caret). */
  reference: () => DOMRect | null;
  /** The text box; a press inside it or the list leaves the list open. */
  box: HTMLElement;
  onDismiss: () => void;
}

export class MentionPickerView {
  readonly element: HTMLDivElement;
  private items: MentionItem[] = [];
  private selected = 0;
  private readonly options: MentionPickerOptions;
  private readonly reposition = () => this.place();
  private readonly pressOutside = (e: MouseEvent) => {
    const target = e.target;
    if (target instanceof Node && (this.element.contains(target) || this.options.box.contains(target))) return;
    this.options.onDismiss();
  };

  constructor(options: MentionPickerOptions) {
    this.options = options;
    const el = document.createElement("div");
    el.setAttribute("role", "listbox");
    el.dataset.mentionPicker = "";
    el.className =
      "fixed z-50 min-w-[280px] overflow-y-auto rounded-md border bg-popover p-1 text-sm text-popover-foreground shadow-md";
    el.style.maxHeight = `${PICKER_MAX_HEIGHT}px`;
    // Hidden until its first entries arrive.
    el.style.visibility = "hidden";
    // Keep the caret in the box while the list is clicked.
    el.addEventListener("mousedown", (e) => e.preventDefault());
    this.element = el;
    document.body.appendChild(el);
    window.addEventListener("scroll", this.reposition, true);
    window.addEventListener("resize", this.reposition);
    // Bubble phase on the document: the press is handled first, then the list closes.
    document.addEventListener("mousedown", this.pressOutside);
  }

  /** Shows a new list of entries, the first one selected. */
  update(items: MentionItem[]): void {
    this.items = items;
    this.selected = 0;
    this.render();
    this.element.style.visibility = "";
    this.place();
  }

  /** Handles a key while the list is open; true when the key was used. */
  keyDown(event: KeyboardEvent): boolean {
    if (event.key === "ArrowUp" || event.key === "ArrowDown") {
      this.selected = moveSelection(this.selected, event.key === "ArrowUp" ? -1 : 1, this.items.length);
      this.render();
      return true;
    }
    if (event.key === "Enter") {
      const item = this.items[this.selected];
      if (item) this.options.onPick(item);
      return true;
    }
    return false;
  }

  destroy(): void {
    window.removeEventListener("scroll", this.reposition, true);
    window.removeEventListener("resize", this.reposition);
    document.removeEventListener("mousedown", this.pressOutside);
    this.element.remove();
  }

  private render(): void {
    const el = this.element;
    el.replaceChildren();
    if (this.items.length === 0) {
      const empty = document.createElement("div");
      empty.className = "px-2 py-1.5 text-muted-foreground";
      empty.textContent = emptyPickerText(this.options.displayName);
      el.appendChild(empty);
      return;
    }
    this.items.forEach((item, index) => {
      const row = document.createElement("div");
      row.setAttribute("role", "option");
      row.setAttribute("aria-selected", String(index === this.selected));
      row.className = `flex cursor-pointer items-start gap-2 rounded-sm px-2 py-1.5 ${
        index === this.selected ? "bg-accent text-accent-foreground" : "hover:bg-accent/50"
      }`;
      const icon = document.createElement("span");
      icon.className = "mt-0.5 shrink-0 text-muted-foreground";
      icon.innerHTML = iconHtml(item.icon);
      const texts = document.createElement("div");
      texts.className = "min-w-0";
      const name = document.createElement("div");
      name.className = "truncate";
      name.textContent = item.name;
      texts.appendChild(name);
      const description = item.description?.trim();
      if (description) {
        const d = document.createElement("div");
        d.className = "truncate text-xs text-muted-foreground";
        d.textContent = item.description ?? "";
        texts.appendChild(d);
      }
      row.append(icon, texts);
      row.addEventListener("click", () => {
        this.selected = index;
        this.options.onPick(item);
      });
      el.appendChild(row);
    });
    const row = el.children[this.selected] as HTMLElement | undefined;
    if (row) {
      el.scrollTop = scrollToShow(
        { top: row.offsetTop, height: row.offsetHeight },
        { scrollTop: el.scrollTop, height: el.clientHeight },
      );
    }
  }

  private place(): void {
    try {
      const ref = this.options.reference();
      if (!ref) return;
      const { top, left } = pickerPosition(
        ref,
        { width: this.element.offsetWidth, height: this.element.offsetHeight },
        { width: window.innerWidth, height: window.innerHeight },
      );
      this.element.style.top = `${top}px`;
      this.element.style.left = `${left}px`;
    } catch (e) {
      console.error("Error updating popup position:", e);
    }
  }
}
