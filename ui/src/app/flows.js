// Entry points of the file flows, hand-offs and dialogs that menus and keys
// reach, one module per feature under flows/. Each runs its flow as far as
// this build has it: the commands on the way are sent and their failures
// shown; where a dialog or component is not built, the "Not available yet"
// toast says so. Nothing is reported done that did not happen.

export { currentPhoto } from './flows/common.js';
export { pickFolders } from './file-dialogs.js';
export * from './flows/window.js';
export * from './flows/copy.js';
export * from './flows/files.js';
export * from './flows/import.js';
export * from './flows/info.js';
export * from './flows/sessions.js';
export * from './flows/tools.js';
export * from './flows/handoff.js';
