// The renderer of a release note's Markdown, loaded the first time a note is
// shown (the Markdown parser is large and only the What's New dialog needs
// it): a fixed set of elements, no raw HTML, images only from the page's own
// release-notes folder, and links only to web and mail addresses, opened by
// the desktop's browser.
import type { ComponentProps } from "react";
import Markdown, { type Components } from "react-markdown";
import { openUrl } from "../../../shell/services";

export const NOTE_ELEMENTS = [
  "a", "blockquote", "br", "code", "em", "h1", "h2", "h3", "hr", "img", "li", "ol", "p", "pre", "strong", "ul",
];

/** Whether an image address is one of the page's own release-note images. */
export function isNoteImage(src: unknown): src is string {
  return typeof src === "string" && src.startsWith("/release-notes/") && !src.includes("\\") && !src.includes("..");
}

/** Whether a link target is a web or mail address. */
export function isOpenableLink(href: unknown): href is string {
  if (typeof href !== "string" || href === "") return false;
  try {
    return ["http:", "https:", "mailto:"].includes(new URL(href).protocol);
  } catch {
    return false;
  }
}

const heading = "font-semibold leading-tight text-text";

const components: Components = {
  h1: ({ children }) => <h3 className={heading + " text-base"}>{children}</h3>,
  h2: ({ children }) => <h3 className={heading + " text-[15px]"}>{children}</h3>,
  h3: ({ children }) => <h3 className={heading + " text-sm"}>{children}</h3>,
  p: ({ children }) => <p className="text-sm leading-relaxed">{children}</p>,
  ul: ({ children }) => <ul className="text-sm leading-relaxed list-disc ps-5 space-y-1">{children}</ul>,
  ol: ({ children }) => <ol className="text-sm leading-relaxed list-decimal ps-5 space-y-1">{children}</ol>,
  hr: () => <hr className="border-line" />,
  blockquote: ({ children }) => <blockquote className="border-s-2 border-logo-primary ps-3 text-ink-2">{children}</blockquote>,
  pre: ({ children }) => <pre className="bg-wash rounded-md p-3 text-xs overflow-x-auto">{children}</pre>,
  code: ({ className, children }: ComponentProps<"code">) =>
    className?.startsWith("language-") ? (
      <code className={"block font-mono " + className}>{children}</code>
    ) : (
      <code className="bg-wash rounded px-1 font-mono text-[0.85em]">{children}</code>
    ),
  img: ({ src, alt }) =>
    isNoteImage(src) ? (
      <img src={src} alt={alt ?? ""} loading="lazy" decoding="async" className="mx-auto max-h-[18rem]" />
    ) : null,
  a: ({ href, children }) =>
    isOpenableLink(href) ? (
      <a
        href={href}
        className="text-logo-primary underline"
        onClick={(e) => {
          e.preventDefault();
          openUrl(href).catch((error) => console.error("Failed to open release note link:", error));
        }}
      >
        {children}
      </a>
    ) : (
      <>{children}</>
    ),
};

export default function MarkdownView({ markdown }: { markdown: string }) {
  return (
    <Markdown skipHtml allowedElements={NOTE_ELEMENTS} components={components}>
      {markdown}
    </Markdown>
  );
}
