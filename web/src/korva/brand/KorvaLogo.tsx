// The product's marks: two speech bubbles with eyes (blue, looking down and to
// the right; yellow, rounder, tail on the other side), the logo (mark and
// wordmark) and the wordmark text. All are decoration, hidden from assistive
// technology; colours and the display font are design tokens.
import type { CSSProperties } from "react";

export const KORVA_WORDMARK = "korva";

type MarkProps = { size?: number; color?: string; className?: string };

/** The blue bubble, tail at the lower left. */
export function KorvaMark({ size = 32, color, className }: MarkProps) {
  return (
    <svg width={size} height={size} viewBox="0 0 64 64" className={className} aria-hidden="true" focusable="false">
      <path
        d="M32 6C17.1 6 6 15.6 6 28c0 6.6 3.1 12.4 8.2 16.4L10 58l14.6-8.1c2.4.6 4.9.9 7.4.9 14.9 0 26-9.6 26-22S46.9 6 32 6z"
        fill={color ?? "var(--korva-blue)"}
      />
      <circle cx="25" cy="26" r="8" fill="#fff" />
      <circle cx="40" cy="26" r="8" fill="#fff" />
      <circle cx="27" cy="27" r="3.2" fill="#111" />
      <circle cx="42" cy="27" r="3.2" fill="#111" />
    </svg>
  );
}

/** The yellow bubble, rounder, tail at the lower right. */
export function KorvaMarkYellow({ size = 32, className }: Omit<MarkProps, "color">) {
  return (
    <svg width={size} height={size} viewBox="0 0 64 64" className={className} aria-hidden="true" focusable="false">
      <path
        d="M31 5C16.6 5 6 15.3 6 29s10.6 24 25 24c3.4 0 6.6-.6 9.5-1.7L56 58l-4.2-13.6C55 40.3 57 35 57 29 57 15.3 45.4 5 31 5z"
        fill="var(--korva-yellow)"
      />
      <circle cx="24" cy="29" r="7.5" fill="#fff" />
      <circle cx="38" cy="29" r="7.5" fill="#fff" />
      <circle cx="26" cy="30" r="3" fill="#111" />
      <circle cx="40" cy="30" r="3" fill="#111" />
    </svg>
  );
}

const wordmarkStyle: CSSProperties = {
  fontFamily: "var(--korva-font-display)",
  fontSize: "22px",
  fontWeight: 900,
  fontStretch: "125%",
  letterSpacing: "-0.02em",
  lineHeight: 1,
};

/** The mark at 28 px beside the wordmark. */
export function KorvaLogo({ className }: { className?: string }) {
  return (
    <span
      className={className}
      style={{ display: "inline-flex", alignItems: "center", gap: "0.375rem" }}
      aria-hidden="true"
    >
      <KorvaMark size={28} />
      <span style={wordmarkStyle}>{KORVA_WORDMARK}</span>
    </span>
  );
}

/** The mark as the sidebar's icon of the product entry. */
export function KorvaMarkIcon({ width = 24 }: { width?: number }) {
  return <KorvaMark size={width} />;
}
