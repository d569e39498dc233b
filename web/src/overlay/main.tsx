// Entry of the recording overlay window's page.
import { mountPage } from "../shell/mount";

mountPage();
