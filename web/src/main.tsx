// Entry of the main window's page.
import "./shell/runtime";
import "./korva/languages";
import "./styles/main.css";
import { mountPage } from "./shell/mount";
import { startMainWindow } from "./shell/page-start";

startMainWindow();
mountPage();
