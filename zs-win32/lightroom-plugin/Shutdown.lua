-- Runs when Lightroom closes the plug-in: stops the watcher and withdraws
-- the announcement.
local LrFileUtils = import 'LrFileUtils'
local LrPathUtils = import 'LrPathUtils'

pcall(function()
	if ZelnorSelectWatcherState then
		ZelnorSelectWatcherState.shutdown = true
	end
end)

pcall(function()
	local transfer = require 'Transfer'
	local announcement = LrPathUtils.child(transfer.root, 'Plugin.json')
	if LrFileUtils.exists(announcement) == 'file' then
		LrFileUtils.delete(announcement)
	end
end)
