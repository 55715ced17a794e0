-- Test copies of the plug-in that each make one call the mock does not offer:
-- the call raises "unsupported SDK call" and is recorded even where the
-- plug-in catches the error, which fails any other scenario.
local root = 'C:\\R'
local id = '0f8fad5b-d9cb-469f-a165-70867728950e'

local rows = {
	{ script = 'Init', from = 'catalog:getFolders%(%)', to = 'catalog:getFolders() catalog:getAllPhotos()',
		want = 'LrCatalog.getAllPhotos' },
	{ script = 'Init', from = "local LrTasks = import 'LrTasks'", to = "local LrTasks = import 'LrTasks' import 'LrHttp'",
		want = 'LrHttp' },
	{ script = 'Init', from = 'LrTasks.sleep%(0.75%)', to = 'LrTasks.sleep(0.75) import("LrDialogs").confirm("x")',
		want = 'LrDialogs.confirm' },
	{ script = 'Import', from = "found:getRawMetadata%('path'%)", to = "found:getRawMetadata('fileSize')",
		want = 'LrPhoto.getRawMetadata(fileSize)' },
	{ script = 'Transfer', from = "getStandardFilePath%('temp'%)", to = "getStandardFilePath('desktop')",
		want = 'LrPathUtils.getStandardFilePath(desktop)' },
}

local cases = {}
for _, row in ipairs(rows) do
	cases[#cases + 1] = {
		name = row.script .. ' calling ' .. row.want,
		violationsExpected = true,
		taskErrorsExpected = true,
		run = function(h)
			local w = h.world()
			w.openCatalog('C:\\c.lrcat')
			w.ioFailUnder = { root }
			local p = h.load('return { root = "C:\\\\R" }', function(name, source)
				if name == row.script then
					local patched, n = source:gsub(row.from, row.to)
					h.eq(n, 1, 'the test copy is patched once')
					return patched
				end
			end)
			local photo = 'D:\\a.CR2'
			w.fs.write(photo, 'raw', 5)
			w.fs.write(root .. '\\Transfers\\' .. id .. '.request.json', string.format(
				'{"id":"%s","version":3,"store":"s","photos":[{"path":"D:\\\\a.CR2","identity":{"size":3,"modified":5}}]}', id))
			w.fs.write(root .. '\\Transfers\\Pending.json', '{"nonce":1,"requestId":"' .. id .. '"}')
			w.executeCodes = { 1, 1 }
			pcall(p.run, 'Init')
			w.run(10)
			local found = false
			for _, v in ipairs(w.violations) do
				found = found or v == row.want
			end
			h.check(found, 'recorded: ' .. row.want .. ' (got ' .. table.concat(w.violations, ', ') .. ')')
		end,
	}
end
return cases
