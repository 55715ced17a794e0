-- The import of transfer requests (Import.lua) against catalogs of the mock.
local root = 'C:\\Users\\ana\\AppData\\Local\\ZelnorSelect\\Lightroom'
local inbox = root .. '\\Transfers'
local catalogPath = 'C:\\Users\\ana\\Pictures\\Lightroom\\Catalog.lrcat'
local shoot = 'D:\\Shoot'

local n = 0
local function newId()
	n = n + 1
	return string.format('%08x-0000-4000-8000-%012x', n, n)
end

local function setup(h)
	local w = h.world()
	w.openCatalog(catalogPath)
	local p = h.load('return { root = "' .. root:gsub('\\', '\\\\') .. '" }')
	h.t = p.require('Transfer')
	h.Import = p.require('Import')
	return w, p
end

-- count photos on disk in D:\Shoot: { path, identity, rating, ... } records.
local function photos(h, count, marks)
	local out = {}
	for i = 1, count do
		local path = shoot .. string.format('\\IMG_%04d.CR2', i)
		local data = string.rep('r', 100 + i)
		h.w.fs.write(path, data, 700000000 + i)
		local photo = { path = path, identity = { size = #data, modified = 700000000 + i, created = 700000000 },
			rating = 0, ratingRevision = 0, picked = false, pickedRevision = 0 }
		for k, v in pairs(marks or {}) do
			photo[k] = v
		end
		out[i] = photo
	end
	return out
end

local function request(h, version, list, extra)
	local id = newId()
	local r = { id = id, version = version, store = 'store-1', photos = list }
	for k, v in pairs(extra or {}) do
		r[k] = v
	end
	h.w.fs.write(inbox .. '\\' .. id .. '.request.json', h.t.encode(r))
	return id
end

local function snapshots(h, id)
	local out = {}
	for _, e in ipairs(h.w.events) do
		if e.snapshot == id .. '.result.json' then
			out[#out + 1] = h.t.decode(e.data)
		end
	end
	return out
end

local function states(h, id)
	local out = {}
	for _, s in ipairs(snapshots(h, id)) do
		out[#out + 1] = s.state
	end
	return table.concat(out, ' ')
end

local function final(h, id)
	local s = snapshots(h, id)
	return s[#s] or {}
end

local function count(h, name, from)
	local c = 0
	for i = from or 1, #h.w.calls do
		if h.w.calls[i].call == name then
			c = c + 1
		end
	end
	return c
end

local function send(h, id, seconds)
	h.Import.enqueue(id)
	h.w.run(seconds or 10)
end

return {
	{
		name = 'folder import of six',
		run = function(h)
			local w = setup(h)
			w.importDialog = { after = 3 }
			local id = request(h, 1, photos(h, 6))
			send(h, id, 20)
			h.eq(states(h, id), 'awaitingAdd waiting working complete', 'snapshots')
			local s = snapshots(h, id)
			h.eq(s[1].subset, true, 'awaitingAdd has subset')
			h.eq(s[1].added, nil, 'no keys survive from another snapshot')
			h.eq(s[3].folderImport, true, 'working has folderImport')
			h.eq(final(h, id).added, 6, 'added')
			h.eq(count(h, 'LrCatalog.triggerImportUI'), 1, 'one dialog')
			for _, c in ipairs(w.calls) do
				if c.call == 'LrCatalog.triggerImportUI' then
					h.eq(c.args[2], shoot, 'the dialog opens on the photos folder')
				end
			end
			h.eq(count(h, 'LrCatalog.addPhoto'), 0, 'nothing added directly')
			local binding = h.t.read(inbox .. '\\' .. id .. '.catalog.json')
			h.eq(binding and binding.path, catalogPath, 'binding')
			h.eq(binding and binding.nativeMissing and binding.nativeMissing[shoot .. '\\IMG_0001.CR2'], true, 'nativeMissing')
			h.eq(h.w.bezels[1] and h.w.bezels[1].text,
				'Zelnor Select: Lightroom shows the entire folder. Check the selection before clicking Import.', 'bezel')
			h.eq(h.plugin.env.ZelnorSelectImportState.awaitingFolder, false, 'awaitingFolder cleared')
		end,
	},
	{
		name = 'direct adds',
		run = function(h)
			for _, row in ipairs({ { version = 3, count = 6 }, { version = 1, count = 5 }, { version = 2, count = 5 } }) do
				local w = setup(h)
				local list = photos(h, row.count)
				local id = request(h, row.version, list, row.version == 2 and { folder = shoot } or nil)
				send(h, id)
				local label = 'v' .. row.version .. ' of ' .. row.count
				h.eq(states(h, id), 'waiting working complete', label .. ': snapshots')
				h.eq(count(h, 'LrCatalog.addPhoto'), row.count, label .. ': addPhoto per photo')
				h.eq(count(h, 'LrCatalog.triggerImportUI'), 0, label .. ': no dialog')
				h.eq(final(h, id).added, row.count, label .. ': added')
				h.eq(snapshots(h, id)[2].folderImport, false, label .. ': folderImport false')
				h.eq(#(final(h, id).files or {}), row.count, label .. ': one file entry per photo')
				h.eq(w.module, 'library', label .. ': library module')
			end
		end,
	},
	{
		name = 'marks and resends',
		run = function(h)
			local w = setup(h)
			local list = photos(h, 2, { rating = 4, ratingRevision = 3, picked = true, pickedRevision = 2 })
			send(h, request(h, 3, list))
			local p1 = w.catalog.photos[(shoot .. '\\IMG_0001.CR2')]
			h.eq(p1.rating, 4, 'rating applied')
			h.eq(p1.pickStatus, 1, 'pick applied')
			local mark = count(h, 'LrPhoto.setRawMetadata')
			local id = request(h, 3, list)
			send(h, id)
			h.eq(final(h, id).existing, 2, 'a resend finds them existing')
			h.eq(final(h, id).added, 0, 'a resend adds nothing')
			h.eq(count(h, 'LrPhoto.setRawMetadata'), mark, 'a resend changes no metadata')
			p1.rating = 2 -- changed in Lightroom since
			list[1].rating, list[1].ratingRevision = 0, 5
			list[2].ratingRevision = 0
			list[2].rating = 1
			list[1].picked, list[1].pickedRevision = false, 6
			send(h, request(h, 3, list))
			h.eq(p1.rating, nil, 'a newer rating of 0 clears the stars')
			h.eq(p1.pickStatus, 0, 'a newer unpick sets pick status 0')
			h.eq(w.catalog.photos[(shoot .. '\\IMG_0002.CR2')].rating, 4, 'revision 0 changes nothing')
			local other = request(h, 3, list, { store = 'store-2' })
			list[2].ratingRevision = 1
			h.w.fs.write(inbox .. '\\' .. other .. '.request.json', h.t.encode({ id = other, version = 3, store = 'store-2', photos = list }))
			send(h, other)
			h.eq(w.catalog.photos[(shoot .. '\\IMG_0002.CR2')].rating, 1, 'each store keeps its own revisions')
		end,
	},
	{
		name = 'changed files',
		run = function(h)
			local w = setup(h)
			local list = photos(h, 5)
			list[1].identity.size = list[1].identity.size + 1
			list[2].identity.modified = list[2].identity.modified + 3601
			list[3].identity.modified = list[3].identity.modified - 3598
			list[4].identity.modified = list[4].identity.modified + 2
			list[5].identity.modified = list[5].identity.modified + 10
			local id = request(h, 3, list)
			send(h, id)
			local r = final(h, id)
			h.eq(r.state, 'partial', 'partial')
			h.eq(r.files[1].error, 'The file is unavailable or has changed.', 'size change')
			h.eq(r.files[2].error, nil, 'an hour and a second off passes')
			h.eq(r.files[3].error, nil, 'an hour less two seconds passes')
			h.eq(r.files[4].error, nil, 'two seconds pass')
			h.eq(r.files[5].error, 'The file is unavailable or has changed.', 'ten seconds fail')
			h.eq(r.failed, 2, 'failed count')
			h.eq(r.added, 3, 'added count')
		end,
	},
	{
		name = 'busy and blocked',
		run = function(h)
			local w = setup(h)
			local id = request(h, 3, photos(h, 2))
			w.busyFor = 60
			send(h, id, 60)
			h.eq(final(h, id).state, 'busy', 'write access timed out')
			h.eq(final(h, id).error, 'Lightroom Classic is still updating the catalog. Let it finish the current task, '
				.. 'then click Retry in Zelnor Select.', 'busy text')
			w.busyFor = 0
			w.openCatalog('C:\\Other.lrcat')
			w.fs.remove(inbox .. '\\' .. id .. '.result.json')
			send(h, id)
			h.eq(final(h, id).state, 'blocked', 'another catalog')
			h.eq(final(h, id).error, 'Reopen the catalog used for this import: ' .. catalogPath, 'reopen text')
			local bad = newId()
			w.fs.write(inbox .. '\\' .. bad .. '.request.json', '{"id":"' .. bad .. '","version":4,"store":"s","photos":[]}')
			send(h, bad)
			h.eq(final(h, bad).error, 'Invalid or unsupported Zelnor Select import.', 'invalid request')
			local v2 = request(h, 2, photos(h, 1), { folder = 'Shoot' })
			send(h, v2)
			h.eq(final(h, v2).state, 'blocked', 'version 2 needs an absolute folder')
		end,
	},
	{
		name = 'second id during a folder import',
		run = function(h)
			local w = setup(h)
			w.importDialog = { after = 5 }
			local first = request(h, 1, photos(h, 6))
			h.Import.enqueue(first)
			w.run(2)
			local second = request(h, 3, photos(h, 1))
			h.Import.enqueue(second)
			h.Import.enqueue(first)
			w.run(20)
			h.eq(final(h, second).state, 'busy', 'the second id is busy')
			h.eq(final(h, second).error, 'Finish or cancel the open Lightroom import first, then click Retry.', 'busy text')
			h.eq(states(h, second), 'busy', 'the second id was not queued')
			h.eq(final(h, first).state, 'complete', 'the first completes')
			h.eq(#snapshots(h, first), 4, 'a repeated id while running is ignored')
			local cancelled = request(h, 1, photos(h, 6))
			w.importDialog = { cancelAfter = 3 }
			w.catalog.photos = {}
			send(h, cancelled, 20)
			h.eq(final(h, cancelled).error,
				"Import paused. If Lightroom's Import window is still open, close it and click Retry in Zelnor Select.", 'cancel')
			h.eq(h.plugin.env.ZelnorSelectImportState.awaitingFolder, false, 'awaitingFolder cleared after a cancel')
			h.eq(h.plugin.env.ZelnorSelectImportState.known[cancelled], nil, 'known cleared')
		end,
	},
	{
		name = 'stalled folder import',
		run = function(h)
			local w = setup(h)
			local id = request(h, 1, photos(h, 6))
			send(h, id, 200)
			local r = final(h, id)
			h.eq(r.state, 'partial', 'photos still missing fail one by one')
			h.eq(r.files[1].error, 'Still missing at its original path. Check that this photo is selected before clicking Import.', 'missing text')
			local working
			for _, c in ipairs(w.calls) do
				if c.call == 'LrCatalog.withWriteAccessDo' then
					working = c.t
				end
			end
			h.check(working and working >= 120 and working <= 122, 'the wait ends 120 s after the last progress: ' .. tostring(working))

			w = setup(h)
			w.importDialog = { after = 100, only = 2 }
			id = request(h, 1, photos(h, 6))
			send(h, id, 400)
			working = nil
			for _, c in ipairs(w.calls) do
				if c.call == 'LrCatalog.withWriteAccessDo' then
					working = c.t
				end
			end
			h.check(working and working >= 220 and working <= 222, 'progress restarts the 120 s: ' .. tostring(working))
			h.eq(final(h, id).failed, 4, 'the photos not imported fail')
			h.eq(final(h, id).added, 2, 'the imported ones count as added')
		end,
	},
	{
		name = 'retry after partial',
		run = function(h)
			local w = setup(h)
			local list = photos(h, 3)
			send(h, request(h, 3, { list[1], list[2] }))
			local missing = list[3]
			w.fs.remove(missing.path)
			local id = request(h, 3, list)
			send(h, id)
			h.eq(final(h, id).state, 'partial', 'a missing photo')
			h.eq(final(h, id).existing, 2, 'two already there')
			w.fs.write(missing.path, string.rep('r', missing.identity.size), missing.identity.modified)
			w.fs.remove(inbox .. '\\' .. id .. '.result.json')
			local before = #w.calls
			send(h, id)
			local r = final(h, id)
			h.eq(r.state, 'complete', 'the retry completes')
			h.eq(r.added, 1, 'added counts this request only')
			h.eq(r.existing, 2, 'existing')
			h.eq(count(h, 'LrCatalog.addPhoto', before), 1, 'only the missing photo is added')
			h.eq(count(h, 'LrCatalog.setPropertyForPlugin', before), 1, 'journalled photos are skipped')
			h.eq(w.catalog.properties['import:' .. id .. ':3'], '+' .. missing.path, 'journal')
		end,
	},
	{
		name = 'develop',
		run = function(h)
			local w = setup(h)
			local list = photos(h, 1)
			send(h, request(h, 3, list, { develop = true }))
			h.eq(w.module, 'develop', 'Develop with one photo')
			h.eq(w.catalog.target and w.catalog.byObject[w.catalog.target].path, list[1].path, 'the photo is the target')
			local two = photos(h, 2)
			send(h, request(h, 3, two, { develop = true }))
			h.eq(w.module, 'library', 'two photos stay in Library')
			h.eq(#w.catalog.selected, 2, 'both selected')
		end,
	},
	{
		name = 'import URLs',
		run = function(h)
			setup(h)
			local id = newId()
			local state = h.plugin.env.ZelnorSelectImportState
			h.Import.URLHandler('  "lightroom://example.zelnor.select.lightroom/import/' .. id .. '//" ')
			h.eq(state.known[id], true, 'quotes, blanks and slashes')
			local second = newId()
			h.Import.URLHandler('lightroom://example.quillmar.lightroom/import/' .. second)
			h.eq(state.known[second], true, 'the second identifier')
			local other = newId()
			h.Import.URLHandler('lightroom://example.other.plugin/import/' .. other)
			h.Import.URLHandler('lightroom://example.zelnor.select.lightroom/import/' .. other:gsub('0', 'g'))
			h.Import.URLHandler('lightroom://example.zelnor.select.lightroom/export/' .. other)
			h.eq(state.known[other], nil, 'other identifiers and ids are ignored')
			h.eq(#state.pending, 2, 'two queued')
		end,
	},
}
