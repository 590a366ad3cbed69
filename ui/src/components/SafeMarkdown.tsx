// The one way text from outside (READMEs, chat replies, file contents) is shown
// as markdown: plain CommonMark, raw HTML stays text, and only addresses with no
// scheme or with http, https, irc, ircs, mailto or xmpp survive (the renderer's
// defaults). Links never navigate the page: web and mail addresses open with the
// desktop's programs, the interface's own routes work as usual.
import { memo, type ComponentProps, type MouseEvent } from "react";
import Markdown, { defaultUrlTransform, type Components, type UrlTransform } from "react-markdown";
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

export const SafeMarkdown = memo(function SafeMarkdown({ children, className, onLinkError, code }: SafeMarkdownProps) {
  const components: Components = {
    a: (props) => <SafeLink {...props} onLinkError={onLinkError} />,
    img: (props) => <SafeImage {...props} onLinkError={onLinkError} />,
    ...(code ? { code } : {}),
  };
  return (
    <div className={cn("markdown-body", className)}>
      <Markdown components={components} urlTransform={urlTransform}>
        {children}
      </Markdown>
    </div>
  );
});
