// The build step of the interface text tables (src/locales): each table's
// JSON, imported as text, travels as compact JSON text that a page parses
// when it first reads that language. Loading text costs a page far less than
// building every table's objects at start; the tables stay in the shared
// chunk, and the executable's table still compresses them.
import type { Plugin } from "vite";

// The tables of src/locales (and the benchmark's empty one).
const TABLE_TEXT = /\/[\w-]+\/translation\.json\?raw$/;

export function tableText(): Plugin {
  return {
    name: "korva-table-text",
    enforce: "post",
    transform(code, id) {
      if (!TABLE_TEXT.test(id)) return null;
      const literal = code.trim().replace(/^export default /, "").replace(/;$/, "");
      const compact = JSON.stringify(JSON.parse(JSON.parse(literal) as string));
      return { code: `export default ${JSON.stringify(compact)};`, map: null };
    },
  };
}
