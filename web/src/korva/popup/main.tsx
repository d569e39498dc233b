// Entry of the popup window's page.
import "../../styles/popup.css";
import { mountPage } from "../../shell/mount";

mountPage();
