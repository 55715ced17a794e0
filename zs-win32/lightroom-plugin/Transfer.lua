-- Support module of the Zelnor Select plug-in: where the exchange root is,
-- the JSON the plug-in reads and writes, whole-file replacement and ids.
local LrDate = import 'LrDate'
local LrFileUtils = import 'LrFileUtils'
local LrPathUtils = import 'LrPathUtils'
local LrTasks = import 'LrTasks'

local transfer = {}

transfer.pluginVersion = 11

local function nonEmpty(s)
	return type(s) == 'string' and s ~= ''
end

local config
do
	local ok, loaded = pcall(require, 'Config')
	if ok and type(loaded) == 'table' then
		config = loaded
	else
		config = {}
	end
end

local function child(base, ...)
	local path = base
	for i = 1, select('#', ...) do
		path = LrPathUtils.child(path, (select(i, ...)))
	end
	return path
end

local function resolveRoot()
	if nonEmpty(config.root) then
		return config.root
	end
	if type(os) == 'table' and type(os.getenv) == 'function' then
		local localAppData = os.getenv('LOCALAPPDATA')
		if nonEmpty(localAppData) then
			return child(localAppData, 'ZelnorSelect', 'Lightroom')
		end
	end
	local home = LrPathUtils.getStandardFilePath('home')
	if nonEmpty(home) then
		return child(home, 'AppData', 'Local', 'ZelnorSelect', 'Lightroom')
	end
	return child(LrPathUtils.getStandardFilePath('appData'), 'ZelnorSelect', 'Lightroom')
end

transfer.root = resolveRoot()
transfer.inbox = LrPathUtils.child(transfer.root, 'Transfers')
transfer.pendingPath = LrPathUtils.child(transfer.inbox, 'Pending.json')

function transfer.isAbsolutePath(path)
	if type(path) ~= 'string' or #path < 2 then
		return false
	end
	return path:find('^%a:[/\\]') ~= nil or path:sub(1, 2) == '\\\\' or path:sub(1, 1) == '/'
end

function transfer.normPath(path)
	if type(path) ~= 'string' then
		return ''
	end
	local p = path:gsub('/', '\\'):gsub('\\+$', '')
	return p:lower()
end

-- JSON decoding -------------------------------------------------------------

local maxDepth = 16

local function utf8(cp)
	if cp < 0x80 then
		return string.char(cp)
	elseif cp < 0x800 then
		return string.char(0xC0 + math.floor(cp / 0x40), 0x80 + cp % 0x40)
	elseif cp < 0x10000 then
		return string.char(0xE0 + math.floor(cp / 0x1000), 0x80 + math.floor(cp / 0x40) % 0x40, 0x80 + cp % 0x40)
	end
	return string.char(0xF0 + math.floor(cp / 0x40000), 0x80 + math.floor(cp / 0x1000) % 0x40,
		0x80 + math.floor(cp / 0x40) % 0x40, 0x80 + cp % 0x40)
end

local escapes = { ['"'] = '"', ['\\'] = '\\', ['/'] = '/', b = '\b', f = '\f', n = '\n', r = '\r', t = '\t' }

local function decode(text)
	local pos = 1
	local len = #text

	local function skipSpace()
		pos = text:find('[^ \t\n\r]', pos) or len + 1
	end

	local function hex4(at)
		local digits = text:sub(at, at + 3)
		if not digits:find('^%x%x%x%x$') then
			error('Invalid Unicode escape', 0)
		end
		return tonumber(digits, 16)
	end

	local function readString()
		pos = pos + 1
		local parts = {}
		while true do
			local runEnd = text:find('["\\%z\1-\31]', pos)
			if not runEnd then
				error('Unterminated JSON string', 0)
			end
			parts[#parts + 1] = text:sub(pos, runEnd - 1)
			pos = runEnd
			local c = text:sub(pos, pos)
			if c == '"' then
				pos = pos + 1
				return table.concat(parts)
			elseif c ~= '\\' then
				error('Invalid JSON string', 0)
			end
			local e = text:sub(pos + 1, pos + 1)
			if e == '' then
				error('Unterminated JSON string', 0)
			elseif e == 'u' then
				local cp = hex4(pos + 2)
				pos = pos + 6
				if cp >= 0xD800 and cp <= 0xDBFF then
					if text:sub(pos, pos + 1) ~= '\\u' then
						error('Missing low surrogate', 0)
					end
					local low = hex4(pos + 2)
					if low < 0xDC00 or low > 0xDFFF then
						error('Invalid low surrogate', 0)
					end
					cp = 0x10000 + (cp - 0xD800) * 0x400 + (low - 0xDC00)
					pos = pos + 6
				elseif cp >= 0xDC00 and cp <= 0xDFFF then
					error('Invalid low surrogate', 0)
				end
				parts[#parts + 1] = utf8(cp)
			else
				local r = escapes[e]
				if not r then
					error('Invalid JSON escape', 0)
				end
				parts[#parts + 1] = r
				pos = pos + 2
			end
		end
	end

	local readValue

	local function readObject(depth)
		local out = {}
		pos = pos + 1
		skipSpace()
		if text:sub(pos, pos) == '}' then
			pos = pos + 1
			return out
		end
		while true do
			skipSpace()
			if text:sub(pos, pos) ~= '"' then
				error('Expected JSON key', 0)
			end
			local key = readString()
			skipSpace()
			if text:sub(pos, pos) ~= ':' then
				error('Expected JSON key separator', 0)
			end
			pos = pos + 1
			out[key] = readValue(depth)
			skipSpace()
			local c = text:sub(pos, pos)
			pos = pos + 1
			if c == '}' then
				return out
			elseif c ~= ',' then
				error('Unexpected JSON separator', 0)
			end
		end
	end

	local function readArray(depth)
		local out = {}
		local n = 0
		pos = pos + 1
		skipSpace()
		if text:sub(pos, pos) == ']' then
			pos = pos + 1
			return out
		end
		while true do
			n = n + 1
			out[n] = readValue(depth)
			skipSpace()
			local c = text:sub(pos, pos)
			pos = pos + 1
			if c == ']' then
				return out
			elseif c ~= ',' then
				error('Unexpected JSON separator', 0)
			end
		end
	end

	readValue = function(depth)
		skipSpace()
		local c = text:sub(pos, pos)
		if c == '{' or c == '[' then
			if depth >= maxDepth then
				error('Unsupported JSON nesting', 0)
			end
			if c == '{' then
				return readObject(depth + 1)
			end
			return readArray(depth + 1)
		elseif c == '"' then
			return readString()
		end
		local stop = text:find('[,%]} \t\n\r]', pos) or len + 1
		local word = text:sub(pos, stop - 1)
		if word == '' then
			error('Missing JSON value', 0)
		end
		pos = stop
		if word == 'true' then
			return true
		elseif word == 'false' then
			return false
		elseif word == 'null' then
			return nil
		end
		local number = tonumber(word)
		if number == nil then
			error('Unsupported JSON value', 0)
		end
		return number
	end

	local value = readValue(0)
	skipSpace()
	if pos <= len then
		error('Trailing JSON input', 0)
	end
	return value
end

-- JSON encoding -------------------------------------------------------------

local function encodeString(s)
	return '"' .. s:gsub('[%z\1-\31"\\]', function(c)
		if c == '"' or c == '\\' then
			return '\\' .. c
		end
		return string.format('\\u%04x', c:byte())
	end) .. '"'
end

local function encode(value)
	local kind = type(value)
	if kind == 'string' then
		return encodeString(value)
	elseif kind == 'boolean' then
		return value and 'true' or 'false'
	elseif kind == 'number' then
		return tostring(value)
	elseif kind == 'table' then
		local parts = {}
		if #value > 0 then
			for i = 1, #value do
				parts[i] = encode(value[i])
			end
			return '[' .. table.concat(parts, ',') .. ']'
		end
		for k, v in pairs(value) do
			parts[#parts + 1] = encodeString(tostring(k)) .. ':' .. encode(v)
		end
		return '{' .. table.concat(parts, ',') .. '}'
	end
	error('Unsupported transfer value', 0)
end

transfer.decode = decode
transfer.encode = encode

-- Identifiers ---------------------------------------------------------------

local counter = 0
local seeded = false

function transfer.uuid()
	counter = (counter + 1) % 1000000
	if not seeded then
		seeded = true
		local address = tonumber(tostring({}):match('(%x+)$') or '0', 16) or 0
		math.randomseed((math.floor(LrDate.currentTime() * 1000) % 2147483647 + address) % 2147483647)
		math.random()
		math.random()
		math.random()
	end
	local k = 0
	local id = ('xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx'):gsub('[xy]', function(c)
		local n = math.random(0, 15)
		k = k + 1
		if k <= 4 then
			n = (n + math.floor(counter / 16 ^ (k - 1))) % 16
		end
		if c == 'y' then
			n = 8 + n % 4
		end
		return string.format('%x', n)
	end)
	return id
end

-- Reading and writing -------------------------------------------------------

function transfer.read(path)
	if LrFileUtils.exists(path) ~= 'file' then
		return nil
	end
	local ok, text = pcall(LrFileUtils.readFile, path)
	if not ok or type(text) ~= 'string' then
		local f = io.open(path, 'rb')
		if not f then
			return nil
		end
		text = f:read('*a')
		f:close()
		if type(text) ~= 'string' then
			return nil
		end
	end
	local decoded, value = pcall(decode, text)
	if decoded then
		return value
	end
	return nil
end

local function isAscii(s)
	return nonEmpty(s) and not s:find('[\128-\255]')
end

local function writeBytes(path, content)
	local f = io.open(path, 'wb')
	if not f then
		return false
	end
	local wrote = f:write(content)
	local closed = f:close()
	return wrote and closed and true or false
end

local function tryWriteViaAsciiTemp(content)
	local folders = {}
	if isAscii(config.shortRoot) then
		folders[#folders + 1] = LrPathUtils.child(config.shortRoot, 'Transfers')
		folders[#folders + 1] = config.shortRoot
	end
	local temp = LrPathUtils.getStandardFilePath('temp')
	if isAscii(temp) then
		folders[#folders + 1] = temp
	end
	for _, folder in ipairs(folders) do
		if not LrFileUtils.exists(folder) then
			LrFileUtils.createAllDirectories(folder)
		end
		local path = LrPathUtils.child(folder, 'zs-lr-' .. transfer.uuid() .. '.tmp')
		if writeBytes(path, content) then
			return path
		end
		LrFileUtils.delete(path)
	end
	return nil
end

local base64Digits = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/'

local function base64(s)
	local out = {}
	for i = 1, #s, 3 do
		local a, b, c = s:byte(i, i + 2)
		local n = a * 65536 + (b or 0) * 256 + (c or 0)
		local d1 = math.floor(n / 262144) % 64
		local d2 = math.floor(n / 4096) % 64
		local d3 = math.floor(n / 64) % 64
		local d4 = n % 64
		out[#out + 1] = base64Digits:sub(d1 + 1, d1 + 1) .. base64Digits:sub(d2 + 1, d2 + 1)
			.. (b and base64Digits:sub(d3 + 1, d3 + 1) or '=') .. (c and base64Digits:sub(d4 + 1, d4 + 1) or '=')
	end
	return table.concat(out)
end
transfer.base64 = base64

local chunkBytes = 2700

local function powershell(script)
	return LrTasks.execute('powershell.exe -NoProfile -NonInteractive -WindowStyle Hidden -Command "' .. script .. '"')
end

local function writeUnicodeBytes(target, content)
	local temp = target .. '.' .. transfer.uuid() .. '.tmp'
	local paths = "$ErrorActionPreference='Stop';"
		.. "$t=[Text.Encoding]::UTF8.GetString([Convert]::FromBase64String('" .. base64(target) .. "'));"
		.. "$p=[Text.Encoding]::UTF8.GetString([Convert]::FromBase64String('" .. base64(temp) .. "'));"
	local chunks = {}
	for i = 1, #content, chunkBytes do
		chunks[#chunks + 1] = content:sub(i, i + chunkBytes - 1)
	end
	if #chunks == 0 then
		chunks[1] = ''
	end
	for i, chunk in ipairs(chunks) do
		local script = paths .. "$b=[Convert]::FromBase64String('" .. base64(chunk) .. "');"
			.. "$f=[IO.File]::Open($p,'" .. (i == 1 and 'Create' or 'Append') .. "');"
			.. '$f.Write($b,0,$b.Length);$f.Close();'
		if i == #chunks then
			script = script .. 'if([IO.File]::Exists($t)){[IO.File]::Replace($p,$t,$null)}else{[IO.File]::Move($p,$t)}'
		end
		local code = powershell(script)
		if code ~= 0 then
			LrFileUtils.delete(temp)
			powershell(paths .. 'Remove-Item -LiteralPath $p -Force -ErrorAction SilentlyContinue')
			error('Unicode transfer write failed with exit code ' .. tostring(code), 0)
		end
	end
end

function transfer.write(path, value)
	local parent = LrPathUtils.parent(path)
	if parent and not LrFileUtils.exists(parent) then
		LrFileUtils.createAllDirectories(parent)
	end
	local text = encode(value)
	local temp = path .. '.' .. transfer.uuid() .. '.writing'
	local f = io.open(temp, 'wb')
	if f then
		local wrote, writeError = f:write(text)
		local closed, closeError = f:close()
		if not wrote then
			error(writeError, 0)
		elseif not closed then
			error(closeError, 0)
		end
	else
		temp = tryWriteViaAsciiTemp(text)
		if not temp then
			writeUnicodeBytes(path, text)
			return
		end
	end
	local lastError
	for attempt = 1, 4 do
		if LrFileUtils.exists(path) then
			LrFileUtils.delete(path)
		end
		local ok, moved = pcall(LrFileUtils.move, temp, path)
		if ok and moved ~= false then
			return
		end
		lastError = ok and 'Could not replace transfer file' or moved
		if attempt < 4 and LrTasks.canYield() then
			LrTasks.sleep(0.05)
		end
	end
	LrFileUtils.delete(temp)
	error(tostring(lastError or 'Could not replace transfer file'), 0)
end

return transfer
