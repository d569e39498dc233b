// Entry of the picker window's page.
import "../../styles/picker.css";
import { mountPage } from "../../shell/mount";

mountPage();
