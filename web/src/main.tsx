// Entry of the main window's page.
import "./styles/main.css";
import { mountPage } from "./shell/mount";

mountPage();
