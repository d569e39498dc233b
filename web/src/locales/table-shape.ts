// The one key order of the text tables. English's table holds the keys; every
// other table travels as its texts alone, listed in that order, and is put
// back into English's shape when a page first reads it. The build step and
// the pages walk the tables with this same function, so both agree on the
// order.

/** A table's node: groups nested by key segment, texts at the leaves. */
export interface TableNode {
  readonly [segment: string]: unknown;
}

/** Every leaf of a table with its dotted key, in the table's own order. */
export function tableLeaves(table: TableNode): [key: string, value: unknown][] {
  const leaves: [string, unknown][] = [];
  const walk = (node: TableNode, prefix: string) => {
    for (const [segment, child] of Object.entries(node)) {
      const key = prefix + segment;
      if (child !== null && typeof child === "object" && !Array.isArray(child)) walk(child as TableNode, key + ".");
      else leaves.push([key, child]);
    }
  };
  walk(table, "");
  return leaves;
}

/**
 * A new table of `shape`'s groups whose leaves are `texts`, taken in order.
 * Throws when the counts differ: the texts belong to another shape.
 */
export function fillShape(shape: TableNode, texts: readonly string[]): TableNode {
  let next = 0;
  const fill = (node: TableNode): TableNode => {
    const out: Record<string, unknown> = {};
    for (const [segment, child] of Object.entries(node)) {
      if (child !== null && typeof child === "object" && !Array.isArray(child)) out[segment] = fill(child as TableNode);
      else {
        if (next >= texts.length) throw new Error(`a table has ${texts.length} texts, fewer than the reference`);
        out[segment] = texts[next++];
      }
    }
    return out;
  };
  const table = fill(shape);
  if (next !== texts.length) throw new Error(`a table has ${texts.length} texts, the reference ${next}`);
  return table;
}
