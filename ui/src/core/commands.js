// Command bindings: one method per command, each sending exactly one call
// with a fixed set of argument keys. No retry, caching or queueing here.

import { baseName, pathKey } from './paths.js';
import { formatBytes, naturalCompare } from './text.js';

// name: command; keys: argument keys in positional order. A key written
// "k=v" takes the JSON value v when left out; "k?" is sent as null.
/** @type {[string, string[] | null][]} */
export const TABLE = [
  ['app_info', []], ['get_settings', []], ['get_initial_launch_target', []],
  ['list_root_folders', []], ['list_interrupted_operations', []], ['startup_warnings', []],
  ['recover_interrupted_operations', []], ['dismiss_interrupted_operations', []],
  ['present_main_window', []], ['other_editor_names', []],
  ['toggle_fullscreen', []], ['minimize_window', []], ['gallery_sign_in', []],
  ['gallery_sign_out', []], ['gallery_generate_password', []], ['gallery_framed_catalog', []],
  ['gallery_list', []], ['gallery_upload_cancel', []], ['gallery_list_saved_drafts', []],
  ['cancel_export_batch_cmd', []], ['is_export_running_cmd', []],
  ['undo_last_batch_rename_cmd', []], ['has_undoable_batch_rename', []],
  ['lightroom_status', []], ['lightroom_open_plugin_folder', []],
  ['list_pending_lightroom_shares_cmd', []], ['get_default_app_extensions', []],
  ['get_default_app_status_cmd', []], ['open_default_apps_settings_cmd', []],
  ['list_subfolders', ['path']], ['show_in_explorer', ['path']], ['open_catalog', ['path']],
  ['watch_folder', ['path']], ['open_single_photo', ['path']], ['folder_covers', ['path']],
  ['session_history', ['folder']],
  ['check_paths_exist', ['paths']],
  ['suggest_copy_destination', ['folder']], ['get_folder_rename_suggestion', ['folder']],
  ['read_capture_dates', ['fileIds']], ['expand_delete_targets', ['fileIds']], ['read_search_fields', ['fileIds']],
  ['prepare_batch_rename_context', ['fileIds']], ['start_native_file_drag_cmd', ['fileIds']],
  ['copy_originals_c', ['fileIds', 'destDir']], ['get_copied_file_ids', ['fileIds', 'destDir']],
  ['undo_copy_z', ['fileId', 'destDir']],
  ['get_photo_details', ['fileId', 'fullRaw']], ['related_versions', ['fileId']],
  ['decide_version', ['fileId', 'otherId', 'token', 'accept']],
  ['set_grid_interest', ['revision', 'ids']], ['warm_thumbnails', ['revision', 'batch']],
  ['raw_explorer_thumbnails', ['enable?']],
  ['set_rating', ['fileIds', 'rating']], ['set_picked', ['fileIds', 'picked']],
  ['clipboard_copy_cut', ['fileIds', 'isCut']], ['clipboard_paste', ['destDir', 'forceMove']],
  ['delete_photos', ['paths', 'permanent']],
  ['create_photo_folder', ['parent', 'name']],
  ['photo_transfer', ['fileIds', 'folder', 'action', 'review']],
  ['card_progress', ['cancel']], ['import_card', ['source', 'destination', 'organized']],
  ['resolve_filenames', ['names', 'message']], ['selection_files', ['link']],
  ['edit_externally', ['fileIds', 'mode', 'index?']],
  ['execute_move_to_originals_cmd', ['folder', 'originalsName']],
  ['preview_folder_rename', ['folder', 'newName', 'updateSubfolders']],
  ['execute_folder_rename_cmd', ['folder', 'newName', 'updateSubfolders']],
  ['save_settings', ['settings']],
  ['gallery_account_status', ['ensureDevice=false']],
  ['gallery_accept_terms', ['termsVersion']],
  ['gallery_sales_preview', ['country?', 'locale?', 'markupBp?']],
  ['gallery_save_price_book', ['payload']],
  ['gallery_get_folder_mapping', ['folderPath']],
  ['gallery_delete', ['galleryId']],
  ['check_gallery_jpegs', ['galleryId', 'fileIds', 'device']],
  ['gallery_upload_and_publish', ['request']], ['gallery_create_curated_offer', ['request']],
  ['run_export_batch_cmd', ['request']],
  ['gallery_upload_pause', ['paused']],
  ['gallery_send_invitation', ['galleryId', 'recipientEmail', 'testOnly=false']],
  ['gallery_open_portal', ['destination', 'title?', 'params?']],
  ['gallery_order_framed_print', ['photoPaths', 'title?']],
  ['gallery_save_draft', ['draft']], ['gallery_discard_draft', ['clientDraftId']],
  ['suggest_export_shoot_dir', ['currentFolder']],
  ['scan_export_sequence_start', ['destDir', 'prefix', 'ext']],
  ['run_social_media_export_cmd', ['photoPaths', 'currentFolder']],
  ['preview_batch_rename', ['inputs', 'config']],
  ['suggest_camera_offset_cmd', ['inputs', 'referenceCameraId', 'targetCameraId', 'config']],
  ['find_similar_frame_cmd', ['referenceFileId', 'candidateFileIds']],
  ['execute_batch_rename_cmd', ['inputs', 'config', 'reviewed']],
  ['lightroom_send_photos', ['fileIds', 'folderPath?', 'copies=false', 'develop=false', 'selectedOnly=false']],
  ['lightroom_poll_transfer', ['requestId']], ['lightroom_resume_transfer', ['requestId']],
  ['lightroom_restart_and_resume', ['requestId']], ['lightroom_temporary_files', ['fileIds']],
  ['read_quillmar_share_cmd', ['descriptorPath']],
  ['apply_default_apps_cmd', ['extensions', 'folderContextMenu?', 'openSettings']],
  ['set_folder_context_menu_cmd', ['enabled']],
  ['register_default_apps_cmd', ['extensions', 'openSettings']],
  ['prepare_print_photos_cmd', ['fileIds', 'useFullRaw']],
  ['print_photos_native_cmd', null],
];

/**
 * @param {string} command
 * @returns {string} the binding's name: "_cmd" cut, snake_case to camelCase
 */
export function methodName(command) {
  return command.replace(/_cmd$/, '').replace(/_([a-z0-9])/g, (_, c) => c.toUpperCase());
}

function parseKey(text) {
  const eq = text.indexOf('=');
  if (eq >= 0) return { key: text.slice(0, eq), fallback: JSON.parse(text.slice(eq + 1)) };
  if (text.endsWith('?')) return { key: text.slice(0, -1), fallback: null };
  return { key: text, fallback: undefined };
}

/**
 * @param {(cmd: string, args: Record<string, unknown>) => Promise<unknown>} invoke
 * @returns {Record<string, (...values: any[]) => Promise<any>>} one method per command (typed for the interface as Api in core/types.js)
 */
export function createApi(invoke) {
  /** @type {Record<string, (...values: any[]) => Promise<any>>} */
  const api = {};
  for (const [command, keys] of TABLE) {
    if (keys === null) {
      api[methodName(command)] = (whole) => invoke(command, whole ?? {});
      continue;
    }
    const parsed = keys.map(parseKey);
    api[methodName(command)] = (...values) => {
      /** @type {Record<string, unknown>} */
      const args = {};
      parsed.forEach(({ key, fallback }, i) => {
        const v = values[i];
        args[key] = v === undefined ? fallback : v;
      });
      return invoke(command, args);
    };
  }
  return api;
}

export const COMMANDS = TABLE.map(([c]) => c);

/**
 * The shared bindings that later-loaded parts of the interface import.
 * @param {object} api
 * @returns {Readonly<{ api: object, baseName: typeof baseName, formatBytes: typeof formatBytes, naturalCompare: typeof naturalCompare, pathKey: typeof pathKey }>}
 */
export function commandBindings(api) {
  return Object.freeze({ api, baseName, formatBytes, naturalCompare, pathKey });
}
