// Entry of the picker window's page.
import "../../shell/runtime";
import "../languages";
import { mountPage } from "../../shell/mount";
import { startSmallWindow } from "../../shell/page-start";

startSmallWindow();
mountPage();
