// Entry of the picker window's page.
import { mountPage } from "../../shell/mount";

mountPage();
