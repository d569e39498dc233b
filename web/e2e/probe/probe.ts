// A test page, never packed into the executable: it imports the page runtime
// as every page does, plus the cross-language library and the notice texts,
// and hands them to the tests as `window.__probe`. With `?show=isPortable` it
// writes the answer of that command into the document's title, for a test
// that can only read the window's title.
import { commands, events } from "../../src/bindings";
import * as languages from "../../src/korva/languages";
import * as notices from "../../src/korva/notices";
import * as runtime from "../../src/shell/runtime";
import * as shell from "../../src/shell";

const probe = { commands, events, languages, notices, runtime, shell };
(window as unknown as { __probe: typeof probe }).__probe = probe;

const show = new URLSearchParams(window.location.search).get("show");
if (show === "isPortable") {
  commands.isPortable().then(
    (answer) => (document.title = `isPortable=${JSON.stringify(answer)}`),
    (error) => (document.title = `isPortable failed: ${String(error)}`),
  );
}
