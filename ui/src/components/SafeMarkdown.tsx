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
   * The text is still being written (a streamed answer): complete blocks are drawn once, in
   * parts of at least `partChars` characters, and only the rest is drawn again as the text grows.
   */
  growing?: boolean;
  /** How long a drawn part of a growing text is at least (default 4096): each part costs a
   * parse of its own besides its length, and the rest is parsed again as the text grows. */
  partChars?: number;
}

const PART_CHARS = 4096;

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
 * The text as parts that each draw as the whole text would: runs of top-level blocks that are
 * complete (a block has begun on a whole line after them), then the rest. The rest is parsed for
 * blocks only once it is `partChars` long; a text that is not the last one grown draws whole.
 */
function useParts(text: string, growing: boolean, partChars: number): { parts: string[]; inParts: boolean } {
  const state = useRef<GrowingParts | null>(null);
  let s = state.current;
  if (s !== null && (!text.startsWith(s.closed) || DEFINITION.test(text))) s = state.current = null;
  if (s === null) {
    if (!growing || DEFINITION.test(text)) return { parts: [text], inParts: false };
    s = state.current = { closed: "", parts: [] };
  }
  if (growing && text.length - s.closed.length >= partChars) {
    // Whole lines only: a line still being written may yet join the block before it
    // ("3" becomes "3. z", the next item of a list).
    const rest = text.slice(s.closed.length);
    const lines = rest.slice(0, rest.lastIndexOf("\n") + 1);
    const blocks = lines.length >= partChars ? fromMarkdown(lines).children : [];
    if (blocks.length >= 2) {
      const part = lines.slice(0, blocks[blocks.length - 1].position?.start.offset ?? 0);
      if (part !== "") {
        s.parts.push(part);
        s.closed += part;
      }
    }
  }
  return { parts: [...s.parts, text.slice(s.closed.length)], inParts: true };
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
  partChars = PART_CHARS,
}: SafeMarkdownProps) {
  const components = useMemo<Components>(
    () => ({
      a: (props) => <SafeLink {...props} onLinkError={onLinkError} />,
      img: (props) => <SafeImage {...props} onLinkError={onLinkError} />,
      ...(code ? { code } : {}),
    }),
    [onLinkError, code],
  );
  const { parts, inParts } = useParts(children, growing, partChars);
  return (
    // A text drawn as it grew was laid out block by block in view: the blocks out of view are
    // not laid out or painted again, each keeping the size it was drawn at.
    <div className={cn("markdown-body", className)} data-drawn-growing={inParts ? "" : undefined}>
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
