// The build step of the interface text tables (src/locales): each table's
// JSON, imported as text, travels compact and raw-deflated, in base64, and is
// inflated and parsed when a page first reads its language. Loading the
// shared chunk then costs what a third of the text would; the tables
// themselves stay in it.
import { deflateRawSync } from "node:zlib";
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
      const packed = deflateRawSync(Buffer.from(compact, "utf8"), { level: 9 }).toString("base64");
      return { code: `export default ${JSON.stringify(packed)};`, map: null };
    },
  };
}
