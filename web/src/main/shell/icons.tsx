// Line icons of the main window's frame and History, drawn on a 24-unit grid
// with the current text colour.
import type { ReactNode, SVGProps } from "react";

type IconProps = { size?: number; className?: string; filled?: boolean };

function Line({ size = 24, className, children, ...rest }: IconProps & { children: ReactNode } & SVGProps<SVGSVGElement>) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.75}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      className={className}
      {...rest}
    >
      {children}
    </svg>
  );
}

export const MicrophoneIcon = (p: IconProps) => (
  <Line {...p}>
    <rect x="9" y="3" width="6" height="11" rx="3" />
    <path d="M5 11a7 7 0 0 0 14 0M12 18v3" />
  </Line>
);
export const HistoryIcon = (p: IconProps) => (
  <Line {...p}>
    <path d="M3 12a9 9 0 1 0 3-6.7L3 8" />
    <path d="M3 3v5h5M12 7v5l3 2" />
  </Line>
);
export const ChipIcon = (p: IconProps) => (
  <Line {...p}>
    <rect x="6" y="6" width="12" height="12" rx="2" />
    <path d="M9 2v4M15 2v4M9 18v4M15 18v4M2 9h4M2 15h4M18 9h4M18 15h4" />
  </Line>
);
export const CogIcon = (p: IconProps) => (
  <Line {...p}>
    <circle cx="12" cy="12" r="3" />
    <path d="M12 2v3M12 19v3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M2 12h3M19 12h3M4.9 19.1 7 17M17 7l2.1-2.1" />
  </Line>
);
export const SparklesIcon = (p: IconProps) => (
  <Line {...p}>
    <path d="M10 3l1.8 5.2L17 10l-5.2 1.8L10 17l-1.8-5.2L3 10l5.2-1.8z" />
    <path d="M18 15l.8 2.2L21 18l-2.2.8L18 21l-.8-2.2L15 18l2.2-.8z" />
  </Line>
);
export const FlaskIcon = (p: IconProps) => (
  <Line {...p}>
    <path d="M9 3h6M10 3v6l-5.5 9.5A1.7 1.7 0 0 0 6 21h12a1.7 1.7 0 0 0 1.5-2.5L14 9V3" />
    <path d="M7.5 15h9" />
  </Line>
);
export const InfoIcon = (p: IconProps) => (
  <Line {...p}>
    <circle cx="12" cy="12" r="9" />
    <path d="M12 11v5M12 8h.01" />
  </Line>
);
export const CopyIcon = (p: IconProps) => (
  <Line {...p}>
    <rect x="9" y="9" width="11" height="11" rx="2" />
    <path d="M5 15V5a2 2 0 0 1 2-2h8" />
  </Line>
);
export const CheckIcon = (p: IconProps) => (
  <Line {...p}>
    <path d="M5 12l5 5 9-10" />
  </Line>
);
export const StarIcon = ({ filled, ...p }: IconProps) => (
  <Line {...p} fill={filled ? "currentColor" : "none"}>
    <path d="M12 3l2.8 5.7 6.2.9-4.5 4.4 1.1 6.2L12 17.3 6.4 20.2l1.1-6.2L3 9.6l6.2-.9z" />
  </Line>
);
export const RetryIcon = (p: IconProps) => (
  <Line {...p}>
    <path d="M3 12a9 9 0 1 0 2.6-6.4L3 8" />
    <path d="M3 3v5h5" />
  </Line>
);
export const XIcon = (p: IconProps) => (
  <Line {...p}>
    <path d="M6 6l12 12M18 6L6 18" />
  </Line>
);
export const TrashIcon = (p: IconProps) => (
  <Line {...p}>
    <path d="M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3" />
  </Line>
);
export const FileAudioIcon = (p: IconProps) => (
  <Line {...p}>
    <path d="M14 3H6v18h12V7z M14 3v4h4" />
    <path d="M10 17v-5l4-1v5" />
  </Line>
);
export const FilePlusIcon = (p: IconProps) => (
  <Line {...p}>
    <path d="M14 3H6v18h12V7z M14 3v4h4" />
    <path d="M12 11v6M9 14h6" />
  </Line>
);
export const FolderIcon = (p: IconProps) => (
  <Line {...p}>
    <path d="M3 6a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z" />
  </Line>
);
export const PlayIcon = (p: IconProps) => (
  <Line {...p} fill="currentColor">
    <path d="M7 4l13 8-13 8z" />
  </Line>
);
export const PauseIcon = (p: IconProps) => (
  <Line {...p} fill="currentColor">
    <path d="M7 4h3v16H7zM14 4h3v16h-3z" />
  </Line>
);
