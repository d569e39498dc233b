// The parity check of the locale tables: every table has the reference's keys
// and nothing else, no empty text, the same placeholders and markup tags per
// key, whole plural pairs, and the fixed number of texts.

/** Number of texts every table holds. */
export const TEXT_COUNT = 684;

/** "${output}" stands for the transcript inside a prompt: shown as is, never filled. */
const PROMPT_OUTPUT = "${output}";

export interface ParityProblem {
  table: string;
  key: string;
  difference: string;
}

/** The leaves of a table by dotted key path, in table order. */
export function flattenTable(table: unknown): Map<string, unknown> {
  const leaves = new Map<string, unknown>();
  const walk = (node: unknown, path: string) => {
    if (node !== null && typeof node === "object" && !Array.isArray(node)) {
      for (const [segment, child] of Object.entries(node)) {
        walk(child, path ? `${path}.${segment}` : segment);
      }
    } else {
      leaves.set(path, node);
    }
  };
  walk(table, "");
  return leaves;
}

/** The distinct placeholder names of a text, sorted ({{name}}, {{- name}}, {{name, format}}). */
export function placeholdersOf(text: string): string[] {
  const names = [...text.matchAll(/\{\{([^{}]*)\}\}/g)].map((m) =>
    m[1].trim().replace(/^-\s*/, "").split(",")[0].trim(),
  );
  return [...new Set(names)].sort();
}

/** The markup tags of a text as written (<0>, </0>, <b>, <keys/>), sorted; repeats kept. */
export function tagsOf(text: string): string[] {
  return [...text.matchAll(/<\/?[A-Za-z0-9]+\s*\/?>/g)].map((m) => m[0].replace(/\s+/g, "")).sort();
}

const listed = (items: string[], wrap: (s: string) => string) =>
  items.length === 0 ? "none" : items.map(wrap).join(", ");

const pluralPartner = (key: string): string | null =>
  key.endsWith("_one") ? `${key.slice(0, -4)}_other` : key.endsWith("_other") ? `${key.slice(0, -6)}_one` : null;

/**
 * Compares one table with the reference. The "_one" half of a plural pair may
 * carry {{count}} where the reference writes the number out: a language's "one"
 * category can hold other numbers than 1, and the lookup always passes count.
 */
export function checkTable(code: string, table: unknown, reference: unknown): ParityProblem[] {
  const problems: ParityProblem[] = [];
  const report = (key: string, difference: string) => problems.push({ table: code, key, difference });
  const ours = flattenTable(table);
  const theirs = flattenTable(reference);

  if (ours.size !== TEXT_COUNT) {
    report("(table)", `has ${ours.size} texts, not ${TEXT_COUNT}`);
  }
  for (const key of theirs.keys()) {
    if (!ours.has(key)) report(key, "missing");
  }
  for (const [key, value] of ours) {
    if (!theirs.has(key)) {
      report(key, "not a key of the reference table");
      continue;
    }
    if (typeof value !== "string") {
      report(key, `is ${JSON.stringify(value)}, not a text`);
      continue;
    }
    if (value.trim() === "") {
      report(key, "empty text");
      continue;
    }
    const partner = pluralPartner(key);
    if (partner && !ours.has(partner)) {
      report(key, `plural pair without its ${partner.slice(partner.lastIndexOf("_"))} half`);
    }
    const english = theirs.get(key);
    if (typeof english !== "string") continue;

    const expected = placeholdersOf(english);
    const found = placeholdersOf(value);
    const allowed = key.endsWith("_one") && !expected.includes("count") ? [...expected, "count"].sort() : null;
    const same = (a: string[], b: string[]) => a.length === b.length && a.every((x, i) => x === b[i]);
    if (!same(found, expected) && !(allowed && same(found, allowed))) {
      const wrap = (n: string) => `{{${n}}}`;
      report(key, `placeholders ${listed(expected, wrap)} in the reference, ${listed(found, wrap)} here`);
    }
    const expectedTags = tagsOf(english);
    const foundTags = tagsOf(value);
    if (!same(foundTags, expectedTags)) {
      report(key, `markup tags ${listed(expectedTags, (t) => t)} in the reference, ${listed(foundTags, (t) => t)} here`);
    }
    if (english.includes(PROMPT_OUTPUT) && !value.includes(PROMPT_OUTPUT)) {
      report(key, `the literal ${PROMPT_OUTPUT} is missing`);
    }
  }
  return problems;
}

export function formatProblems(problems: ParityProblem[]): string {
  return problems.map((p) => `${p.table}: ${p.key}: ${p.difference}`).join("\n");
}
