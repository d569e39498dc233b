// Line icons of the model pages, drawn in the current text colour.
import type { ReactNode } from "react";

function Icon({ size = 14, children, className }: { size?: number; children: ReactNode; className?: string }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.5"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
      className={className}
    >
      {children}
    </svg>
  );
}

type P = { size?: number; className?: string };

export const SearchIcon = (p: P) => (
  <Icon {...p}>
    <circle cx="7" cy="7" r="4.5" />
    <path d="M10.5 10.5 14 14" />
  </Icon>
);
export const PreviewIcon = (p: P) => (
  <Icon {...p}>
    <path d="M2 8h1.5M5 5v6M8 3v10M11 5.5v5M14 8h0" />
  </Icon>
);
export const TranslateIcon = (p: P) => (
  <Icon {...p}>
    <path d="M2 3.5h6M5 2v1.5M3.5 3.5c.5 2.5 2 4 4 5M7 3.5C6.5 6 5 8 2.5 9.5M8.5 14l2.75-6.5L14 14M9.5 12h3.5" />
  </Icon>
);
export const LockIcon = (p: P) => (
  <Icon {...p}>
    <rect x="3.5" y="7" width="9" height="7" rx="1.5" />
    <path d="M5.5 7V5a2.5 2.5 0 0 1 5 0v2" />
  </Icon>
);
export const BinIcon = (p: P) => (
  <Icon {...p}>
    <path d="M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.6 8.5h5.8l.6-8.5" />
  </Icon>
);
export const CloseIcon = (p: P) => (
  <Icon {...p}>
    <path d="M4 4l8 8M12 4l-8 8" />
  </Icon>
);
export const RefreshIcon = (p: P) => (
  <Icon {...p}>
    <path d="M13 8a5 5 0 1 1-1.5-3.5M13 2.5V5h-2.5" />
  </Icon>
);
export const WarningIcon = (p: P) => (
  <Icon {...p}>
    <path d="M8 2 14.5 13.5h-13Z" />
    <path d="M8 6.5v3.2M8 11.6v.1" />
  </Icon>
);
export const ChevronIcon = (p: P) => (
  <Icon {...p}>
    <path d="M4.5 6 8 9.5 11.5 6" />
  </Icon>
);
export const LoaderIcon = (p: P) => (
  <Icon {...p}>
    <path d="M8 2a6 6 0 1 1-6 6" />
  </Icon>
);

/** A download arrow inside a dashed circle: a model that is not on this computer yet. */
export function RemoteMark() {
  return (
    <span className="inline-flex items-center justify-center w-[18px] h-[18px] rounded-full border-[1.5px] border-dashed border-line-strong text-ink-2">
      <svg width="10" height="10" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" aria-hidden="true" focusable="false">
        <path d="M8 2.5v9M4.5 8 8 11.5 11.5 8" />
      </svg>
    </span>
  );
}

export const TAG_ICONS = { preview: PreviewIcon, translate: TranslateIcon } as const;
