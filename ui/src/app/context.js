// The controller's interface: what culling, find, flows, menus, keyboard and
// the dialogs may use. They are handed it when installed; the controller
// implements it. Types only: this module exports no values.

/** @typedef {import('../core/types.js').Api} Api */
/** @typedef {import('../core/types.js').HostBridge} HostBridge */
/** @typedef {import('../core/types.js').Photo} Photo */
/** @typedef {import('../core/types.js').Settings} Settings */
/** @typedef {import('../core/types.js').GalleryAccountStatus} GalleryAccountStatus */
/** @typedef {import('./events.js').AppEvents} AppEvents */

/**
 * @typedef {Object} CullingFilter
 * @property {'all' | 'picked' | 'unpicked'} pickMode
 * @property {'all' | 'unrated' | number} ratingMode a number: at least that many stars
 * @property {boolean} copiedOnly
 */

/**
 * @typedef {Object} OpenOptions
 * @property {string} [preserveFileName] the photo to select again
 * @property {string[]} [preserveSelectedFileNames]
 * @property {CullingFilter} [sessionFilter] the filter of a recent session
 * @property {boolean} [forceRefreshTree] list the folder tree's chain again (after a rename or a recovery)
 */

/**
 * The page elements the modules reach.
 * @typedef {Object} ControllerElements
 * @property {HTMLElement} menubar
 * @property {HTMLElement} browser
 * @property {HTMLElement} viewport the grid's scroll box, where focus returns
 * @property {HTMLButtonElement} lr the Lightroom button
 * @property {HTMLButtonElement} openPhoto
 * @property {HTMLElement} tray the batch tray
 * @property {HTMLButtonElement} batch the Batch button
 */

/**
 * The grid operations the modules use.
 * @typedef {Pick<import('./grid.js').PhotoGrid, 'getActiveIndex' | 'getSelectedIds' | 'getSelectedPhotos'
 *   | 'explicitSelectionCount' | 'setPhotos' | 'setSelection' | 'selectAll' | 'navigateByArrow'
 *   | 'refreshBadgesAndStates' | 'filteredOut'>} GridAccess
 */

/**
 * The viewer operations the modules use.
 * @typedef {Pick<import('./viewer.js').PhotoViewer, 'getActiveIndex' | 'getDisplayedPhoto' | 'updatePhotoList'
 *   | 'syncMarksAndCopied' | 'step' | 'zoomBy' | 'setFitZoom' | 'toggleLocked100' | 'toggleFullRaw'
 *   | 'toggleInspectorPin'>} ViewerAccess
 */

/**
 * The batch tray operations the modules use.
 * @typedef {Pick<import('./batch-tray.js').BatchQueueTray, 'getItems' | 'addPhotos' | 'remapPaths' | 'remapPrefixes'
 *   | 'setCutPathKeys'>} TrayAccess
 */

/**
 * What the controller offers the modules. They read its fields and change
 * its state through its methods, which announce the change (events.js); the
 * type is read-only, so tsc refuses a module's assignment to a field.
 * @typedef {Readonly<ContextMembers>} AppContext
 */

/**
 * @typedef {Object} ContextMembers
 * @property {Api} api the command API
 * @property {HostBridge} bridge host operations, events and the platform record
 * @property {AppEvents} events the application's events
 * @property {Settings} settings the settings record, saved by persistSettings
 * @property {() => void} persistSettings
 * @property {(theme: string) => void} setTheme
 *
 * @property {string} currentDirectory the open folder, '' before one
 * @property {boolean} catalogReady the folder's catalog is in (not only a single photo)
 * @property {Photo[]} allPhotos the catalog's photos
 * @property {Photo[]} visiblePhotos sorted and filtered; culling replaces it
 * @property {CullingFilter} filter
 * @property {(path: string, asPhoto?: boolean, opts?: OpenOptions) => Promise<void>} openPath
 * @property {(paths?: string[] | null) => Promise<void>} reloadCurrentFolderPreservingState
 * @property {() => Promise<void>} showChildFolders the subfolder cards of an empty folder
 *
 * @property {() => Photo[]} getTargetPhotosForAction marks, clipboard, delete: the viewer's photo, else the selection
 * @property {() => Photo[]} getSelectedPhotos menus and dialogs: the viewer's shown photo, else the selection
 * @property {GridAccess} grid
 * @property {ViewerAccess} viewer
 *
 * @property {() => boolean} isViewerOpen
 * @property {(index: number) => Promise<boolean>} enterPhotoViewer
 * @property {() => void} closePhotoViewer
 * @property {() => Promise<void>} handleToggleFullscreen
 * @property {(photos: Photo[], fixedPair?: boolean) => unknown} comparePhotos
 * @property {() => void} focusGrid
 * @property {ControllerElements} el
 * @property {number | undefined} lastPointerX
 * @property {number | undefined} lastPointerY
 *
 * @property {import('./culling.js').Culling} culling the mark operations, filter and sort
 * @property {import('./find.js').FindBar} find
 * @property {import('./tree.js').FolderTree} folderTree the sidebar's tree
 *
 * @property {() => void} updateCopyReadout the copy folder's read-out in the footer and the viewer
 * @property {() => Promise<void>} refreshCopiedMarkers
 * @property {TrayAccess} batchTray
 *
 * @property {string | null} sessionDestination the copy folder of this session
 * @property {boolean} destinationConfirmed
 * @property {Set<string>} cutPathKeys path keys of the photos cut to the clipboard
 * @property {boolean} suppressFolderWatcher
 * @property {unknown} lastTransfer the last paste's answer
 * @property {boolean} backgroundExportActive
 * @property {boolean} importing
 * @property {number[]} batchQueueIds
 * @property {string[]} otherEditors saved editor names
 * @property {GalleryAccountStatus | null} galleryAccount
 * @property {Pick<import('./share-wizard.js').ShareWizard, 'open' | 'close' | 'isOpen'>} shareWizard the one share wizard
 *
 * @property {(settings: Settings) => void} replaceSettings the settings record as read again from the store
 * @property {(filter: CullingFilter) => void} setFilter
 * @property {(list: Photo[]) => void} setVisiblePhotos culling's sorted and filtered list; it announces photos-changed once the views show it
 * @property {(folder: string) => void} confirmCopyFolder the copy folder of this session, confirmed
 * @property {(pathKeys: Set<string>) => void} setCutPathKeys
 * @property {(held: boolean) => void} holdFolderWatcher while true, changes to the open folder do not reload it
 * @property {(answer: unknown) => void} recordTransfer the last paste's answer, for "Transfer details…"
 * @property {(running: boolean) => void} setImporting
 * @property {(names: string[]) => void} setOtherEditors
 * @property {(account: GalleryAccountStatus | null) => void} setGalleryAccount
 */

export {};
