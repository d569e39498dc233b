// A text table as web/table-text-plugin.ts compiles it in: a function that
// returns the table's text.
declare module "*/translation.json?raw&lazy" {
  const readTable: () => string;
  export default readTable;
}
