-- The "Share with Client…" export service (Share.lua).
local root = 'C:\\Users\\ana\\AppData\\Local\\ZelnorSelect\\Lightroom'
local inbox = root .. '\\Transfers'
local app = 'C:\\Program Files\\Zelnor Select\\zelnor-select.exe'
local rendered = 'C:\\Users\\ana\\AppData\\Local\\Temp\\Lr'

local function setup(h, withApp)
	local w = h.world()
	w.openCatalog('C:\\c.lrcat')
	local p = h.load('return { root = "' .. root:gsub('\\', '\\\\') .. '" }')
	h.t = p.require('Transfer')
	if withApp ~= false then
		w.fs.write(app, 'exe')
		w.fs.write(root .. '\\App.json', '{\n  "appPath": "' .. app:gsub('\\', '\\\\') .. '",\n  "version": 1\n}')
	end
	return w, p.run('Share')
end

-- Renditions of names, each rendered into the temporary folder with its source photo.
local function renditions(h, names)
	local out = {}
	for i, name in ipairs(names) do
		local path = rendered .. '\\' .. name
		h.w.fs.write(path, 'jpeg ' .. i)
		out[i] = { path = path, photoPath = 'D:\\Shoot\\' .. i .. '.CR2' }
	end
	return out
end

-- Runs the export in a task as Lightroom does.
local function export(h, service, list, options)
	local context = h.w.exportContext(list, options)
	h.w.spawn(function()
		service.processRenderedPhotos({}, context)
	end)
	h.w.run()
end

local function exportFolders(w)
	local n = 0
	for k in pairs(w.dirs) do
		if k:find('\\Exports\\', 1, true) then
			n = n + 1
		end
	end
	return n
end

local function shares(w)
	local out = {}
	for _, f in ipairs(w.fs.list(inbox)) do
		if f:find('%.zelnorselect%-share$') then
			out[#out + 1] = f
		end
	end
	return out
end

return {
	{
		name = 'service table and settings',
		run = function(h)
			local _, service = setup(h)
			h.same(service.allowFileFormats, { 'JPEG' }, 'formats')
			h.same(service.allowColorSpaces, { 'sRGB' }, 'colour spaces')
			h.eq(service.canExportVideo, false, 'no video')
			h.eq(#service.hideSections, 8, 'hidden sections')
			local settings = { LR_format = 'TIFF', LR_size_doConstrain = true }
			service.updateExportSettings(settings)
			h.eq(settings.LR_format, 'JPEG', 'JPEG forced')
			h.eq(settings.LR_size_doConstrain, false, 'full size')
			h.eq(settings.LR_jpeg_quality, 0.98, 'quality')
			h.eq(settings.LR_embeddedMetadataOption, 'copyrightOnly', 'metadata')
			h.eq(settings.LR_export_destinationType, 'tempFolder', 'temporary folder')
		end,
	},
	{
		name = 'three renditions',
		run = function(h)
			local w, service = setup(h)
			local list = renditions(h, { 'A.jpg', 'b:c?.jpg', 'IMG_0042.jpg' })
			list[2].photoPath = nil
			export(h, service, list)
			local found = shares(w)
			h.eq(#found, 1, 'one descriptor')
			local text = found[1] and w.fs.read(found[1]) or ''
			local d = h.t.decode(text) or {}
			h.check(not text:gsub('"[^"]*"', ''):find('%s'), 'compact descriptor')
			h.eq(d.version, 1, 'version')
			h.eq(d.count, 3, 'count')
			h.eq(found[1], inbox .. '\\' .. tostring(d.id) .. '.zelnorselect-share', 'named by its id')
			local folder = root .. '\\Exports\\' .. tostring(d.id)
			h.eq(d.folder, folder, 'folder')
			h.same(w.fs.list(folder), { folder .. '\\00001-A.jpg', folder .. '\\00002-b_c_.jpg', folder .. '\\00003-IMG_0042.jpg' }, 'copies')
			h.eq(w.fs.read(folder .. '\\00003-IMG_0042.jpg'), 'jpeg 3', 'the third rendition')
			local sources = h.t.read(inbox .. '\\' .. tostring(d.id) .. '.sources.json') or {}
			h.same(sources, { ['00001-A.jpg'] = 'D:\\Shoot\\1.CR2', ['00003-IMG_0042.jpg'] = 'D:\\Shoot\\3.CR2' }, 'sources in Transfers')
			h.same(w.opened, { { files = { found[1] }, app = app } }, 'opened with the program')
			h.eq(#w.dialogs, 0, 'no message')
		end,
	},
	{
		name = 'long stem',
		run = function(h)
			local w, service = setup(h)
			export(h, service, renditions(h, { string.rep('s', 221) .. '.jpg', string.rep('t', 220) .. '.jpg' }))
			local d = h.t.read(shares(w)[1] or '') or {}
			local folder = root .. '\\Exports\\' .. tostring(d.id)
			h.same(w.fs.list(folder), { folder .. '\\00001.jpg', folder .. '\\00002-' .. string.rep('t', 220) .. '.jpg' }, 'names')
		end,
	},
	{
		name = 'cancel and refusals',
		run = function(h)
			local w, service = setup(h)
			export(h, service, renditions(h, { 'a.jpg', 'b.jpg', 'c.jpg' }), { cancelAt = 2 })
			h.eq(#shares(w), 0, 'a cancel writes no descriptor')
			h.eq(exportFolders(w), 0, 'no export folder')
			h.eq(#w.dialogs, 0, 'a cancel shows no message')

			w, service = setup(h)
			local many = {}
			for i = 1, 10001 do
				many[i] = { path = rendered .. '\\x.jpg' }
			end
			export(h, service, many)
			h.same(w.dialogs, { { title = 'Share with Client', text = 'Choose 1–10,000 photographs for a gallery.', style = 'warning' } }, '10,001')
			h.eq(w.fs.exists(root .. '\\Exports'), false, 'nothing written')

			w, service = setup(h, false)
			export(h, service, renditions(h, { 'a.jpg' }))
			h.same(w.dialogs, { { title = 'Find Zelnor Select',
				text = 'Open Zelnor Select and connect Lightroom Classic, then export again.', style = 'warning' } }, 'no App.json')
			h.eq(#shares(w), 0, 'nothing written without App.json')

			w, service = setup(h)
			local list = renditions(h, { 'a.jpg', 'b.jpg' })
			list[2] = { message = 'Disk full' }
			export(h, service, list)
			h.same(w.dialogs, { { title = 'Share with Client', text = 'Disk full', style = 'critical' } }, 'a failed rendering')
			h.eq(#shares(w), 0, 'no descriptor after a failure')
			h.eq(exportFolders(w), 0, 'the export folder is removed after a failure')
		end,
	},
}
