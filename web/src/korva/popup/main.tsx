// Entry of the popup window's page.
import { mountPage } from "../../shell/mount";

mountPage();
