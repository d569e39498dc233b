// The form in which the tables other than English's travel in the shared
// chunk: their JSON text with every character above U+00FF written in ASCII.
//
// The browser reads a script's non-ASCII bytes several times slower than its
// ASCII ones while it parses the chunk, and the 25 tables are most of the
// chunk's non-ASCII text. Written this way their characters cost about as
// many bytes as in UTF-8 (two for Cyrillic, Greek, Hebrew, Arabic and
// Devanagari, three for Chinese, Japanese and Korean), each character always
// the same ones, so the executable's table still compresses them as text.
//
// Characters up to U+00FF stay as they are, except the two marks. The others
// go in runs: "^" opens a run of two-digit codes (code units below 4096), "|"
// one of three-digit codes (any code unit), and the same mark closes the run.
// Digits are base 64, most significant first. A single character that would
// stay as it is, between two characters of the same run, is coded inside the
// run: no longer than closing the run and opening it again.

const DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
const TWO = "^";
const THREE = "|";

// 0 for a code unit that stays as it is, else the digits of its code.
function widthOf(unit: number): 0 | 2 | 3 {
  if (unit < 0x100 && unit !== 0x5e && unit !== 0x7c) return 0;
  return unit < 4096 ? 2 : 3;
}

function digitsOf(unit: number, width: 2 | 3): string {
  const low = DIGITS[unit & 63] as string;
  const middle = DIGITS[(unit >> 6) & 63] as string;
  return width === 2 ? middle + low : (DIGITS[unit >> 12] as string) + middle + low;
}

/** `text` with every character above U+00FF, and the two marks, written in ASCII runs. */
export function encodeTableText(text: string): string {
  let out = "";
  let run: 0 | 2 | 3 = 0;
  for (let i = 0; i < text.length; i++) {
    const unit = text.charCodeAt(i);
    const width = widthOf(unit);
    if (width === 0) {
      if (run !== 0) {
        if (i + 1 < text.length && widthOf(text.charCodeAt(i + 1)) === run) {
          out += digitsOf(unit, run);
          continue;
        }
        out += run === 2 ? TWO : THREE;
        run = 0;
      }
      out += text[i];
      continue;
    }
    if (run !== width) {
      if (run !== 0) out += run === 2 ? TWO : THREE;
      out += width === 2 ? TWO : THREE;
      run = width;
    }
    out += digitsOf(unit, width);
  }
  if (run !== 0) out += run === 2 ? TWO : THREE;
  return out;
}

const DIGIT_VALUES: Readonly<Record<string, number>> = Object.fromEntries([...DIGITS].map((d, i) => [d, i]));

/** The text `encodeTableText` was given. Throws on a code it cannot have written. */
export function decodeTableText(code: string): string {
  const parts: string[] = [];
  let i = 0;
  while (i < code.length) {
    let mark = i;
    while (mark < code.length && code[mark] !== TWO && code[mark] !== THREE) mark++;
    parts.push(code.slice(i, mark));
    if (mark === code.length) break;
    const width = code[mark] === TWO ? 2 : 3;
    const end = code.indexOf(code[mark] as string, mark + 1);
    if (end < 0 || (end - mark - 1) % width !== 0) throw new Error(`a broken run of codes at ${mark}`);
    const units: number[] = [];
    for (let at = mark + 1; at < end; at += width) {
      let unit = 0;
      for (let d = 0; d < width; d++) {
        const value = DIGIT_VALUES[code[at + d] as string];
        if (value === undefined) throw new Error(`"${code[at + d]}" at ${at + d} is not a digit`);
        unit = unit * 64 + value;
      }
      units.push(unit);
    }
    // In slices: an engine limits how many arguments one call takes.
    for (let at = 0; at < units.length; at += 4096) parts.push(String.fromCharCode(...units.slice(at, at + 4096)));
    i = end + 1;
  }
  return parts.join("");
}
