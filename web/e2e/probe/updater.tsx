// A test page, never packed into the executable: the footer's update checker
// alone over the main window's stores, at the footer's end as the main
// screen shows it.
import "../../src/shell/runtime";
import "./updater.css";
import { mountPage } from "../../src/shell/mount";
import { UpdateChecker } from "../../src/main/footer/UpdateChecker";
import { createMainStores, StoresProvider } from "../../src/main/stores";

const stores = createMainStores();
(window as unknown as { __updater: unknown }).__updater = { stores };

mountPage(
  <StoresProvider stores={stores}>
    <footer className="flex items-center justify-end gap-3 w-full px-3 py-1.5 border-t border-line text-xs">
      <UpdateChecker />
    </footer>
  </StoresProvider>,
);
