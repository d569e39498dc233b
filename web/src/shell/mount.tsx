// Every window's page renders into the one empty element with the id "root"
// that its HTML holds. A page's screens are its own; this only finds the
// element and creates the React root over it.
import { StrictMode, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";

export function mountPage(content: ReactNode = null): Root {
  const element = document.getElementById("root");
  if (!element) {
    throw new Error('the page has no element with the id "root"');
  }
  const root = createRoot(element);
  root.render(<StrictMode>{content}</StrictMode>);
  return root;
}
