-- Carries out the program's transfer requests one at a time: every photo
-- into the active catalog (directly, or through Lightroom's Import dialog
-- for larger sends), the program's stars and picks where they are newer,
-- a result snapshot at every step, and the photos shown at the end.
local LrApplication = import 'LrApplication'
local LrApplicationView = import 'LrApplicationView'
local LrDate = import 'LrDate'
local LrDialogs = import 'LrDialogs'
local LrFileUtils = import 'LrFileUtils'
local LrFunctionContext = import 'LrFunctionContext'
local LrPathUtils = import 'LrPathUtils'
local LrProgressScope = import 'LrProgressScope'
local LrTasks = import 'LrTasks'

local transfer = require 'Transfer'

local identifiers = { 'example.zelnor.select.lightroom', 'example.quillmar.lightroom' }

local texts = {
	busyFolder = 'Finish or cancel the open Lightroom import first, then click Retry.',
	invalid = 'Invalid or unsupported Zelnor Select import.',
	unfinished = 'Lightroom Classic could not finish this import. Check that your catalog is open and any '
		.. 'Lightroom dialogs are closed, then click Retry.',
	reopen = 'Reopen the catalog used for this import: ',
	outside = 'This photo resolves to a file outside the chosen folder.',
	changed = 'The file is unavailable or has changed.',
	stillMissing = 'Still missing at its original path. Check that this photo is selected before clicking Import.',
	notAdded = 'Lightroom Classic could not add the file.',
	notApplied = 'Lightroom Classic could not add this file or apply its marks.',
	busyCatalog = 'Lightroom Classic is still updating the catalog. Let it finish the current task, then click '
		.. 'Retry in Zelnor Select.',
	paused = "Import paused. If Lightroom's Import window is still open, close it and click Retry in Zelnor Select.",
	subset = 'Zelnor Select: Lightroom shows the entire folder. Check the selection before clicking Import.',
	selected = 'Zelnor Select: Photos are selected. Click Import at the bottom right.',
	filters = 'Check the active catalog and clear Library filters to select your photos.',
}

ZelnorSelectImportState = ZelnorSelectImportState
	or { pending = {}, known = {}, running = false, awaitingFolder = false }
local state = ZelnorSelectImportState

local function inboxFile(name)
	return LrPathUtils.child(transfer.inbox, name)
end

local function writeResult(id, result)
	transfer.write(inboxFile(id .. '.result.json'), result)
end

local function sameFile(path, identity)
	if not transfer.isAbsolutePath(path) or LrFileUtils.exists(path) ~= 'file' or type(identity) ~= 'table' then
		return false
	end
	local attributes = LrFileUtils.fileAttributes(path) or {}
	if attributes.fileSize ~= identity.size then
		return false
	end
	local modified = attributes.fileModificationDate
	if type(modified) == 'number' and type(identity.modified) == 'number' then
		local off = math.abs(modified - identity.modified)
		if off > 2.1 and math.abs(off - 3600) > 2.1 then
			return false
		end
	end
	return true
end

-- Applies one mark only when the program's revision is newer than the last
-- one applied from this marks store.
local function applyMark(catalog, photo, store, mark, key, revision, value)
	if type(revision) ~= 'number' then
		return
	end
	local property = store .. ':' .. tostring(photo.localIdentifier) .. ':' .. mark
	local applied = tonumber(catalog:getPropertyForPlugin(_PLUGIN, property)) or 0
	if revision > applied then
		photo:setRawMetadata(key, value)
		catalog:setPropertyForPlugin(_PLUGIN, property, revision)
	end
end

local function waitForFolderImport(id, catalog, folder, missing, subset, moreFolders)
	return LrFunctionContext.callWithContext('Wait for Lightroom folder import', function(context)
		local total = #missing
		local scope = LrProgressScope({ title = 'Zelnor Select: waiting for Import', functionContext = context })
		scope:setCancelable(true)
		scope:setPortionComplete(0, total)
		writeResult(id, { state = 'awaitingAdd', subset = subset })
		catalog:triggerImportUI(folder)
		LrDialogs.showBezel(subset and texts.subset or texts.selected, 8)
		local remaining = missing
		local lastProgress = LrDate.currentTime()
		while #remaining > 0 and not scope:isCanceled() do
			LrTasks.sleep(1)
			local still = {}
			for _, path in ipairs(remaining) do
				if not catalog:findPhotoByPath(path) then
					still[#still + 1] = path
				end
			end
			if #still < #remaining then
				lastProgress = LrDate.currentTime()
				scope:setPortionComplete(total - #still, total)
			end
			remaining = still
			if LrDate.currentTime() - lastProgress >= 120 then
				break
			end
		end
		local cancelled = scope:isCanceled()
		scope:done()
		if cancelled or (#remaining > 0 and moreFolders) then
			return texts.paused
		end
		return nil
	end)
end

local function showPhotos(catalog, request, records)
	local folders, seen = {}, {}
	for _, record in ipairs(records) do
		local parent = record.linked and LrPathUtils.parent(record.linked)
		if parent and not seen[transfer.normPath(parent)] then
			local folder = catalog:getFolderByPath(parent)
			if folder then
				seen[transfer.normPath(parent)] = true
				folders[#folders + 1] = folder
			end
		end
	end
	if #folders == 0 then
		return
	end
	local develop = request.develop == true or request.develop == 1
	local ok = LrTasks.pcall(function()
		LrApplicationView.switchToModule('library')
		catalog:setActiveSources(folders)
		if not develop then
			return
		end
		LrTasks.yield()
		local photos = {}
		for _, record in ipairs(records) do
			if record.linked and not record.error then
				local photo = catalog:findPhotoByPath(record.linked)
				if photo then
					photos[#photos + 1] = photo
				end
			end
		end
		catalog:setSelectedPhotos(photos[1], photos)
		LrTasks.yield()
		if photos[1] == nil or catalog:getTargetPhoto() ~= photos[1] then
			error('The photos could not be selected.', 0)
		end
		if #request.photos == 1 then
			LrApplicationView.switchToModule('develop')
		end
	end)
	if not ok and develop then
		LrDialogs.showBezel(texts.filters, 8)
	end
end

local function importRequest(request)
	local id = request.id
	local catalog = LrApplication.activeCatalog()
	local catalogPath = catalog:getPath()
	local bindingPath = inboxFile(id .. '.catalog.json')
	local binding = transfer.read(bindingPath)
	if type(binding) == 'table' then
		if transfer.normPath(binding.path) ~= transfer.normPath(catalogPath) then
			return { state = 'blocked', error = texts.reopen .. tostring(binding.path) }
		end
	else
		binding = { path = catalogPath }
		transfer.write(bindingPath, binding)
	end

	local result = { state = 'complete', added = 0, existing = 0, failed = 0, files = {} }
	local records, queue = {}, {}
	for index, photo in ipairs(request.photos) do
		local record = { path = type(photo) == 'table' and photo.path or nil }
		records[index] = record
		local done = catalog:getPropertyForPlugin(_PLUGIN, 'import:' .. id .. ':' .. index)
		if type(done) == 'string' and done ~= '' then
			record.linked = done:sub(2)
			record.added = done:sub(1, 1) == '+'
		else
			queue[#queue + 1] = { index = index, photo = type(photo) == 'table' and photo or {}, record = record }
		end
	end

	local folderImport = request.version ~= 3 and #request.photos > 5
	if folderImport and type(binding.nativeMissing) ~= 'table' then
		binding.nativeMissing = {}
	end
	local groups, groupOf = {}, {}
	for _, item in ipairs(queue) do
		local path = item.photo.path
		local parent = type(path) == 'string' and LrPathUtils.parent(path) or nil
		if not parent or (request.folder and transfer.normPath(request.folder) ~= transfer.normPath(parent)) then
			item.record.error = texts.outside
		elseif folderImport and sameFile(path, item.photo.identity) and not catalog:findPhotoByPath(path) then
			local key = transfer.normPath(parent)
			local group = groupOf[key]
			if not group then
				group = { folder = parent, missing = {} }
				groupOf[key] = group
				groups[#groups + 1] = group
			end
			group.missing[#group.missing + 1] = path
			binding.nativeMissing[path] = true
		end
	end
	if #groups > 0 then
		transfer.write(bindingPath, binding)
	end
	for i, group in ipairs(groups) do
		state.awaitingFolder = true
		local message = waitForFolderImport(id, catalog, group.folder, group.missing, request.folder == nil, i < #groups)
		state.awaitingFolder = false
		if message then
			return { state = 'blocked', error = message }
		end
	end

	if #queue > 0 then
		writeResult(id, { state = 'waiting' })
		local action = folderImport and 'Apply Zelnor Select stars and picks' or 'Add Zelnor Select photographs'
		local status = catalog:withWriteAccessDo(action, function()
			writeResult(id, { state = 'working', folderImport = folderImport })
			for _, item in ipairs(queue) do
				local record, photo = item.record, item.photo
				if not record.error and not sameFile(photo.path, photo.identity) then
					record.error = texts.changed
				end
				if not record.error then
					local ok, failure = LrTasks.pcall(function()
						local found = catalog:findPhotoByPath(photo.path)
						local added
						if folderImport then
							if not found then
								record.error = texts.stillMissing
								return
							end
							added = binding.nativeMissing[photo.path] == true
						elseif not found then
							found = catalog:addPhoto(photo.path)
							if not found then
								record.error = texts.notAdded
								return
							end
							added = true
						else
							added = false
						end
						local linked = found:getRawMetadata('path') or photo.path
						local rating = type(photo.rating) == 'number' and photo.rating > 0 and photo.rating or nil
						applyMark(catalog, found, request.store, 'rating', 'rating', photo.ratingRevision, rating)
						local picked = (photo.picked == true or photo.picked == 1) and 1 or 0
						applyMark(catalog, found, request.store, 'picked', 'pickStatus', photo.pickedRevision, picked)
						catalog:setPropertyForPlugin(_PLUGIN, 'import:' .. id .. ':' .. item.index,
							(added and '+' or '=') .. linked)
						record.linked = linked
						record.added = added
					end)
					if not ok then
						record.error = texts.notApplied
						record.detail = tostring(failure)
					end
				end
			end
		end, { timeout = 45 })
		if status ~= 'executed' then
			return { state = 'busy', error = texts.busyCatalog }
		end
	end

	for i, record in ipairs(records) do
		if record.error then
			result.failed = result.failed + 1
		elseif record.added then
			result.added = result.added + 1
		else
			result.existing = result.existing + 1
		end
		result.files[i] = record
	end
	if result.failed > 0 then
		result.state = 'partial'
	end
	showPhotos(catalog, request, records)
	return result
end

local function handle(id)
	local previous = transfer.read(inboxFile(id .. '.result.json'))
	if type(previous) == 'table' and (previous.state == 'complete' or previous.state == 'partial') then
		return
	end
	transfer.write(LrPathUtils.child(transfer.root, 'Plugin.json'), {
		version = 1,
		pluginVersion = transfer.pluginVersion,
		pluginPath = _PLUGIN.path,
	})
	local request = transfer.read(inboxFile(id .. '.request.json'))
	local version = type(request) == 'table' and request.version
	if type(request) ~= 'table' or (version ~= 1 and version ~= 2 and version ~= 3) or request.id ~= id
		or type(request.photos) ~= 'table' or type(request.store) ~= 'string'
		or (version == 2 and not transfer.isAbsolutePath(request.folder)) then
		writeResult(id, { state = 'blocked', error = texts.invalid })
		return
	end
	if version ~= 2 then
		request.folder = nil
	end
	local ok, result = LrTasks.pcall(importRequest, request)
	state.awaitingFolder = false
	if not ok then
		result = { state = 'blocked', error = texts.unfinished, detail = tostring(result) }
	end
	writeResult(id, result)
end

local function startWorker()
	state.running = true
	LrTasks.startAsyncTask(function()
		while #state.pending > 0 do
			local id = table.remove(state.pending, 1)
			local ok, failure = LrTasks.pcall(handle, id)
			state.known[id] = nil
			if not ok then
				LrDialogs.message('Zelnor Select import', tostring(failure), 'critical')
			end
		end
		state.running = false
	end)
end

local Import = {}

function Import.enqueue(id)
	if type(id) ~= 'string' or #id ~= 36 or state.known[id] then
		return
	end
	if state.awaitingFolder then
		LrTasks.startAsyncTask(function()
			LrTasks.pcall(function()
				if transfer.read(inboxFile(id .. '.result.json')) == nil then
					writeResult(id, { state = 'busy', error = texts.busyFolder })
				end
			end)
		end)
		return
	end
	state.known[id] = true
	state.pending[#state.pending + 1] = id
	if not state.running then
		startWorker()
	end
end

function Import.URLHandler(url)
	if type(url) ~= 'string' then
		return
	end
	local text = url:gsub('^%s+', ''):gsub('%s+$', '')
	text = text:gsub('^"+', ''):gsub('"+$', '')
	text = text:gsub('^%s+', ''):gsub('%s+$', ''):gsub('/+$', '')
	for _, identifier in ipairs(identifiers) do
		local prefix = 'lightroom://' .. identifier .. '/import/'
		if text:sub(1, #prefix) == prefix then
			local id = text:sub(#prefix + 1)
			if id:find('^[%x%-]+$') then
				Import.enqueue(id)
			end
			return
		end
	end
end

return Import
