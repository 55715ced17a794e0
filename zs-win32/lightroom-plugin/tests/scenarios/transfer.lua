-- The support module: its JSON codec, ids, root and whole-file writes.
local root = 'C:\\Users\\Åsa\\AppData\\Local\\ZelnorSelect\\Lightroom'
local shortRoot = 'C:\\Users\\ASA~1\\AppData\\Local\\ZELNOR~1\\LIGHTR~1'

local function config(t)
	local lines = { 'return {' }
	for k, v in pairs(t) do
		lines[#lines + 1] = string.format('    %s = %q,', k, v)
	end
	lines[#lines + 1] = '    pluginVersion = 11,'
	lines[#lines + 1] = '}'
	return table.concat(lines, '\n')
end

local function transferModule(h, options, cfg)
	h.world(options)
	local text
	if cfg ~= false then
		text = config(cfg or { root = root })
	end
	return h.load(text).require('Transfer')
end

local function moves(w)
	local out = {}
	for _, c in ipairs(w.calls) do
		if c.call == 'LrFileUtils.move' then
			out[#out + 1] = c
		end
	end
	return out
end

-- Runs fn inside a plug-in task (as the watcher and the import do) and answers its error, if any.
local function inTask(w, fn)
	local failure
	w.spawn(function()
		local ok, err = w.pcall(fn)
		if not ok then
			failure = err
		end
	end)
	w.run()
	return failure
end

return {
	{
		name = 'decoder messages',
		run = function(h)
			local t = transferModule(h)
			local deep = string.rep('[', 17) .. string.rep(']', 17)
			for _, row in ipairs({
				{ '"abc', 'Unterminated JSON string' },
				{ '"ab\\', 'Unterminated JSON string' },
				{ '"a\1b"', 'Invalid JSON string' },
				{ '"\\u12G4"', 'Invalid Unicode escape' },
				{ '"\\ud83dx"', 'Missing low surrogate' },
				{ '"\\ud83d\\u0041"', 'Invalid low surrogate' },
				{ '"\\ude00"', 'Invalid low surrogate' },
				{ '"\\x"', 'Invalid JSON escape' },
				{ deep, 'Unsupported JSON nesting' },
				{ '{1:2}', 'Expected JSON key' },
				{ '{"a":1,}', 'Expected JSON key' },
				{ '{"a" 1}', 'Expected JSON key separator' },
				{ '{"a":1]', 'Unexpected JSON separator' },
				{ '[1}', 'Unexpected JSON separator' },
				{ '[1,]', 'Missing JSON value' },
				{ '', 'Missing JSON value' },
				{ '[tru]', 'Unsupported JSON value' },
				{ '{} x', 'Trailing JSON input' },
			}) do
				local ok, err = pcall(t.decode, row[1])
				h.check(not ok, 'refused: ' .. row[1])
				h.eq(err, row[2], 'message of ' .. row[1])
			end
			h.eq(t.decode('"\\ud83d\\ude00 \\u00e9\\/\\n"'), '\240\159\152\128 \195\169/\n', 'escapes to UTF-8')
			h.eq(#t.decode(string.rep('[', 16) .. string.rep(']', 16)), 1, 'depth 16 is read')
			local v = t.decode(' {"a":null,"b":[1,-2.5e1,true],"c":{}}\r\n')
			h.eq(v.a, nil, 'a null member is absent')
			h.same(v.b, { 1, -25, true }, 'array')
			h.w.fs.write(root .. '\\deep.json', string.rep('{"a":', 16) .. '1' .. string.rep('}', 16))
			h.check(t.read(root .. '\\deep.json') ~= nil, 'depth 16 reads')
			h.w.fs.write(root .. '\\deeper.json', string.rep('{"a":', 17) .. '1' .. string.rep('}', 17))
			h.eq(t.read(root .. '\\deeper.json'), nil, 'depth 17 reads as nil')
			h.eq(t.read(root .. '\\missing.json'), nil, 'a missing file reads as nil')
		end,
	},
	{
		name = 'encoder',
		run = function(h)
			local t = transferModule(h)
			h.eq(t.encode({ p = 'C:\\x/y "q"' }), '{"p":"C:\\\\x/y \\"q\\""}', 'slash raw, quote and backslash escaped')
			h.eq(t.encode('\31\n\127é'), '"\\u001f\\u000a\127é"', 'controls as \\u, the rest raw')
			h.eq(t.encode({}), '{}', 'an empty table is an object')
			h.eq(t.encode({ 3, 'a', false }), '[3,"a",false]', 'a sequence is an array')
			h.eq(t.encode(1.5), '1.5', 'numbers as Lua prints them')
			local ok, err = pcall(t.encode, { f = print })
			h.check(not ok and err == 'Unsupported transfer value', 'a function is refused')
			h.same(t.decode(t.encode({ a = { b = { 'x' } }, n = 7 })), { a = { b = { 'x' } }, n = 7 }, 'round trip')
		end,
	},
	{
		name = 'uuid',
		run = function(h)
			local t = transferModule(h)
			local seen, bad = {}, 0
			for _ = 1, 10000 do
				local id = t.uuid()
				if not id:find('^%x%x%x%x%x%x%x%x%-%x%x%x%x%-4%x%x%x%-[89ab]%x%x%x%-%x%x%x%x%x%x%x%x%x%x%x%x$')
					or id:find('%u') or seen[id] then
					bad = bad + 1
				end
				seen[id] = true
			end
			h.eq(bad, 0, 'malformed or repeated ids among 10,000')
		end,
	},
	{
		name = 'root',
		run = function(h)
			local t = transferModule(h, { env = { LOCALAPPDATA = 'C:\\Users\\ana\\AppData\\Local' } })
			h.eq(t.root, root, 'Config.lua names the root')
			h.eq(t.pendingPath, root .. '\\Transfers\\Pending.json', 'pending path')
			t = transferModule(h, { env = { LOCALAPPDATA = 'D:\\Local' } }, false)
			h.eq(t.root, 'D:\\Local\\ZelnorSelect\\Lightroom', 'LOCALAPPDATA without Config.lua')
			t = transferModule(h, { env = { LOCALAPPDATA = '' } }, false)
			h.eq(t.root, 'C:\\Users\\ana\\AppData\\Local\\ZelnorSelect\\Lightroom', 'home without LOCALAPPDATA')
			t = transferModule(h, { noGetenv = true }, false)
			h.eq(t.root, 'C:\\Users\\ana\\AppData\\Local\\ZelnorSelect\\Lightroom', 'home without os.getenv')
			h.check(t.isAbsolutePath('C:/x') and t.isAbsolutePath('\\\\srv\\s') and t.isAbsolutePath('/x')
				and not t.isAbsolutePath('x\\y') and not t.isAbsolutePath('C:') and not t.isAbsolutePath(7), 'absolute paths')
			h.eq(t.normPath('C:/Users/ÅSA\\X\\\\'), 'c:\\users\\Åsa\\x', 'comparison form (ASCII lower case)')
			h.eq(t.normPath(nil), '', 'comparison form of a non-string')
		end,
	},
	{
		name = 'write',
		run = function(h)
			local t = transferModule(h)
			local target = root .. '\\Transfers\\a.result.json'
			t.write(target, { state = 'working', folderImport = true })
			h.same(t.decode(h.w.fs.read(target)), { state = 'working', folderImport = true }, 'written')
			h.check(not h.w.fs.read(target):find('%s'), 'compact')
			h.eq(#h.w.fs.list(root .. '\\Transfers'), 1, 'no temporary left')
			local m = moves(h.w)
			h.check(#m == 1 and m[1].args[1]:find('^' .. target:gsub('%p', '%%%0') .. '%.[%x%-]+%.writing$'), 'moved from {target}.{uuid}.writing')
		end,
	},
	{
		name = 'write through an ASCII folder',
		run = function(h)
			local t = transferModule(h, nil, { root = root, shortRoot = shortRoot })
			h.w.ioFailUnder = { root }
			local target = root .. '\\Transfers\\b.result.json'
			t.write(target, { state = 'waiting' })
			h.same(t.decode(h.w.fs.read(target) or ''), { state = 'waiting' }, 'written')
			local m = moves(h.w)
			h.check(#m == 1 and m[1].args[1]:find('^' .. (shortRoot .. '\\Transfers\\zs-lr-'):gsub('%p', '%%%0')
				.. '[%x%-]+%.tmp$'), 'moved from shortRoot\\Transfers\\zs-lr-{uuid}.tmp')
			h.eq(#h.w.fs.list(shortRoot .. '\\Transfers'), 0, 'nothing left in the ASCII folder')
		end,
	},
	{
		name = 'write through PowerShell',
		run = function(h)
			local t = transferModule(h, nil, { root = root, shortRoot = shortRoot })
			h.w.ioFailUnder = { root, shortRoot, h.w.standard.temp }
			local target = root .. '\\Transfers\\c.result.json'
			local long = string.rep('Åsa ', 2000) -- 10,000 bytes of text
			t.write(target, { note = long })
			h.eq(h.w.fs.read(target), t.encode({ note = long }), 'the bytes arrive whole')
			local runs, chunks = 0, {}
			for _, c in ipairs(h.w.calls) do
				if c.call == 'LrTasks.execute' then
					runs = runs + 1
					local cmd = c.args[1]
					h.check(#cmd <= 4400, 'a command line of ' .. #cmd .. ' characters')
					h.check(cmd:find('^powershell%.exe %-NoProfile %-NonInteractive %-WindowStyle Hidden %-Command "') ~= nil, 'PowerShell form')
					h.check(not cmd:find('Åsa', 1, true) and not cmd:find('Transfers', 1, true) and not cmd:find('ZELNOR', 1, true),
						'no path text on a command line')
					local b64 = {}
					for s in cmd:gmatch("FromBase64String%('([^']*)'%)") do
						b64[#b64 + 1] = s
					end
					chunks[#chunks + 1] = b64[3]
				end
			end
			h.eq(runs, 4, 'one run per 2,700 bytes')
			h.eq(#chunks[1], 3600, 'a full chunk is 3,600 Base64 characters')
			h.eq(#h.w.fs.list(root .. '\\Transfers'), 1, 'no temporary left')

			h.w.executeCodes = { 0, 1 }
			local ok, err = pcall(t.write, root .. '\\Transfers\\d.result.json', { note = long })
			h.check(not ok, 'a failing run raises')
			h.eq(err, 'Unicode transfer write failed with exit code 1', 'exit code text')
			h.eq(h.w.fs.exists(root .. '\\Transfers\\d.result.json'), false, 'no target after a failure')
			h.eq(#h.w.fs.list(root .. '\\Transfers'), 1, 'the temporary is deleted after a failure')
		end,
	},
	{
		name = 'locked target',
		run = function(h)
			local t = transferModule(h)
			local target = root .. '\\Transfers\\e.result.json'
			h.w.moveFailures = 4
			local err = inTask(h.w, function()
				t.write(target, { state = 'busy' })
			end)
			h.eq(err, 'The process cannot access the file because it is being used by another process.', 'the last error')
			local m = moves(h.w)
			h.eq(#m, 4, 'four moves')
			for i = 2, #m do
				h.check(math.abs(m[i].t - m[i - 1].t - 0.05) < 1e-9, 'moves 0.05 s apart')
			end
			h.eq(#h.w.fs.list(root .. '\\Transfers'), 0, 'the temporary is deleted')
			h.w.moveFailures = 3
			err = inTask(h.w, function()
				t.write(target, { state = 'busy' })
			end)
			h.eq(err, nil, 'the fourth move succeeds')
			h.eq(h.w.fs.read(target), '{"state":"busy"}', 'written on the fourth move')
		end,
	},
}
