// Entry of the popup window's page.
import "../../shell/runtime";
import { hasHost } from "../../shell/host";
import { mountPage } from "../../shell/mount";
import { startOutsideShell, startSmallWindow } from "../../shell/page-start";

if (hasHost()) startSmallWindow();
else startOutsideShell();
mountPage();
