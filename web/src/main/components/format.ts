// Byte counts shown on the pages are megabytes of 1048576 bytes.
export const BYTES_PER_MB = 1048576;

/** A size given in megabytes as the pages print it: "Unknown size", "99.5 MB", "1,023 MB", "1.5 GB", "10 GB". */
export function formatSize(megabytes: number | null | undefined, locale?: string): string {
  if (megabytes === null || megabytes === undefined || !Number.isFinite(megabytes) || megabytes <= 0)
    return "Unknown size";
  const [value, unit] = megabytes >= 1024 ? [megabytes / 1024, "GB"] : [megabytes, "MB"];
  const limit = unit === "GB" ? 10 : 100;
  const digits = value < limit ? 1 : 0;
  return new Intl.NumberFormat(locale, { maximumFractionDigits: digits }).format(value) + " " + unit;
}
