export { KorvaHome, KorvaHomeView } from "./KorvaHome";
