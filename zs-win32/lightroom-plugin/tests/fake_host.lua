-- The fake Lightroom's plug-in mode (tools/fake-lightroom): the installed
-- plug-in against the mock SDK on the real clock and the real disk. Run by
-- the fake with `host` (its file, clock and signal functions) and:
--   ZS_FAKE_LR_PLUGIN   the installed plug-in folder (Config.lua names the root)
--   ZS_FAKE_LR_CATALOG  a JSON file {"path": catalog file, "photos": [paths]},
--                       written back with each photo's marks when Lightroom ends
--   ZS_FAKE_LR_EXPORT   JPEG paths, one a line: the export service runs once on them
--   ZS_FAKE_LR_LOG      where {"openFilesInApp": …} lines are appended
local here = debug.getinfo(1, 'S').source:match('^@(.*)/[^/]*$') or '.'
package.path = here .. '/?.lua;' .. here .. '/sdk/?.lua;' .. package.path
local sdk = require 'sdk'
local json = require 'json'

local pluginDir = os.getenv('ZS_FAKE_LR_PLUGIN')
local home = os.getenv('HOME') or '/'
local w = sdk.world({
	host = host,
	pluginPath = pluginDir,
	standard = { home = home, appData = home .. '/.config', temp = os.getenv('TMPDIR') or '/tmp' },
	env = {},
})
local plugin = sdk.plugin(w, pluginDir, true)
local decode = plugin.require('Transfer').decode

local catalogFile = os.getenv('ZS_FAKE_LR_CATALOG')
local catalogDoc = { path = home .. '/Catalog.lrcat', photos = {} }
if catalogFile and host.read(catalogFile) then
	catalogDoc = decode(host.read(catalogFile))
end
local catalog = w.openCatalog(catalogDoc.path)
for _, p in ipairs(catalogDoc.photos or {}) do
	catalog.addPhoto(type(p) == 'table' and p.path or p)
end

local function log(value)
	local file = os.getenv('ZS_FAKE_LR_LOG')
	if file then
		local f = io.open(file, 'a')
		if f then
			f:write(json.encode(value), '\n')
			f:close()
		end
	end
end

plugin.run('Init')

local export = os.getenv('ZS_FAKE_LR_EXPORT')
if export and export ~= '' then
	local list = {}
	for path in export:gmatch('[^\n]+') do
		list[#list + 1] = { path = path, photoPath = path }
	end
	local service = plugin.run('Share')
	local context = w.exportContext(list)
	w.spawn(function()
		service.processRenderedPhotos({}, context)
		for _, o in ipairs(w.opened) do
			log({ openFilesInApp = o.files, app = o.app })
		end
		for _, d in ipairs(w.dialogs) do
			log({ dialog = d })
		end
	end)
end

w.runReal(host)
plugin.run('Shutdown')

for _, e in ipairs(w.events) do
	if e.taskError then
		log({ taskError = e.taskError })
	end
end
for _, v in ipairs(w.violations) do
	log({ violation = v })
end
if catalogFile then
	local photos = {}
	for _, p in pairs(catalog.photos) do
		photos[#photos + 1] = { path = p.path, rating = p.rating, pickStatus = p.pickStatus }
	end
	table.sort(photos, function(a, b)
		return a.path < b.path
	end)
	host.write(catalogFile, json.encode({ path = catalog.path, photos = photos }))
end
