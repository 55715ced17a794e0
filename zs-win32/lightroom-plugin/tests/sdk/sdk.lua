-- A stand-in for the Lightroom Classic SDK that offers exactly the calls the
-- plug-in is written against, on a virtual clock and a virtual file system.
-- Anything else (a namespace, member, method or metadata key) raises
-- "unsupported SDK call: <name>" and is also kept in world.violations, so a
-- call that the plug-in catches still fails its scenario.
local sdk = {}

local function pack(...)
	return { n = select('#', ...), ... }
end

local function split(path)
	local parts = {}
	for part in path:gmatch('[^/\\]+') do
		parts[#parts + 1] = part
	end
	return parts
end

-- Paths are kept as the plug-in spells them; the key folds "/" into "\".
local function key(path)
	return (path:gsub('/', '\\'):gsub('\\+$', ''))
end

function sdk.world(options)
	options = options or {}
	local w = {
		now = 0,
		dateBase = 757000000, -- Lightroom date seconds at virtual time 0
		files = {},
		dirs = {},
		calls = {},
		events = {},
		violations = {},
		tasks = {},
		taskSeq = 0,
		current = nil,
		pluginPath = options.pluginPath or 'C:\\Users\\ana\\AppData\\Roaming\\Adobe\\Lightroom\\Modules\\Zelnor Select.lrplugin',
		standard = options.standard or {
			home = 'C:\\Users\\ana',
			appData = 'C:\\Users\\ana\\AppData\\Roaming',
			temp = 'C:\\Users\\ana\\AppData\\Local\\Temp',
		},
		env = options.env or {},
		noGetenv = options.noGetenv,
		ioFailUnder = {}, -- folders under which io.open fails
		moveFailures = 0, -- the next n moves fail
		executeCodes = {}, -- exit codes of the next LrTasks.execute calls (0 afterwards)
		powershellRuns = true, -- a successful PowerShell command line is carried out
		catalogs = {},
		catalog = nil,
		module = 'library',
		properties = {},
		nextLocalId = 1000,
		busyFor = 0, -- seconds until write access is granted
		importDialog = nil, -- { after = s [, only = n] } imports the folder's missing photos (the first n);
		-- { cancelAfter = s } cancels the wait
		dialogs = {},
		bezels = {},
		opened = {},
		exportProgressCancelAt = nil,
	}

	local function violation(name)
		w.violations[#w.violations + 1] = name
		error('unsupported SDK call: ' .. name, 3)
	end

	local function record(name, args)
		w.calls[#w.calls + 1] = { t = w.now, call = name, args = args }
	end

	-- A table whose listed members answer and whose other members raise.
	local function strict(name, members)
		return setmetatable({}, {
			__index = function(_, k)
				local m = members[k]
				if m == nil then
					violation(name .. '.' .. tostring(k))
				end
				return m
			end,
			__newindex = function(_, k)
				violation(name .. '.' .. tostring(k) .. '=')
			end,
		})
	end

	-- Functions recorded under their names.
	local function calls(name, fns)
		local out = {}
		for k, fn in pairs(fns) do
			if type(fn) == 'function' then
				out[k] = function(...)
					local args = pack(...)
					record(name .. '.' .. k, args)
					return fn(...)
				end
			else
				out[k] = fn
			end
		end
		return out
	end

	-- Files ----------------------------------------------------------------

	local fs = {}
	w.fs = fs

	function fs.exists(path)
		local k = key(path)
		if w.files[k] then
			return 'file'
		elseif w.dirs[k] then
			return 'directory'
		end
		return false
	end

	function fs.parent(path)
		local sep = path:find('\\', 1, true) and '\\' or '/'
		local trimmed = path:gsub('[/\\]+$', '')
		local cut = trimmed:match('^(.*)[/\\][^/\\]+$')
		if cut == nil or cut == '' then
			if trimmed:sub(1, 1) == '/' and trimmed ~= '/' then
				return '/'
			end
			return nil
		end
		if cut:match('^%a:$') then
			return cut .. sep
		end
		return cut
	end

	function fs.mkdirs(path)
		local p = path
		local chain = {}
		while p and not w.dirs[key(p)] do
			if w.files[key(p)] then
				return false
			end
			chain[#chain + 1] = p
			p = fs.parent(p)
		end
		for i = #chain, 1, -1 do
			w.dirs[key(chain[i])] = true
		end
		return true
	end

	function fs.write(path, data, mtime)
		fs.mkdirs(fs.parent(path))
		local k = key(path)
		w.files[k] = { path = path, data = data, mtime = mtime or (w.dateBase + w.now) }
		if k:match('%.result%.json$') then
			w.events[#w.events + 1] = { t = w.now, snapshot = k:match('([^\\]+)$'), data = data }
		end
	end

	function fs.read(path)
		local f = w.files[key(path)]
		return f and f.data or nil
	end

	function fs.remove(path)
		local k = key(path)
		if w.files[k] then
			w.files[k] = nil
			return true
		end
		if w.dirs[k] then
			for fk in pairs(w.files) do
				if fk:sub(1, #k + 1) == k .. '\\' then
					w.files[fk] = nil
				end
			end
			for dk in pairs(w.dirs) do
				if dk == k or dk:sub(1, #k + 1) == k .. '\\' then
					w.dirs[dk] = nil
				end
			end
			return true
		end
		return false
	end

	function fs.stat(path)
		local f = w.files[key(path)]
		if not f then
			return nil
		end
		return { size = #f.data, modified = f.mtime }
	end

	function fs.move(from, to)
		local f = w.files[key(from)]
		if not f then
			error('move: no such file ' .. from, 0)
		end
		if fs.exists(to) then
			error('move: target exists ' .. to, 0)
		end
		w.files[key(from)] = nil
		fs.write(to, f.data, f.mtime)
	end

	function fs.copy(from, to)
		local data = fs.read(from)
		if not data or fs.exists(to) then
			return false
		end
		fs.write(to, data)
		return true
	end

	function fs.list(folder)
		local k = key(folder)
		local out = {}
		for fk, f in pairs(w.files) do
			local rest = fk:sub(#k + 2)
			if fk:sub(1, #k + 1) == k .. '\\' and not rest:find('\\', 1, true) then
				out[#out + 1] = f.path
			end
		end
		table.sort(out)
		return out
	end

	local function ioBlocked(path)
		for _, folder in ipairs(w.ioFailUnder) do
			if key(path):sub(1, #key(folder) + 1) == key(folder) .. '\\' then
				return true
			end
		end
		return false
	end

	-- The Lua I/O library as the plug-in sees it: files of the virtual disk.
	w.io = {
		open = function(path, mode)
			mode = mode or 'r'
			if ioBlocked(path) then
				return nil, path .. ': No such file or directory'
			end
			if mode:sub(1, 1) == 'r' then
				local data = fs.read(path)
				if not data then
					return nil, path .. ': No such file or directory'
				end
				local at = 1
				return {
					read = function(_, what)
						if what == '*a' then
							local rest = data:sub(at)
							at = #data + 1
							return rest
						end
						error('unsupported read format in tests: ' .. tostring(what))
					end,
					close = function()
						return true
					end,
				}
			end
			local parent = fs.parent(path)
			if not parent or not w.dirs[key(parent)] then
				return nil, path .. ': No such file or directory'
			end
			local buffer = {}
			fs.write(path, '')
			return {
				write = function(self, s)
					buffer[#buffer + 1] = s
					return self
				end,
				close = function()
					fs.write(path, table.concat(buffer))
					return true
				end,
			}
		end,
	}

	-- With a host (the fake Lightroom), the files are the real disk's.
	if options.host then
		local host = options.host
		fs.exists = host.kind
		fs.mkdirs = host.mkdirs
		fs.write = function(path, data)
			fs.mkdirs(fs.parent(path))
			return host.write(path, data)
		end
		fs.read = host.read
		fs.remove = host.remove
		fs.list = host.list
		fs.stat = function(path)
			local size, mtime = host.stat(path)
			if not size then
				return nil
			end
			return { size = size, modified = mtime - 978307200 }
		end
		fs.move = function(from, to)
			local ok, err = host.rename(from, to)
			if not ok then
				error(err, 0)
			end
		end
		fs.copy = function(from, to)
			local data = host.read(from)
			if not data or fs.exists(to) then
				return false
			end
			return host.write(to, data)
		end
		w.io = io
		w.dateBase = host.now() - 978307200
	end

	-- Tasks on the virtual clock ---------------------------------------------

	local function spawn(fn, name)
		w.taskSeq = w.taskSeq + 1
		w.tasks[#w.tasks + 1] = { co = coroutine.create(fn), wake = w.now, seq = w.taskSeq, name = name }
	end
	w.spawn = spawn

	local function inTask()
		return w.current ~= nil
	end

	-- A protected call through which the task may still yield.
	local function taskPcall(f, ...)
		local args = pack(...)
		local co = coroutine.create(function()
			return f(unpack(args, 1, args.n))
		end)
		local res = pack(coroutine.resume(co))
		while true do
			if not res[1] then
				return false, res[2]
			end
			if coroutine.status(co) == 'dead' then
				return true, unpack(res, 2, res.n)
			end
			local back = pack(coroutine.yield(unpack(res, 2, res.n)))
			res = pack(coroutine.resume(co, unpack(back, 1, back.n)))
		end
	end
	w.pcall = taskPcall

	local function sleep(seconds)
		if not inTask() then
			error('LrTasks.sleep outside a task', 2)
		end
		coroutine.yield('sleep', w.now + (seconds or 0))
	end

	-- Runs the tasks until none is due before `limit` seconds from now.
	function w.run(seconds)
		local limit = w.now + (seconds or 1e9)
		while true do
			local pick
			for _, t in ipairs(w.tasks) do
				if t.wake <= limit and (not pick or t.wake < pick.wake or (t.wake == pick.wake and t.seq < pick.seq)) then
					pick = t
				end
			end
			if not pick then
				break
			end
			if pick.wake > w.now then
				w.now = pick.wake
			end
			w.current = pick
			local res = pack(coroutine.resume(pick.co))
			w.current = nil
			if not res[1] then
				w.events[#w.events + 1] = { t = w.now, taskError = tostring(res[2]) }
			end
			if coroutine.status(pick.co) == 'dead' then
				for i, t in ipairs(w.tasks) do
					if t == pick then
						table.remove(w.tasks, i)
						break
					end
				end
			else
				pick.wake = res[3] or w.now
				w.taskSeq = w.taskSeq + 1
				pick.seq = w.taskSeq
			end
		end
		if seconds then
			w.now = limit
		end
	end

	-- On the real clock (a host): runs what is due, then waits a little, until the host stops.
	function w.runReal(host)
		local start = host.now() - w.now
		while not host.stopped() do
			w.now = host.now() - start
			w.run(0)
			host.sleep(0.02)
		end
	end

	-- Catalogs ----------------------------------------------------------------

	local function newPhoto(catalog, path)
		w.nextLocalId = w.nextLocalId + 1
		local p = { path = path, localIdentifier = w.nextLocalId, rating = nil, pickStatus = 0 }
		p.object = strict('LrPhoto', calls('LrPhoto', {
			localIdentifier = p.localIdentifier,
			getRawMetadata = function(_, k)
				if k ~= 'path' then
					violation('LrPhoto.getRawMetadata(' .. tostring(k) .. ')')
				end
				return p.path
			end,
			setRawMetadata = function(_, k, v)
				if k ~= 'rating' and k ~= 'pickStatus' then
					violation('LrPhoto.setRawMetadata(' .. tostring(k) .. ')')
				end
				if not catalog.writing then
					error('LrPhoto:setRawMetadata outside catalog write access', 2)
				end
				p[k] = v
			end,
		}))
		catalog.photos[key(path)] = p
		catalog.byObject[p.object] = p
		return p
	end

	function w.addCatalog(path)
		local c = { path = path, photos = {}, byObject = {}, properties = {}, writing = false, selected = {} }
		w.catalogs[path] = c
		c.addPhoto = function(photoPath)
			return newPhoto(c, photoPath)
		end
		c.object = strict('LrCatalog', calls('LrCatalog', {
			getPath = function()
				return c.path
			end,
			getFolders = function()
				return {}
			end,
			findPhotoByPath = function(_, p)
				local photo = c.photos[key(p)]
				return photo and photo.object or nil
			end,
			addPhoto = function(_, p)
				if not c.writing then
					error('LrCatalog:addPhoto outside catalog write access', 2)
				end
				if w.addPhotoFails then
					return nil
				end
				return newPhoto(c, p).object
			end,
			getFolderByPath = function(_, p)
				for _, photo in pairs(c.photos) do
					if key(fs.parent(photo.path)) == key(p) then
						return { path = p }
					end
				end
				return nil
			end,
			triggerImportUI = function(_, folder)
				local dialog = w.importDialog or {}
				if dialog.after then
					spawn(function()
						sleep(dialog.after)
						local left = dialog.only or math.huge
						for _, f in ipairs(fs.list(folder)) do
							if not c.photos[key(f)] and left > 0 then
								newPhoto(c, f)
								left = left - 1
							end
						end
					end, 'import dialog')
				end
			end,
			withWriteAccessDo = function(_, _, fn, params)
				local timeout = params and params.timeout or 0
				if w.busyFor > timeout then
					sleep(timeout)
					return 'aborted'
				end
				if w.busyFor > 0 then
					sleep(w.busyFor)
				end
				c.writing = true
				local ok, err = taskPcall(fn)
				c.writing = false
				if not ok then
					error(err, 0)
				end
				return 'executed'
			end,
			setActiveSources = function(_, sources)
				c.sources = sources
			end,
			setSelectedPhotos = function(_, target, photos)
				if target == nil then
					error('no target photo', 2)
				end
				c.target = target
				c.selected = photos
			end,
			getTargetPhoto = function()
				return c.target
			end,
			getPropertyForPlugin = function(_, plugin, k)
				if plugin ~= w.pluginObject then
					error('getPropertyForPlugin: not this plug-in', 2)
				end
				return c.properties[k]
			end,
			setPropertyForPlugin = function(_, plugin, k, v)
				if plugin ~= w.pluginObject then
					error('setPropertyForPlugin: not this plug-in', 2)
				end
				if not c.writing then
					error('LrCatalog:setPropertyForPlugin outside catalog write access', 2)
				end
				c.properties[k] = v
			end,
		}))
		return c
	end

	function w.openCatalog(path)
		w.catalog = w.catalogs[path] or w.addCatalog(path)
		return w.catalog
	end

	-- The SDK namespaces -------------------------------------------------------

	local progressScope = function(params)
		local s = { cancelled = false, params = params }
		w.lastScope = s
		if w.importDialog and w.importDialog.cancelAfter then
			s.cancelAt = w.now + w.importDialog.cancelAfter
		end
		return strict('LrProgressScope', calls('LrProgressScope', {
			setCancelable = function() end,
			setPortionComplete = function(_, done, total)
				s.portion = { done, total }
			end,
			isCanceled = function()
				return s.cancelled or (s.cancelAt ~= nil and w.now >= s.cancelAt)
			end,
			done = function()
				s.done = true
			end,
		}))
	end

	local namespaces = {
		LrTasks = calls('LrTasks', {
			startAsyncTask = function(fn, name)
				spawn(fn, name)
			end,
			sleep = sleep,
			yield = function()
				sleep(0)
			end,
			pcall = taskPcall,
			canYield = inTask,
			execute = function(command)
				local code = table.remove(w.executeCodes, 1) or 0
				if code == 0 and w.powershellRuns then
					w.runPowershell(command)
				end
				return code
			end,
		}),
		LrFileUtils = calls('LrFileUtils', {
			exists = fs.exists,
			readFile = function(p)
				return fs.read(p)
			end,
			delete = function(p)
				return fs.remove(p)
			end,
			move = function(from, to)
				if w.moveFailures > 0 then
					w.moveFailures = w.moveFailures - 1
					error('The process cannot access the file because it is being used by another process.', 0)
				end
				fs.move(from, to)
				return true
			end,
			createAllDirectories = function(p)
				return fs.mkdirs(p)
			end,
			copy = function(from, to)
				return fs.copy(from, to)
			end,
			fileAttributes = function(p)
				local st = fs.stat(p)
				if not st then
					return {}
				end
				return { fileSize = st.size, fileModificationDate = st.modified }
			end,
		}),
		LrPathUtils = calls('LrPathUtils', {
			child = function(base, name)
				local sep = (base:find('/', 1, true) and not base:find('\\', 1, true)) and '/' or '\\'
				return (base:gsub('[/\\]+$', '')) .. sep .. name
			end,
			parent = fs.parent,
			leafName = function(p)
				return p:match('([^/\\]+)[/\\]*$')
			end,
			removeExtension = function(p)
				return (p:gsub('%.[^%./\\]*$', ''))
			end,
			getStandardFilePath = function(name)
				if name ~= 'home' and name ~= 'appData' and name ~= 'temp' then
					violation('LrPathUtils.getStandardFilePath(' .. tostring(name) .. ')')
				end
				return w.standard[name]
			end,
		}),
		LrDate = calls('LrDate', {
			currentTime = function()
				return w.dateBase + w.now
			end,
		}),
		LrApplication = calls('LrApplication', {
			activeCatalog = function()
				return w.catalog and w.catalog.object or nil
			end,
		}),
		LrApplicationView = calls('LrApplicationView', {
			getCurrentModuleName = function()
				return w.module
			end,
			switchToModule = function(name)
				w.module = name
			end,
		}),
		LrDialogs = calls('LrDialogs', {
			message = function(title, text, style)
				w.dialogs[#w.dialogs + 1] = { title = title, text = text, style = style }
			end,
			showBezel = function(text, seconds)
				w.bezels[#w.bezels + 1] = { text = text, seconds = seconds }
			end,
		}),
		LrFunctionContext = calls('LrFunctionContext', {
			callWithContext = function(name, fn, ...)
				return fn(strict('LrFunctionContext(' .. tostring(name) .. ')', {}), ...)
			end,
		}),
		LrProgressScope = setmetatable({}, {
			__call = function(_, params)
				record('LrProgressScope', pack(params))
				return progressScope(params)
			end,
			__index = function(_, k)
				violation('LrProgressScope.' .. tostring(k))
			end,
		}),
		LrShell = calls('LrShell', {
			openFilesInApp = function(files, app)
				w.opened[#w.opened + 1] = { files = files, app = app }
			end,
		}),
	}
	for name, members in pairs(namespaces) do
		if getmetatable(members) == nil then
			namespaces[name] = strict(name, members)
		end
	end
	w.namespaces = namespaces

	function w.import(name)
		local ns = namespaces[name]
		if ns == nil then
			violation(tostring(name))
		end
		return ns
	end

	-- An export of rendered photos: each { path = rendered file or nil,
	-- message = failure, photoPath = catalog path or nil }.
	function w.exportContext(renditions, options)
		options = options or {}
		local scope = progressScope({})
		local cancelAt = options.cancelAt
		local rendered = 0
		local context = strict('LrExportContext', calls('LrExportContext', {
			exportSession = strict('LrExportSession', calls('LrExportSession', {
				countRenditions = function()
					return options.count or #renditions
				end,
			})),
			configureProgress = function()
				return scope
			end,
			renditions = function()
				local i = 0
				return function()
					i = i + 1
					if i > #renditions or w.exportCancelled then
						return nil
					end
					local r = renditions[i]
					return i, strict('LrExportRendition', calls('LrExportRendition', {
						photo = strict('LrPhoto', calls('LrPhoto', {
							getRawMetadata = function(_, k)
								if k ~= 'path' then
									violation('LrPhoto.getRawMetadata(' .. tostring(k) .. ')')
								end
								return r.photoPath
							end,
						})),
						waitForRender = function()
							rendered = rendered + 1
							if cancelAt and rendered >= cancelAt then
								w.exportCancelled = true
								w.lastScope.cancelled = true
							end
							if r.path then
								return true, r.path
							end
							return false, r.message or 'render failed'
						end,
					}))
				end
			end,
		}))
		return context
	end

	-- Carries out the plug-in's PowerShell command line on the virtual disk.
	function w.runPowershell(command)
		local decoded = {}
		for b64 in command:gmatch("FromBase64String%('([^']*)'%)") do
			decoded[#decoded + 1] = sdk.unbase64(b64)
		end
		local target, temp, chunk = decoded[1], decoded[2], decoded[3]
		if not chunk then
			if command:find('Remove%-Item') and temp then
				fs.remove(temp)
			end
			return
		end
		local before = command:find("'Create'", 1, true) and '' or (fs.read(temp) or '')
		fs.write(temp, before .. chunk)
		if command:find('[IO.File]::Replace', 1, true) or command:find('[IO.File]::Move', 1, true) then
			local data = fs.read(temp)
			fs.remove(temp)
			fs.write(target, data)
		end
	end

	w.pluginObject = strict('_PLUGIN', { path = w.pluginPath, id = 'example.zelnor.select.lightroom' })
	return w
end

local digits = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'
function sdk.unbase64(s)
	local out = {}
	local bits, count = 0, 0
	for c in s:gmatch('.') do
		local v = digits:find(c, 1, true)
		if v then
			bits = bits * 64 + (v - 1)
			count = count + 6
			if count >= 8 then
				count = count - 8
				local byte = math.floor(bits / 2 ^ count)
				out[#out + 1] = string.char(byte)
				bits = bits - byte * 2 ^ count
			end
		end
	end
	return table.concat(out)
end

-- Loads the plug-in's scripts into one environment, as Lightroom does:
-- `import`, `_PLUGIN`, `require` of the plug-in's own files, the Lua I/O
-- library on the virtual disk and `os.getenv` over the world's variables.
-- `config` is the text of Config.lua (true: the one in `dir`, nil: none);
-- `patch` (name, source) may change a script's text before it loads.
function sdk.plugin(w, dir, config, patch)
	local env = {}
	local loaded = {}
	local function load(name)
		local source
		if name == 'Config' and config == true then
			local f = io.open(dir .. '/Config.lua', 'rb')
			if not f then
				error("module 'Config' not found", 0)
			end
			source = f:read('*a')
			f:close()
		elseif name == 'Config' then
			if config == nil then
				error("module 'Config' not found", 0)
			end
			source = config
		else
			local f = assert(io.open(dir .. '/' .. name .. '.lua', 'rb'))
			source = f:read('*a')
			f:close()
		end
		if patch then
			source = patch(name, source) or source
		end
		local chunk = assert(loadstring(source, '@' .. name .. '.lua'))
		setfenv(chunk, env)
		return chunk
	end
	for _, k in ipairs({ 'assert', 'error', 'ipairs', 'next', 'pairs', 'pcall', 'select', 'setmetatable',
		'getmetatable', 'rawget', 'rawset', 'tonumber', 'tostring', 'type', 'unpack', 'string', 'table', 'math' }) do
		env[k] = _G[k]
	end
	env.import = w.import
	env._PLUGIN = w.pluginObject
	env.io = w.io
	if not w.noGetenv then
		env.os = {
			getenv = function(name)
				return w.env[name]
			end,
		}
	end
	env.require = function(name)
		if loaded[name] == nil then
			loaded[name] = load(name)() or true
		end
		return loaded[name]
	end
	return {
		env = env,
		loaded = loaded,
		run = function(name)
			return load(name)()
		end,
		require = env.require,
	}
end

return sdk
