// The foundation every screen uses, in one import.
export { naturalCompare, formatBytes, escapeHtml } from './core/text.js';
export { pathKey, baseName, windowsPathKey, posixPathKey, setPathPlatform } from './core/paths.js';
export { schemeOrigin, uaSchemeOrigin, thumbUrl, previewUrl, assetUrl, setImageOrigin } from './core/urls.js';
export { createApi, commandBindings, methodName, COMMANDS } from './core/commands.js';
export { showContextMenu, closeContextMenus, handleContextMenuKey } from './ui/menu.js';
export { showToast } from './ui/toasts.js';
export { openModal, registerModal, isModalOpen } from './ui/modals.js';
export { openDialog } from './ui/dialog.js';
export { installInputGuard, isTextEntry } from './ui/guard.js';
export { CopyFeedbackPill } from './ui/pill.js';
export { PreviewLoader, imageFailureReason, plainImageReason } from './ui/loader.js';
export { drawHistogram } from './ui/histogram.js';
export { applyTheme } from './ui/theme.js';
export { openExternalUrl } from './ui/external.js';
