-- Runs when Lightroom starts (and at every reload of the plug-in): announces
-- the plug-in, waits for the catalog, then polls Transfers/Pending.json.
local LrApplication = import 'LrApplication'
local LrApplicationView = import 'LrApplicationView'
local LrDate = import 'LrDate'
local LrFileUtils = import 'LrFileUtils'
local LrPathUtils = import 'LrPathUtils'
local LrTasks = import 'LrTasks'

local transfer = require 'Transfer'
local Import = require 'Import'

ZelnorSelectWatcherState = ZelnorSelectWatcherState or { gen = 0, shutdown = false }
local state = ZelnorSelectWatcherState
state.shutdown = false
state.gen = state.gen + 1
local generation = state.gen

local function current()
	return state.gen == generation and not state.shutdown
end

local function isCatalogReady()
	local ok, ready = LrTasks.pcall(function()
		local catalog = LrApplication.activeCatalog()
		if not catalog then
			return false
		end
		local path = catalog:getPath()
		if type(path) ~= 'string' or path == '' then
			return false
		end
		if LrApplicationView.getCurrentModuleName then
			local module = LrApplicationView.getCurrentModuleName()
			if type(module) ~= 'string' or module == '' then
				return false
			end
		end
		catalog:getFolders()
		return true
	end)
	return ok and ready == true
end

local function pollOnce()
	if LrFileUtils.exists(transfer.pendingPath) ~= 'file' then
		return
	end
	local trigger = transfer.read(transfer.pendingPath)
	if type(trigger) ~= 'table' or type(trigger.requestId) ~= 'string' or #trigger.requestId ~= 36 then
		return
	end
	local nonce = trigger.nonce ~= nil and tostring(trigger.nonce) or trigger.requestId
	pcall(LrFileUtils.delete, transfer.pendingPath)
	if nonce ~= state.lastNonce then
		state.lastNonce = nonce
		Import.enqueue(trigger.requestId)
	end
end

LrTasks.startAsyncTask(function()
	LrTasks.pcall(function()
		transfer.write(LrPathUtils.child(transfer.root, 'Plugin.json'), {
			version = 1,
			pluginVersion = transfer.pluginVersion,
			pluginPath = _PLUGIN.path,
			startedAt = LrDate.currentTime(),
		})
	end)
	local waited = false
	while current() and not isCatalogReady() do
		waited = true
		LrTasks.sleep(0.5)
	end
	if waited and current() then
		LrTasks.sleep(1.5)
	end
	while current() do
		LrTasks.pcall(pollOnce)
		LrTasks.sleep(0.75)
	end
end)
