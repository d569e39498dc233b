// Where typing in a closed or open dropdown lands, as a list box does it.
import { describe, expect, it } from "vitest";
import { typeAheadMatch, type DropdownOption } from "../../src/main/components/dropdown";

const options: DropdownOption[] = ["Finnish", "French", "Frisian", "German", "Greek", "Español", "Estonian", "Ukrainian"].map(
  (label) => ({ value: label.toLowerCase(), label }),
);
const labelAt = (i: number) => (i < 0 ? null : options[i].label);
const at = (label: string) => options.findIndex((o) => o.label === label);

describe("typeAheadMatch", () => {
  const cases: { name: string; typed: string; from: number; lands: string | null }[] = [
    { name: "a prefix reaches the first option that starts with it", typed: "Fren", from: -1, lands: "French" },
    { name: "case does not matter", typed: "fren", from: -1, lands: "French" },
    { name: "accents do not matter", typed: "espa", from: -1, lands: "Español" },
    { name: "a longer search keeps the option it already reached", typed: "fr", from: at("French"), lands: "French" },
    { name: "a longer search moves on when the reached option stops matching", typed: "fri", from: at("French"), lands: "Frisian" },
    { name: "one letter steps past the current option", typed: "f", from: at("Finnish"), lands: "French" },
    { name: "a letter typed again and again keeps stepping", typed: "ggg", from: at("German"), lands: "Greek" },
    { name: "stepping goes round to the first", typed: "g", from: at("Greek"), lands: "German" },
    { name: "nothing that starts so", typed: "zu", from: -1, lands: null },
    { name: "a search longer than every label", typed: "Ukrainian language", from: -1, lands: null },
  ];
  for (const c of cases) it(c.name, () => expect(labelAt(typeAheadMatch(options, c.typed, c.from))).toBe(c.lands));

  it("skips disabled options and finds nothing in an empty list", () => {
    const some = options.map((o) => (o.label === "French" ? { ...o, disabled: true } : o));
    expect(labelAt(typeAheadMatch(some, "fr", -1))).toBe("Frisian");
    expect(typeAheadMatch([], "f", -1)).toBe(-1);
  });
});
