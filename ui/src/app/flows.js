// Entry points of the file flows, hand-offs and dialogs that menus and keys
// reach, one module per feature under flows/. The commands on the way are
// sent and their failures shown; nothing is reported done that did not happen.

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
