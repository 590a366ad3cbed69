// The one way text from outside (READMEs, chat replies, file contents) is shown
// as markdown: plain CommonMark, raw HTML stays text, and only addresses with no
// scheme or with http, https, irc, ircs, mailto or xmpp survive (the renderer's
// defaults). Links never navigate the page: web and mail addresses open with the
// desktop's programs, the interface's own routes work as usual.
import { Fragment, memo, useMemo, useRef, type ComponentProps, type MouseEvent } from "react";
import Markdown, { defaultUrlTransform, type Components, type UrlTransform } from "react-markdown";
import { fromMarkdown } from "mdast-util-from-markdown";
import { errorText } from "@/lib/format";
import { decideLink, imageLoadsInPlace, openExternalUrl, OWN_LINK_ATTRIBUTE, reportLinkFailure } from "@/window/links";
import { cn } from "@/lib/utils";

export interface SafeMarkdownProps {
  children: string;
  className?: string;
  /** Told the address of a link the desktop could not open and why; without it, a toast says so. */
  onLinkError?: (href: string, reason: string) => void;
  /** Replaces how code spans and blocks are drawn (the chat's path chips). */
  code?: Components["code"];
  /**
   * The text is still being written (a streamed answer): each block is drawn once it is
   * complete, and only the last one is drawn again as the text grows.
   */
  growing?: boolean;
}

function SafeLink({
  href,
  onLinkError,
  children,
  node: _node,
  ...rest
}: ComponentProps<"a"> & { node?: unknown; onLinkError?: (href: string, reason: string) => void }) {
  const target = href ?? "";
  const onClick = (e: MouseEvent<HTMLAnchorElement>) => {
    const decision = decideLink(target);
    if (decision === "route") return;
    e.preventDefault();
    if (decision === "external") {
      openExternalUrl(target).catch((error) =>
        onLinkError ? onLinkError(target, errorText(error)) : reportLinkFailure(error),
      );
    }
  };
  return (
    <a {...rest} href={target} onClick={onClick} {...{ [OWN_LINK_ATTRIBUTE]: "" }}>
      {children}
    </a>
  );
}

/**
 * An image that loads without reaching outside the program is drawn; any other
 * is a link with its alt text, fetched by nothing.
 */
function SafeImage({
  src,
  alt,
  title,
  onLinkError,
}: ComponentProps<"img"> & { node?: unknown; onLinkError?: (href: string, reason: string) => void }) {
  const address = typeof src === "string" ? src : "";
  if (imageLoadsInPlace(address)) return <img src={address} alt={alt ?? ""} title={title} />;
  const label = alt?.trim() || title?.trim() || "image";
  return (
    <SafeLink href={address} title={address} onLinkError={onLinkError} data-remote-image="">
      {`[${label}]`}
    </SafeLink>
  );
}

// The renderer's address rule, and data images besides, which load nothing.
const urlTransform: UrlTransform = (url, key, node) =>
  key === "src" && node.tagName === "img" && /^data:image\//i.test(url.trim()) ? url : defaultUrlTransform(url);

// A link reference definition anywhere can change links in any block: such a text
// is drawn whole.
const DEFINITION = /^ {0,3}\[[^\]]+\]:/m;

interface GrowingParts {
  /** The text the closed parts cover, from the start. */
  closed: string;
  parts: string[];
}

/**
 * The text as parts that each draw as the whole text would: the top-level blocks that are
 * complete (a block has begun on a whole line after them), then the rest. Only the rest is parsed
 * again as the text grows; a text that is not the last one grown draws whole.
 */
function useParts(text: string, growing: boolean): string[] {
  const state = useRef<GrowingParts | null>(null);
  let s = state.current;
  if (s !== null && (!text.startsWith(s.closed) || DEFINITION.test(text))) s = state.current = null;
  if (s === null) {
    if (!growing || DEFINITION.test(text)) return [text];
    s = state.current = { closed: "", parts: [] };
  }
  if (growing) {
    // Whole lines only: a line still being written may yet join the block before it
    // ("3" becomes "3. z", the next item of a list).
    const rest = text.slice(s.closed.length);
    const lines = rest.slice(0, rest.lastIndexOf("\n") + 1);
    const blocks = fromMarkdown(lines).children;
    if (blocks.length >= 2) {
      const starts = blocks.map((b) => b.position?.start.offset ?? 0);
      starts[0] = 0;
      for (let i = 0; i + 1 < blocks.length; i++) s.parts.push(lines.slice(starts[i], starts[i + 1]));
      s.closed += lines.slice(0, starts[blocks.length - 1]);
    }
  }
  return [...s.parts, text.slice(s.closed.length)];
}

// One part, drawn again only when its text or the drawing rules change.
const MarkdownPart = memo(function MarkdownPart({ text, components }: { text: string; components: Components }) {
  return (
    <Markdown components={components} urlTransform={urlTransform}>
      {text}
    </Markdown>
  );
});

export const SafeMarkdown = memo(function SafeMarkdown({
  children,
  className,
  onLinkError,
  code,
  growing = false,
}: SafeMarkdownProps) {
  const components = useMemo<Components>(
    () => ({
      a: (props) => <SafeLink {...props} onLinkError={onLinkError} />,
      img: (props) => <SafeImage {...props} onLinkError={onLinkError} />,
      ...(code ? { code } : {}),
    }),
    [onLinkError, code],
  );
  const parts = useParts(children, growing);
  return (
    <div className={cn("markdown-body", className)}>
      {parts.map((part, i) => (
        // Blocks drawn together are separated by a line break; so are the parts.
        <Fragment key={i}>
          {i > 0 && "\n"}
          <MarkdownPart text={part} components={components} />
        </Fragment>
      ))}
    </div>
  );
});
