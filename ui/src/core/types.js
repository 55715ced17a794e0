// Types of the command answers and arguments the interface reads, and of the
// command bindings it calls. Types only: this module exports no values.

/**
 * One photo of a catalog; the interface adds `captureEpochMs` once dates are
 * read and `cutDimmed` for photos cut to the clipboard.
 * @typedef {Object} Photo
 * @property {number} fileId
 * @property {string} fileName
 * @property {string} displayPath
 * @property {boolean} isRaw
 * @property {number} sizeBytes
 * @property {number} mtimeSecs
 * @property {string} versionKey
 * @property {number} rating 0–5
 * @property {boolean} picked
 * @property {boolean} copied
 * @property {number | null} [captureEpochMs] null when the photo has no capture time
 * @property {boolean} [cutDimmed]
 */

/**
 * The answer of open_catalog.
 * @typedef {Object} Catalog
 * @property {string} directory
 * @property {string} folderName
 * @property {number} selectedIndex
 * @property {number} totalSizeBytes
 * @property {Photo[]} photos
 */

/**
 * @typedef {Object} Histogram
 * @property {number[]} r counts per level
 * @property {number[]} g
 * @property {number[]} b
 * @property {number} peak
 */

/**
 * The answer of get_photo_details.
 * @typedef {Object} PhotoDetails
 * @property {string} fileName
 * @property {string} formatLabel
 * @property {number} fileSize
 * @property {number} width
 * @property {number} height
 * @property {number} megapixels
 * @property {number | null} [bitDepth]
 * @property {string | null} [colorProfile]
 * @property {string} histogramSource
 * @property {string | null} [camera]
 * @property {string | null} [lens]
 * @property {string | null} [shutterSpeed]
 * @property {string | null} [aperture]
 * @property {string | null} [iso]
 * @property {string | null} [focalLength]
 * @property {string | null} [exposureBias]
 * @property {string | null} [captureDate]
 * @property {number | null} [captureEpochMs]
 * @property {Histogram | null} [histogram]
 */

/** @typedef {'name' | 'dateTaken' | 'dateModified'} SortOrder */
/** @typedef {'auto' | 'pct50' | 'pct100' | 'pct200'} ZoomMode */
/** @typedef {'dark' | 'light' | 'system'} Theme */

/**
 * The settings record of get_settings and save_settings.
 * @typedef {Object} Settings
 * @property {string | null} [lastBrowseFolder]
 * @property {number} [sidebarWidth]
 * @property {number} [thumbnailSize]
 * @property {boolean} [thumbnailFillSquare]
 * @property {SortOrder} [photoSortOrder]
 * @property {boolean} [photoSortDescending]
 * @property {ZoomMode} [photoZoomMode]
 * @property {string[]} [favoriteFolders]
 * @property {boolean} [welcomeCompleted]
 * @property {string | null} [copyDestination]
 * @property {Record<string, string>} [copyDestinationsByFolder]
 * @property {boolean} [confirmTrashDelete]
 * @property {boolean} [confirmPermanentDelete]
 * @property {string} [theme]
 * @property {boolean} [suggestFolderStructure]
 * @property {'ask' | 'keep' | 'move'} [originalsAutoMode]
 * @property {string[]} [originalsDeclinedFolders]
 * @property {{ originals?: string, selected?: string, export?: string, social?: string }} [workflowSuffixes]
 */

/**
 * @typedef {Object} LaunchTarget
 * @property {string | null} [path]
 * @property {boolean} [openSinglePhoto]
 */

/**
 * @typedef {Object} AppInfo
 * @property {string} productName
 * @property {string} version
 * @property {number} build
 * @property {string} platform
 */

/**
 * One answer of read_capture_dates.
 * @typedef {{ fileId: number, captureEpochMs: number | null }} CaptureDate
 */

/**
 * One answer of copy_originals_c.
 * @typedef {{ fileId: number, status: 'copied' | 'exists' | 'error', error?: string }} CopyResult
 */

/**
 * The answer of clipboard_paste.
 * @typedef {{ succeeded: number, failed: number, wasMove: boolean, newPaths?: string[],
 *   items?: { source: string, target?: string | null, moved: boolean, error?: string | null }[] }} PasteResult
 */

/**
 * The gallery account as gallery_account_status, sign-in and "gallery-auth-changed" give it.
 * @typedef {Object} GalleryAccountStatus
 * @property {boolean} signedIn
 * @property {boolean} isDeviceSession
 * @property {boolean} isPartner
 * @property {string | null} userId
 * @property {string} displayName
 * @property {string | null} email
 * @property {string} accountKind "partner", "guest", …
 * @property {string | null} partnerApplicationStatus
 * @property {boolean} salesEnabled
 * @property {boolean} payoutsReady
 * @property {boolean} termsAccepted
 * @property {string} requiredTermsVersion
 * @property {string} termsUrl
 * @property {string} privacyUrl
 * @property {string} applyUrl
 * @property {number} defaultMarkupBp
 * @property {{ orders_count?: number, latest_profit_minor?: number, potential_profit_minor?: number } | null} directSalesOpportunity
 * @property {Record<string, unknown> | null} capabilities
 * @property {unknown} [rawProfile]
 */

/**
 * One gallery of gallery_list.
 * @typedef {Object} GallerySummary
 * @property {string} id
 * @property {string} title
 * @property {string} clientName
 * @property {string} status
 * @property {string | null} shareUrl
 * @property {string} accessMode
 * @property {string | null} password
 * @property {string | null} expiresAt
 * @property {string | null} publishedAt
 * @property {number} photoCount
 * @property {string | null} locale
 * @property {boolean} printSalesEnabled
 */

/**
 * The gallery a folder was last shared as.
 * @typedef {{ folderKey?: string, galleryId: string, galleryTitle: string, shareUrl?: string | null,
 *   updatedAtUnix?: number }} FolderGalleryMapping
 */

/**
 * The upload request of gallery_upload_and_publish; a saved draft carries the
 * same gallery fields (without the password).
 * @typedef {Object} GalleryUploadRequest
 * @property {string | null} clientDraftId
 * @property {string | null} targetGalleryId
 * @property {string | null} sourceFolder
 * @property {string[]} photoPaths
 * @property {string | null} coverPhotoPath
 * @property {string[]} recommendedPhotoPaths
 * @property {string} title
 * @property {string} clientName
 * @property {string | null} authorName
 * @property {string} locale
 * @property {string} category
 * @property {'password' | 'link'} accessMode
 * @property {string | null} [password]
 * @property {number | null} markupBasisPoints
 * @property {boolean | null} roundToNine
 * @property {Record<string, number> | null} productPrices
 * @property {number} printCreditMinor
 * @property {number | null} printCreditDays
 * @property {boolean | null} printCreditFirstOnly
 * @property {string | null} recipientEmail
 * @property {boolean} useDeviceSession
 */

/** @typedef {Omit<GalleryUploadRequest, 'password' | 'clientDraftId'> & { clientDraftId: string }} SavedGalleryDraft */

/**
 * One saved draft of gallery_list_saved_drafts, with its upload state.
 * @typedef {{ draft: SavedGalleryDraft, publication: { galleryId?: string | null, published?: boolean } | null }} SavedDraftEntry
 */

/**
 * The payload of "gallery-upload-progress".
 * @typedef {Object} GalleryUploadProgress
 * @property {string} stage
 * @property {string} message
 * @property {number} preparedCount
 * @property {number} totalPhotos
 * @property {number} [skippedDuplicates]
 * @property {number} previewsUploadedBytes
 * @property {number} previewsTotalBytes
 * @property {number} originalsUploadedBytes
 * @property {number} originalsTotalBytes
 * @property {number} bytesPerSec
 * @property {boolean} [paused]
 */

/**
 * The answer of gallery_upload_and_publish.
 * @typedef {Object} GalleryUploadResult
 * @property {string} galleryId
 * @property {string} clientDraftId
 * @property {string} shareUrl
 * @property {string | null} [expiresAt]
 * @property {string} [accessMode]
 * @property {string | null} password
 * @property {number} uploadedCount
 * @property {number} skippedDuplicates
 * @property {boolean} appended
 * @property {Record<string, string>} assetIdsByPath
 * @property {string | null} [etag]
 */

/**
 * The request of gallery_create_curated_offer.
 * @typedef {Object} CuratedOfferRequest
 * @property {string} galleryId
 * @property {string[]} assetIds
 * @property {string} sizeLabel
 * @property {'black' | 'white' | 'oak'} frameColor
 * @property {number} creditMinor
 * @property {number} creditDays
 * @property {'seasonal' | 'delivery'} preset
 * @property {string} locale
 * @property {string} customSubject
 * @property {string} customMessage
 * @property {boolean} sendEmail
 * @property {string | null} recipientEmail
 */

/**
 * The rename settings, sent whole with every preview, suggestion and rename.
 * @typedef {Object} RenameConfig
 * @property {'textNumber' | 'dateTime' | 'textDateTime' | 'insert' | 'renumber' | 'exactName'} template
 * @property {string} text
 * @property {string} separator
 * @property {number} startNumber
 * @property {boolean} automaticDigits
 * @property {boolean} extraLeadingZero
 * @property {string} orderMode "captureTime", "filename" or "custom"
 * @property {Record<string, number>} cameraOffsetsSecs
 * @property {Record<string, number>} cameraOffsetsMs
 * @property {Record<string, number>} cameraTzOffsetsMins
 * @property {string} missingDateMode "mtime", "noDate" or "skip"
 * @property {Record<string, number>} manualDatesMs photo path → epoch ms
 */

/**
 * One photo's rename input, sent back unchanged.
 * @typedef {{ path: string, cameraId: string, cameraLabel: string, captureEpochMs: number | null,
 *   mtimeSecs: number, offsetTime: string | null }} RenamePhotoInput
 */

/** @typedef {{ fileId: number, fileName: string, versionKey: string, input: RenamePhotoInput }} RenameContextItem */

/**
 * @typedef {{ cameraId: string, cameraLabel: string, photoCount: number, colorIndex: number,
 *   firstEpochMs?: number, lastEpochMs?: number, offsetTime: string | null, missingTimeCount?: number }} RenameCamera
 */

/**
 * The answer of prepare_batch_rename_context.
 * @typedef {Object} RenameContext
 * @property {RenameContextItem[]} items
 * @property {RenameCamera[]} cameras
 * @property {import('./timeline.js').TimeAxis} timeAxis
 * @property {boolean} hasUndo
 */

/** @typedef {{ from: string, to: string, kind: string }} RenameOperation */

/**
 * @typedef {Object} RenamePlanItem
 * @property {string} originalPath
 * @property {string} originalName
 * @property {string} newPath
 * @property {string} newName
 * @property {string} cameraId
 * @property {string} cameraLabel
 * @property {number} adjustedEpochMs
 * @property {string} adjustedTimeText
 * @property {string[]} companionLabels
 * @property {RenameOperation[]} operations
 * @property {boolean} missingCaptureTime
 * @property {boolean} skipped
 */

/**
 * The answer of preview_batch_rename.
 * @typedef {{ error: string | null, items: RenamePlanItem[], totalFilesToMove: number, changedCount: number }} RenamePreview
 */

/** @typedef {{ renamedFiles: number, journalId?: string, remapped: [string, string][] }} BatchRenameResult */

/**
 * @typedef {{ supported: boolean, offsetSecs: number, offsetMs: number, matchingMinutes?: number,
 *   agreeingSections?: number, reason: string }} CameraOffsetSuggestion
 */

/** @typedef {{ fileId: number, path: string, distance: number, note?: string }} SimilarFrameMatch */

/**
 * The remembered choices of the export dialog.
 * @typedef {Object} ExportPrefs
 * @property {'shoot' | 'perPhoto' | 'custom'} destKind
 * @property {string} customDir
 * @property {'jpg' | 'png' | 'tiff8' | 'tiff16' | 'webp'} format
 * @property {number} quality
 * @property {boolean} webpLossless
 * @property {'none' | 'lzw' | 'zip'} tiffCompression
 * @property {'srgb' | 'adobeRgb' | 'displayP3' | 'proPhotoRgb'} colorSpace
 * @property {'original' | 'longEdge' | 'width' | 'height' | 'fitBox'} resizeMode
 * @property {number} targetWidth
 * @property {number} targetHeight
 * @property {boolean} allowEnlarging
 * @property {'embeddedJpeg' | 'convertRaw'} rawSource
 * @property {boolean} copyExifGps
 * @property {boolean} useSequence
 * @property {string} sequencePrefix
 * @property {boolean} automaticDigits
 * @property {boolean} extraLeadingZero
 */

/**
 * The request of run_export_batch_cmd (`destination`: exactly one key).
 * @typedef {Omit<ExportPrefs, 'destKind' | 'customDir'> & {
 *   photoPaths: string[],
 *   destination: { shootExport: { shootDir: string, folderName: string } } | { perPhotoSubdir: { subdirName: string } }
 *     | { custom: { path: string } },
 *   sequenceStart: number,
 * }} ExportRequest
 */

/**
 * The answer of the export commands.
 * @typedef {{ exportedCount: number, failedCount: number, outputFolders: string[], exportedPaths?: string[],
 *   errors: string[], cancelled: boolean }} ExportResult
 */

/**
 * The payload of "export-progress".
 * @typedef {{ completed: number, total: number, currentFile: string, outputFolder: string, done?: boolean,
 *   cancelled?: boolean }} ExportProgress
 */

/** Parameters of the image routes: the preview kind. @typedef {'fast' | 'raw'} PreviewMode */

/**
 * The command bindings (core/commands.js builds one method per row of its
 * TABLE, named by methodName); one property per row, with its answer. A unit
 * test holds the two lists to each other.
 * @typedef {Object} Api
 * @property {() => Promise<AppInfo>} appInfo
 * @property {() => Promise<Settings>} getSettings
 * @property {(settings: Settings) => Promise<unknown>} saveSettings
 * @property {() => Promise<LaunchTarget | null>} getInitialLaunchTarget
 * @property {() => Promise<unknown[]>} listInterruptedOperations
 * @property {() => Promise<string[]>} startupWarnings warnings not shown yet (start-up problems, finished operations' warnings), each given once
 * @property {() => Promise<unknown>} toggleFullscreen
 * @property {() => Promise<unknown>} minimizeWindow
 * @property {(path: string) => Promise<Catalog>} openCatalog
 * @property {(path: string) => Promise<unknown>} watchFolder
 * @property {(path: string) => Promise<unknown>} listSubfolders
 * @property {() => Promise<import('../app/tree.js').FolderEntry[]>} listRootFolders
 * @property {(path: string) => Promise<unknown>} showInExplorer
 * @property {(currentFolder: string) => Promise<string>} suggestExportShootDir
 * @property {(destDir: string, prefix: string, ext: string) => Promise<number>} scanExportSequenceStart
 * @property {(request: ExportRequest) => Promise<ExportResult>} runExportBatch
 * @property {(photoPaths: string[], currentFolder: string) => Promise<ExportResult>} runSocialMediaExport
 * @property {() => Promise<boolean>} cancelExportBatch
 * @property {(paths: string[]) => Promise<boolean[] | Record<string, boolean>>} checkPathsExist
 * @property {(fileIds: number[]) => Promise<CaptureDate[]>} readCaptureDates
 * @property {(fileId: number, fullRaw: boolean) => Promise<PhotoDetails>} getPhotoDetails
 * @property {(fileIds: number[], rating: number) => Promise<unknown>} setRating
 * @property {(fileIds: number[], picked: boolean) => Promise<unknown>} setPicked
 * @property {(folder: string) => Promise<import('../app/file-dialogs.js').CopySuggestion>} suggestCopyDestination
 * @property {(folder: string, originalsName: string) => Promise<{ originalsFolder: string }>} executeMoveToOriginals
 * @property {(folder: string) => Promise<{ currentName: string, exifDate: string | null, exifSourcePhoto: string | null }>} getFolderRenameSuggestion
 * @property {(folder: string, newName: string, updateSubfolders: boolean) => Promise<{ items: import('../app/file-dialogs.js').FolderRenameItem[] }>} previewFolderRename
 * @property {(folder: string, newName: string, updateSubfolders: boolean) => Promise<{ items: import('../app/file-dialogs.js').FolderRenameItem[] }>} executeFolderRename
 * @property {() => Promise<{ recoveredJournals: number, remainingJournals: number, messages?: string[] }>} recoverInterruptedOperations
 * @property {() => Promise<unknown>} dismissInterruptedOperations
 * @property {(fileIds: number[], destDir: string) => Promise<CopyResult[]>} copyOriginalsC
 * @property {(fileIds: number[], destDir: string) => Promise<number[]>} getCopiedFileIds
 * @property {(fileId: number, destDir: string) => Promise<unknown>} undoCopyZ
 * @property {(fileIds: number[], isCut: boolean) => Promise<number>} clipboardCopyCut
 * @property {(destDir: string, forceMove: boolean) => Promise<PasteResult>} clipboardPaste
 * @property {(fileIds: number[]) => Promise<string[]>} expandDeleteTargets
 * @property {(paths: string[], permanent: boolean) => Promise<number>} deletePhotos
 * @property {(fileIds: number[]) => Promise<unknown>} startNativeFileDrag
 * @property {() => Promise<boolean>} hasUndoableBatchRename
 * @property {() => Promise<BatchRenameResult>} undoLastBatchRename
 * @property {(fileIds: number[]) => Promise<RenameContext>} prepareBatchRenameContext
 * @property {(inputs: RenamePhotoInput[], config: RenameConfig) => Promise<RenamePreview>} previewBatchRename
 * @property {(inputs: RenamePhotoInput[], referenceCameraId: string, targetCameraId: string, config: RenameConfig)
 *   => Promise<CameraOffsetSuggestion>} suggestCameraOffset
 * @property {(referenceFileId: number, candidateFileIds: number[]) => Promise<SimilarFrameMatch | null>} findSimilarFrame
 * @property {(inputs: RenamePhotoInput[], config: RenameConfig, reviewed: [string, string][]) => Promise<BatchRenameResult>}
 *   executeBatchRename
 * @property {() => Promise<{ pendingRequestId?: string | null }>} lightroomStatus
 * @property {() => Promise<({ descriptorPath?: string } | string)[]>} listPendingLightroomShares
 * @property {(descriptorPath: string) => Promise<{ folder?: string | null, count?: number, photos?: Photo[] }>} readQuillmarShare
 * @property {(ensureDevice?: boolean) => Promise<GalleryAccountStatus>} galleryAccountStatus
 * @property {() => Promise<GalleryAccountStatus>} gallerySignIn
 * @property {() => Promise<GalleryAccountStatus>} gallerySignOut
 * @property {(destination: string, title?: string | null, params?: unknown) => Promise<unknown>} galleryOpenPortal
 * @property {() => Promise<void>} presentMainWindow
 * @property {() => Promise<string[]>} otherEditorNames
 * @property {(path: string) => Promise<[string, Photo] | { folder: string, photo: Photo } | null>} openSinglePhoto the photo's folder and the photo
 * @property {(path: string) => Promise<[string, string, [number, string] | null, number | null][]>} folderCovers
 *   per child folder: name, path, its cover's [fileId, versionKey] and its photo count
 * @property {(folder: string) => Promise<string>} sessionHistory lines of "seconds\tactivity"
 * @property {(fileIds: number[]) => Promise<[number, string][]>} readSearchFields the searchable text per file
 * @property {(fileId: number) => Promise<unknown>} relatedVersions
 * @property {(fileId: number, otherId: number, token: string, accept: boolean) => Promise<unknown>} decideVersion
 * @property {(revision: number, ids: number[]) => Promise<unknown>} setGridInterest
 * @property {(revision: number, batch: [number, string][]) => Promise<number>} warmThumbnails how many were warmed
 * @property {(enable?: boolean | null) => Promise<unknown>} rawExplorerThumbnails
 * @property {(parent: string, name: string) => Promise<string>} createPhotoFolder the new folder
 * @property {(fileIds: number[], folder: string, action: string, review: string) => Promise<import('../app/file-dialogs.js').TransferAnswer>} photoTransfer
 * @property {(cancel: boolean) => Promise<number>} cardProgress percent copied
 * @property {(source: string, destination: string, organized: boolean) => Promise<string>} importCard its summary
 * @property {(names: string[], message: string) => Promise<[string, number[]][]>} resolveFilenames each reference and its matches
 * @property {(link: string) => Promise<{ title?: string, items?: unknown[] }>} selectionFiles
 * @property {(fileIds: number[], mode: string, index?: number | null) => Promise<string[]>} editExternally the saved editors' names
 * @property {(folderPath: string) => Promise<FolderGalleryMapping | null>} galleryGetFolderMapping
 * @property {(galleryId: string, fileIds: number[], device: boolean) => Promise<string[]>} checkGalleryJpegs a label per file
 * @property {(fileIds: number[]) => Promise<unknown>} lightroomTemporaryFiles
 * @property {() => Promise<string>} galleryGeneratePassword
 * @property {() => Promise<unknown>} galleryFramedCatalog
 * @property {() => Promise<GallerySummary[]>} galleryList
 * @property {() => Promise<unknown>} galleryUploadCancel
 * @property {() => Promise<SavedDraftEntry[]>} galleryListSavedDrafts
 * @property {(termsVersion: string) => Promise<unknown>} galleryAcceptTerms
 * @property {(country?: string | null, locale?: string | null, markupBp?: number | null) => Promise<unknown>} gallerySalesPreview
 * @property {(payload: unknown) => Promise<unknown>} gallerySavePriceBook
 * @property {(galleryId: string) => Promise<unknown>} galleryDelete
 * @property {(request: GalleryUploadRequest) => Promise<GalleryUploadResult>} galleryUploadAndPublish
 * @property {(request: CuratedOfferRequest) => Promise<{ url?: string } | null>} galleryCreateCuratedOffer
 * @property {(paused: boolean) => Promise<unknown>} galleryUploadPause
 * @property {(galleryId: string, recipientEmail: string, testOnly?: boolean) => Promise<unknown>} gallerySendInvitation
 * @property {(photoPaths: string[], title?: string | null) => Promise<unknown>} galleryOrderFramedPrint
 * @property {(draft: SavedGalleryDraft) => Promise<string>} gallerySaveDraft
 * @property {(clientDraftId: string) => Promise<unknown>} galleryDiscardDraft
 * @property {() => Promise<boolean>} isExportRunning
 * @property {() => Promise<unknown>} lightroomOpenPluginFolder
 * @property {(fileIds: number[], folderPath?: string | null, copies?: boolean, develop?: boolean, selectedOnly?: boolean) => Promise<unknown>} lightroomSendPhotos
 * @property {(requestId: string) => Promise<unknown>} lightroomPollTransfer
 * @property {(requestId: string) => Promise<unknown>} lightroomResumeTransfer
 * @property {(requestId: string) => Promise<unknown>} lightroomRestartAndResume
 * @property {() => Promise<unknown>} getDefaultAppExtensions
 * @property {() => Promise<unknown>} getDefaultAppStatus
 * @property {() => Promise<unknown>} openDefaultAppsSettings
 * @property {(extensions: string[], folderContextMenu: boolean | null | undefined, openSettings: boolean) => Promise<unknown>} applyDefaultApps
 * @property {(enabled: boolean) => Promise<unknown>} setFolderContextMenu
 * @property {(extensions: string[], openSettings: boolean) => Promise<unknown>} registerDefaultApps
 * @property {(fileIds: number[], useFullRaw: boolean) => Promise<unknown>} preparePrintPhotos
 * @property {(whole?: Record<string, unknown>) => Promise<unknown>} printPhotosNative sends its argument object whole
 */

/**
 * The platform record of the bridge.
 * @typedef {{ os: string, separator: string, caseSensitivePaths: boolean, imageOrigin: string | null,
 *   galleryHost: string }} Platform
 */

/**
 * The page's way to the native side (bridge/index.js).
 * @typedef {Object} Bridge
 * @property {string} transport
 * @property {Platform} platform
 * @property {(cmd: string, args?: Record<string, unknown>) => Promise<any>} invoke
 * @property {(name: string, args?: Record<string, unknown>) => Promise<any>} host
 * @property {(event: string, cb: (message: { event: string, payload: any }) => void) => () => void} listen
 */

/**
 * The bridge as the interface's modules see it: host operations, events and
 * the platform record. Commands go through the bindings of core/commands.js.
 * @typedef {Omit<Bridge, 'invoke'>} HostBridge
 */

export {};
