-- The "Share with Client…" export service: renders the chosen photos as
-- JPEGs into a fresh Exports/{id} folder, notes each JPEG's catalog photo,
-- writes the share descriptor and opens it with Zelnor Select.
local LrDialogs = import 'LrDialogs'
local LrFileUtils = import 'LrFileUtils'
local LrPathUtils = import 'LrPathUtils'
local LrShell = import 'LrShell'
local LrTasks = import 'LrTasks'

local transfer = require 'Transfer'

local maxPhotos = 10000
local maxStemBytes = 220

local service = {
	hideSections = {
		'exportLocation', 'fileNaming', 'fileSettings', 'imageSettings', 'outputSharpening', 'watermarking',
		'postProcessing', 'video',
	},
	allowFileFormats = { 'JPEG' },
	allowColorSpaces = { 'sRGB' },
	canExportVideo = false,
}

local forced = {
	LR_export_destinationType = 'tempFolder',
	LR_format = 'JPEG',
	LR_export_colorSpace = 'sRGB',
	LR_jpeg_quality = 0.98,
	LR_jpeg_useLimitSize = false,
	LR_size_doConstrain = false,
	LR_collisionHandling = 'rename',
	LR_renamingTokensOn = false,
	LR_reimportExportedPhoto = false,
	LR_removeLocationMetadata = true,
	LR_embeddedMetadataOption = 'copyrightOnly',
	LR_useWatermark = false,
	LR_outputSharpeningOn = false,
	LR_export_postProcessing = 'doNothing',
}

function service.updateExportSettings(settings)
	for key, value in pairs(forced) do
		settings[key] = value
	end
end

local function copyName(index, rendered)
	local stem = LrPathUtils.removeExtension(LrPathUtils.leafName(rendered)):gsub('[%z\1-\31\127"<>:/\\|?*]', '_')
	if #stem <= maxStemBytes then
		return string.format('%05d-%s.jpg', index, stem)
	end
	return string.format('%05d.jpg', index)
end

function service.processRenderedPhotos(functionContext, exportContext)
	local app = transfer.read(LrPathUtils.child(transfer.root, 'App.json'))
	if type(app) ~= 'table' or type(app.appPath) ~= 'string' or not LrFileUtils.exists(app.appPath) then
		LrDialogs.message('Find Zelnor Select', 'Open Zelnor Select and connect Lightroom Classic, then export again.',
			'warning')
		return
	end
	local count = exportContext.exportSession:countRenditions()
	if count < 1 or count > maxPhotos then
		LrDialogs.message('Share with Client', 'Choose 1–10,000 photographs for a gallery.', 'warning')
		return
	end
	local id = transfer.uuid()
	local folder = LrPathUtils.child(LrPathUtils.child(transfer.root, 'Exports'), id)
	local descriptor = LrPathUtils.child(transfer.inbox, id .. '.zelnorselect-share')
	if LrFileUtils.exists(folder) then
		LrDialogs.message('Share with Client', 'This export folder already exists. Try again.', 'warning')
		return
	end
	local progress = exportContext:configureProgress({ title = 'Preparing JPEGs for Zelnor Select' })
	local cancelled = false
	local ok, failure = LrTasks.pcall(function()
		for _, path in ipairs({ folder, transfer.inbox }) do
			LrFileUtils.createAllDirectories(path)
			if LrFileUtils.exists(path) ~= 'directory' then
				error('Could not create the folder ' .. path, 0)
			end
		end
		local completed = 0
		local sources, anySource = {}, false
		for _, rendition in exportContext:renditions({ stopIfCanceled = true }) do
			local rendered, pathOrMessage = rendition:waitForRender()
			if progress:isCanceled() then
				cancelled = true
				return
			end
			if not rendered then
				error(tostring(pathOrMessage), 0)
			end
			if LrFileUtils.exists(pathOrMessage) ~= 'file' then
				error('Lightroom did not render a JPEG.', 0)
			end
			local name = copyName(completed + 1, pathOrMessage)
			local copied, copyFailure = LrFileUtils.copy(pathOrMessage, LrPathUtils.child(folder, name))
			if not copied then
				error(tostring(copyFailure or ('Could not copy ' .. name)), 0)
			end
			local asked, source = LrTasks.pcall(function()
				return rendition.photo:getRawMetadata('path')
			end)
			if asked and type(source) == 'string' then
				sources[name] = source
				anySource = true
			end
			completed = completed + 1
		end
		if progress:isCanceled() then
			cancelled = true
			return
		end
		if completed ~= count then
			error('Lightroom did not render the complete selection.', 0)
		end
		if anySource then
			LrTasks.pcall(transfer.write, LrPathUtils.child(transfer.inbox, id .. '.sources.json'), sources)
		end
		transfer.write(descriptor, { version = 1, id = id, folder = folder, count = count })
		LrShell.openFilesInApp({ descriptor }, app.appPath)
	end)
	if LrFileUtils.exists(descriptor) ~= 'file' then
		LrFileUtils.delete(folder)
	end
	if not ok and not cancelled and not progress:isCanceled() then
		LrDialogs.message('Share with Client', tostring(failure), 'critical')
	end
end

return service
