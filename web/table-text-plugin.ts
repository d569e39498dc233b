// The build step of the interface text tables (src/locales), imported as
// "<code>/translation.json?raw&lazy". English's table, the reference that holds
// every key, travels as compact JSON text. Every other table travels as the
// JSON text of its texts alone, in English's key order
// (src/locales/table-shape.ts), with its characters above U+00FF written in
// ASCII (src/locales/table-code.ts): the 25 tables do not repeat the 670 keys,
// and a page puts a table back into English's shape when it first reads that
// language.
//
// Each module's default export is a function that returns the table's text.
// The text of every table but English's sits inside that function's body, so
// that the engine, which compiles a function only when it is first called,
// merely skims the 25 texts when the shared chunk loads: it makes no strings
// of them until a page reads that language. English's text, read at every
// start, stays at the module's top level. The tables stay in the shared chunk,
// and the executable's table still compresses them.
//
// A table whose keys are not exactly English's, or with a leaf that is not a
// text, stops the build: its texts would land under the wrong keys. An empty
// table ({}) stays empty.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import type { Plugin } from "vite";
import { decodeTableText, encodeTableText } from "./src/locales/table-code.ts";
import { tableLeaves, type TableNode } from "./src/locales/table-shape.ts";

// The tables of src/locales.
const TABLE_TEXT = /\/[\w-]+\/translation\.json\?raw&lazy$/;

const REFERENCE = fileURLToPath(new URL("./src/locales/en/translation.json", import.meta.url));

/** The texts of `table` in the order of `reference`'s keys, or the differences that forbid it. */
export function textsInReferenceOrder(
  table: TableNode,
  reference: TableNode,
): { texts: string[] } | { problems: string[] } {
  const ours = new Map(tableLeaves(table));
  const keys = tableLeaves(reference).map(([key]) => key);
  const known = new Set(keys);
  const problems: string[] = [];
  const texts: string[] = [];
  for (const key of keys) {
    const value = ours.get(key);
    if (!ours.has(key)) problems.push(`${key}: missing`);
    else if (typeof value !== "string") problems.push(`${key}: is ${JSON.stringify(value)}, not a text`);
    else texts.push(value);
  }
  for (const key of ours.keys()) if (!known.has(key)) problems.push(`${key}: not a key of the reference table`);
  return problems.length ? { problems } : { texts };
}

export function tableText(): Plugin {
  return {
    name: "korva-table-text",
    enforce: "post",
    transform(code, id) {
      if (!TABLE_TEXT.test(id)) return null;
      const file = id.replace(/\?raw&lazy$/, "");
      const source = code.trim().replace(/^export default /, "").replace(/;$/, "");
      const table = JSON.parse(JSON.parse(source) as string) as TableNode;
      let text: string;
      if (file === REFERENCE) {
        text = JSON.stringify(table);
      } else if (Object.keys(table).length === 0) {
        text = "[]";
      } else {
        this.addWatchFile(REFERENCE);
        const reference = JSON.parse(readFileSync(REFERENCE, "utf8")) as TableNode;
        const result = textsInReferenceOrder(table, reference);
        if ("problems" in result) {
          const shown = result.problems.slice(0, 10).join("; ");
          const more = result.problems.length > 10 ? ` (and ${result.problems.length - 10} more)` : "";
          this.error(`${file} does not have the keys of the English table: ${shown}${more}`);
        }
        const json = JSON.stringify(result.texts);
        text = encodeTableText(json);
        if (decodeTableText(text) !== json) this.error(`${file}: its texts do not come back from their ASCII form`);
      }
      const literal = JSON.stringify(text);
      const module =
        file === REFERENCE
          ? `const text = ${literal};\nexport default function readTable() { return text; }\n`
          : `export default function readTable() { return ${literal}; }\n`;
      return { code: module, map: null };
    },
  };
}
