export { HistoryPage } from "./HistoryPage";
export { transcribeFiles, pickFilesToTranscribe, fileReadStore } from "./file-queue";
