// The product's mascot and its tray glyph, drawn as vectors in the design's
// line style so they follow the theme's colours.

export function Mascot({ size, animation = null }: { size: number; animation?: "wave" | "slap" | null }) {
  const width = (size * 357) / 400;
  return (
    <svg
      width={width}
      height={size}
      viewBox="0 0 357 400"
      aria-hidden="true"
      focusable="false"
      className={animation === "wave" ? "motion-safe:animate-wave" : animation === "slap" ? "motion-safe:animate-slap" : undefined}
      style={{ transform: "rotate(-8deg)", transformOrigin: "50% 90%" }}
      data-animation={animation ?? "none"}
    >
      <g fill="none" stroke="var(--color-mascot-line)" strokeWidth="10" strokeLinecap="round" strokeLinejoin="round">
        {/* A microphone-headed figure: head, grille, body, arms, feet. */}
        <rect x="108" y="30" width="140" height="190" rx="70" fill="var(--color-logo-primary)" />
        <path d="M138 95 H218 M138 125 H218 M138 155 H218" />
        <circle cx="152" cy="70" r="6" fill="var(--color-mascot-line)" />
        <circle cx="204" cy="70" r="6" fill="var(--color-mascot-line)" />
        <path d="M178 220 V300" />
        <path d="M178 250 Q120 240 90 200" />
        <path d="M178 250 Q236 240 266 200" />
        <path d="M130 370 Q178 300 226 370" />
        <path d="M110 378 H150 M206 378 H246" />
      </g>
    </svg>
  );
}

export function TrayGlyph({ state, size = 16 }: { state: "idle" | "recording" | "transcribing"; size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 64 64" aria-hidden="true" focusable="false" data-state={state}>
      <g fill="none" stroke="currentColor" strokeWidth="5" strokeLinecap="round">
        <rect x="22" y="6" width="20" height="34" rx="10" fill={state === "recording" ? "currentColor" : "none"} />
        <path d="M12 30 Q12 50 32 50 Q52 50 52 30 M32 50 V60" />
        {state === "transcribing" && <path d="M8 60 H20 M44 60 H56" />}
      </g>
    </svg>
  );
}
