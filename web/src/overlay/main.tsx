// Entry of the recording overlay window's page.
import "../styles/overlay.css";
import { mountPage } from "../shell/mount";

mountPage();
